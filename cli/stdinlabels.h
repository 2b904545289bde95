#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class BoardLabels;

// quorvell-cli's labels of a gang or a loop: one line of standard input per
// board, as a barcode scanner types it (the characters, then Enter), each
// offered to the station's labels as it comes; the end of the input is the
// end of the labels, and so of the loop. A line that is refused (a control
// character, too long, not of the pattern, another board's) is told and
// skipped: the board waits for the next line.
//
// A thread of its own reads the input, so that the front end's thread
// never waits for it; what it read is taken over a few times a second.
class StdinLabels : public QObject
{
    Q_OBJECT

public:
    // refused: told each refused line's refusal.
    StdinLabels(BoardLabels& labels, std::function<void(const QString&)> refused, QObject* parent = nullptr);
    ~StdinLabels() override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Input;

    BoardLabels& m_labels;
    std::function<void(const QString&)> m_refused;
    std::shared_ptr<Input> m_input;
    QBasicTimer m_poll;
};
