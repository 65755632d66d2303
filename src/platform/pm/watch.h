// What a part of the program that shows the player elsewhere (the desktop's media controls)
// needs of the window layer: to hear when the player may have changed, to know whether a
// person could use a window now, and to bring a window to the front.
#pragma once

#include "platform/pm/pm.h"

#include <functional>

namespace pm {

// Called after every message a dialog procedure has handled (and so after every change of the
// player that a message made), and whenever a dialog is kept from input by a modal dialog or
// given it back. One observer; an empty function removes it.
void set_change_observer(std::function<void()> observer);

// A person could press the controls of `hwnd` now: the window runs, is enabled, and no modal
// dialog or message box is over the program.
bool takes_input(HWND hwnd);

// Shows `hwnd` (restored when minimised) above the other windows, and makes it the active one.
void bring_to_front(HWND hwnd);

} // namespace pm
