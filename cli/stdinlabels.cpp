#include "cli/stdinlabels.h"

#include "station/boardlabels.h"

#include <QTimerEvent>

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

// How often what the reader took is handed on: a scan's Enter reaches its
// board within this.
constexpr int PollMs = 20;

} // namespace

// What the reading thread shares with the front end's: it may outlive the
// reader object, blocked in its read, until the process ends.
struct StdinLabels::Input
{
    std::mutex mutex;
    std::deque<QString> lines;
    bool ended = false;
};

StdinLabels::StdinLabels(BoardLabels& labels, std::function<void(const QString&)> refused, QObject* parent)
    : QObject(parent), m_labels(labels), m_refused(std::move(refused)), m_input(std::make_shared<Input>())
{
    std::thread([input = m_input] {
        std::string line;
        for (int c = std::fgetc(stdin);; c = std::fgetc(stdin)) {
            if (c != EOF && c != '\n') {
                line.push_back(char(c));
                continue;
            }
            if (c == EOF && line.empty())
                break;
            // A scanner's Enter may come as CR LF.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::lock_guard lock(input->mutex);
            input->lines.push_back(QString::fromUtf8(line.data(), qsizetype(line.size())));
            line.clear();
            if (c == EOF)
                break;
        }
        std::lock_guard lock(input->mutex);
        input->ended = true;
    }).detach();
    m_poll.start(PollMs, this);
}

StdinLabels::~StdinLabels() = default;

void StdinLabels::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_poll.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    std::deque<QString> lines;
    bool ended = false;
    {
        std::lock_guard lock(m_input->mutex);
        lines.swap(m_input->lines);
        ended = m_input->ended;
    }
    for (const QString& line : lines) {
        const QString refusal = m_labels.offer(line);
        if (!refusal.isEmpty())
            m_refused(refusal);
    }
    if (ended) {
        m_poll.stop();
        m_labels.end();
    }
}
