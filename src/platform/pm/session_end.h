// The desktop ending under the program: the session manager's SIGTERM or SIGHUP, or the window
// system going away (a logout, a dying X server). Left to Qt, the first kills the program
// where it stands and the second ends it with status 1 from inside its event loop; either
// way the program's own exit never runs.
#pragma once

namespace pm {

// From the next application object that WinInitialize makes on, calls `end` on the window
// thread, once, when the session ends. `end` does not return: it ends the process itself,
// in its own way. Signals arrive through the event loop, never inside a signal handler.
void on_session_end(void (*end)());

} // namespace pm
