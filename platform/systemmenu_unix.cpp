#include "platform/systemmenu.h"

// The window manager draws the caption and its menu; a program cannot add
// to that menu.
class SystemMenuItem::Watch
{
};

SystemMenuItem::SystemMenuItem(quintptr, unsigned, const QString&, std::function<void()>)
{
}

SystemMenuItem::~SystemMenuItem() = default;
