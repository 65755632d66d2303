// The program's whole outer life: start-up, the main window's run, shutdown.
#pragma once

#include <functional>

// Always returns 0, however the main window was closed. `is_the_player` (none: always) is
// asked once the application and the window system's connection are made, before any window
// or file: false ends this start there.
int spindle_main(const std::function<bool()>& is_the_player = {});

// The session ends under the player (the session manager's SIGTERM or SIGHUP, or the display
// gone): the player exits as through the main window's Close and shuts down, and the process
// ends here with status 0, from the window thread's event loop.
[[noreturn]] void end_with_session();
