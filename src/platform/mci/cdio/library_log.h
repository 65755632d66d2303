// What the disc libraries report. libcdio's own handler ends the program on an error (exit)
// and on a failed check of its own (abort); ours writes the message to stderr and the trace
// and notes it, so that the disc being opened is taken for no disc and the player lives on.
#pragma once

#include <mutex>
#include <string>

// Any thread. libcdio keeps state that all its handles share and writes it without a lock: its
// table of drivers, which cdio_destroy marks unset and the next open fills in again, and the
// flag with which its log refuses a message sent while another one is being sent (a second
// thread that logs meanwhile trips its "not reached" check, which logs again). The window
// thread, a load's thread and the sound worker all open, read and free handles, so each call
// into libcdio (and libcdio-paranoia, which opens and logs through it) holds this lock.
// Calls that only look at what a handle has already read need it too: on a drive they may
// still ask the drive, and log. Never held while waiting for anything but libcdio.
std::unique_lock<std::mutex> hold_library();

// Puts our handler in place of libcdio's; once is enough, more calls do nothing.
void install_library_log();

// Errors reported on this thread since the last call of clear_library_errors().
void clear_library_errors();
bool library_errors_seen();

// The last message libcdio gave on this thread since clear_library_errors(), of any weight but
// its debugging notes; empty when none.
std::string last_library_message();
