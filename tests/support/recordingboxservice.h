#pragma once

// A box service for widget tests: it records every box and beep instead of
// showing them, and answers each box with the next queued answer, or else
// with the box's default button (OK when it has none).

#include "ui/boxservice.h"

#include <deque>
#include <vector>

class RecordingBoxService : public BoxService
{
public:
    QMessageBox::StandardButton showBox(QWidget*, const BoxRequest& request) override
    {
        boxes.push_back(request);
        if (!answers.empty()) {
            const QMessageBox::StandardButton answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return request.defaultButton != QMessageBox::NoButton ? request.defaultButton : QMessageBox::Ok;
    }

    void beep() override { ++beeps; }

    std::vector<BoxRequest> boxes;
    std::deque<QMessageBox::StandardButton> answers;
    int beeps = 0;
};
