// The settings file `spindle.ini` (the main window's place, the four options, the mixer
// path) and the centring of dialogs on the screen.
#pragma once

#include "platform/pm/pm.h"

inline constexpr char SETTINGS_FILE[] = "spindle.ini";

// Moves a dialog so that it is centred on the screen.
void center_window(HWND hwnd);
// Writes the settings file: the position of `hwnd`, the options and the mixer path.
void save_winpos(HWND hwnd);
// Sets the options to their defaults, then reads the settings file, if there is one, into
// the options and the mixer path and moves `hwnd` to the stored position.
void restore_winpos(HWND hwnd);
// A first run's mixer: the desktop's sound settings, the first of those installed that is
// found on the search path; the mixer path is left as it is when there is none.
void choose_desktop_mixer();
