#include "platform/systemmenu.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

// The system menu is the window's own; its commands come to the window as
// WM_SYSCOMMAND, whose low four bits the system uses itself.
class SystemMenuItem::Watch : public QAbstractNativeEventFilter
{
public:
    Watch(HWND window, unsigned commandId, std::function<void()> onChosen)
        : m_window(window), m_commandId(commandId), m_onChosen(std::move(onChosen))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->hwnd != m_window || msg->message != WM_SYSCOMMAND || (msg->wParam & 0xFFF0) != m_commandId)
            return false;
        m_onChosen();
        *result = 0;
        return true;
    }

private:
    HWND m_window;
    unsigned m_commandId;
    std::function<void()> m_onChosen;
};

SystemMenuItem::SystemMenuItem(quintptr nativeWindow, unsigned commandId, const QString& text,
                               std::function<void()> onChosen)
{
    const HWND window = reinterpret_cast<HWND>(nativeWindow);
    // A window of the offscreen platform has no native window behind it.
    const HMENU menu = ::IsWindow(window) ? ::GetSystemMenu(window, FALSE) : nullptr;
    if (!menu || !QCoreApplication::instance())
        return;
    if (!::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) ||
        !::AppendMenuW(menu, MF_STRING, commandId, reinterpret_cast<const wchar_t*>(text.utf16())))
        return;
    m_watch = std::make_unique<Watch>(window, commandId, std::move(onChosen));
    m_added = true;
}

SystemMenuItem::~SystemMenuItem() = default;
