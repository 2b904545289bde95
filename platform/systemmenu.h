#pragma once

#include <QString>

#include <functional>
#include <memory>

// An item of a window's system menu (the menu of its caption's icon), where
// the system lets a program add to it: Windows. On Linux the window manager
// owns that menu, and the item is not added; the caller offers it another
// way.
class SystemMenuItem
{
public:
    // Appends a separator and the item, with commandId (its low four bits
    // zero, below 0xF000) and text, to the system menu of nativeWindow
    // (QWidget::winId()). Choosing it runs onChosen on the window's thread,
    // for as long as this object lives.
    SystemMenuItem(quintptr nativeWindow, unsigned commandId, const QString& text,
                   std::function<void()> onChosen);
    ~SystemMenuItem();
    SystemMenuItem(const SystemMenuItem&) = delete;
    SystemMenuItem& operator=(const SystemMenuItem&) = delete;

    // Whether the item is in the system menu.
    bool isAdded() const { return m_added; }

private:
    class Watch; // sees the menu's commands, where there is a menu
    std::unique_ptr<Watch> m_watch;
    bool m_added = false;
};
