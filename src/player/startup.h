// The program's whole outer life: start-up, the main window's run, shutdown.
#pragma once

// Always returns 0, however the main window was closed.
int spindle_main();

// The session ends under the player (the session manager's SIGTERM or SIGHUP, or the display
// gone): the player exits as through the main window's Close and shuts down, and the process
// ends here with status 0, from the window thread's event loop.
[[noreturn]] void end_with_session();
