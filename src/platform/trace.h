// The optional event trace: when SPINDLE_TRACE names a file, one line per event is appended
// to it, fields separated by a tab, a newline inside a field written as "\n".
#pragma once

#include <initializer_list>
#include <string_view>

// Appends one event line: the kind ("mci", "notify", "title", "msgbox", "beep", "spawn",
// "sound" for a failure of the sound server, "cdio" for an error of the CD library, "rip" for a
// file of a rip that cannot be found or decoded, with the reason; "lookup" for an album
// lookup: the disc's MusicBrainz ID, where it was looked up, the outcome and what was found
// or why nothing was; "index" for the album index built behind the window: its live and deleted
// records) followed by its fields. Does nothing when SPINDLE_TRACE is unset or empty.
void trace_event(std::string_view kind, std::initializer_list<std::string_view> fields);
