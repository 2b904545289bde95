#pragma once

#include "base/postedmessage.h"

#include <QEvent>

// The messages that the front end, the worker and the serial port object
// exchange. Each is a PostedMessage (base/postedmessage.h) whose type is
// the message value, so that arrivals from the port queue behind start and
// stop requests exactly as they do in any message queue.
enum EngineMessageId : int {
    WM_DL_START = 0x4E6,     // to the worker: wParam crystal kHz, lParam port number
    WM_DL_STOP = 0x4E7,      // to the worker
    WM_DL_PROGRESS = 0x4E8,  // to the front end: wParam 0 status (lParam stage letter),
                             // 1 sub-progress, 2 main-progress (lParam percentage)
    WM_DL_FINISHED = 0x4E9,  // to the front end: wParam JobEnd; the job has ended, the port is closed
    WM_DL_TIMER_ON = 0x4EA,  // to the front end: wParam bytes of a burst about to be sent
    WM_DL_TIMER_OFF = 0x4EB, // to the front end
    WM_DL_PORT_OPEN = 0x4EC, // to the front end: the answer to WM_DL_START, wParam 1 when
                             // the port is open, 0 when it failed (the reason is in the
                             // shared state); posted before the worker's box
    WM_COM_RECEIVE = 0x66A,  // to the worker: wParam port number
    WM_COM_LOST = 0x66B,     // to the worker: wParam port number; the device has gone
                             // (adapter unplugged), so the job cannot go on
};

// How the worker ended a job (WM_DL_FINISHED's wParam): with "Mission
// completed", or with the error that its last status names.
enum class JobEnd : quintptr { Failed = 0, Completed = 1 };

static_assert(int(WM_DL_START) >= int(QEvent::User) && int(WM_COM_LOST) <= int(QEvent::MaxUser));

inline bool IsEngineMessage(const QEvent* event)
{
    switch (static_cast<int>(event->type())) {
    case WM_DL_START:
    case WM_DL_STOP:
    case WM_DL_PROGRESS:
    case WM_DL_FINISHED:
    case WM_DL_TIMER_ON:
    case WM_DL_TIMER_OFF:
    case WM_DL_PORT_OPEN:
    case WM_COM_RECEIVE:
    case WM_COM_LOST: return true;
    default: return false;
    }
}
