// What the disc libraries report. libcdio's own handler ends the program on an error (exit)
// and on a failed check of its own (abort); ours writes the message to stderr and the trace
// and notes it, so that the disc being opened is taken for no disc and the player lives on.
#pragma once

#include <string>

// Puts our handler in place of libcdio's; once is enough, more calls do nothing.
void install_library_log();

// Errors reported on this thread since the last call of clear_library_errors().
void clear_library_errors();
bool library_errors_seen();

// The last message libcdio gave on this thread since clear_library_errors(), of any weight but
// its debugging notes; empty when none.
std::string last_library_message();
