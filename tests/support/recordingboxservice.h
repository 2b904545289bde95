#pragma once

// A box service for widget tests: it records every box and beep instead of
// showing them, and answers each box with the next queued answer, or else
// with the box's default button. whileOpen, when set, runs while a box is
// "open", as the operator would see it.

#include "base/boxservice.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

class RecordingBoxService : public BoxService
{
public:
    struct Box
    {
        QString caption;
        QString text;
        Icon icon;
        Buttons buttons;
        Answer defaultAnswer;
    };

    Answer showBox(QWidget*, const QString& caption, const QString& text, Icon icon, Buttons buttons,
                   Answer defaultAnswer) override
    {
        boxes.push_back({caption, text, icon, buttons, defaultAnswer});
        if (whileOpen)
            whileOpen(boxes.back());
        if (answers.empty())
            return defaultAnswer;
        const Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    void beep() override { ++beeps; }

    // "caption|text" of every box, for messages of failing tests.
    QStringList texts() const
    {
        QStringList list;
        for (const Box& box : boxes)
            list << box.caption + QLatin1Char('|') + box.text;
        return list;
    }

    std::vector<Box> boxes;
    std::deque<Answer> answers;
    int beeps = 0;
    std::function<void(const Box&)> whileOpen;
};
