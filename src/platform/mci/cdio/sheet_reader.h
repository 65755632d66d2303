// libcue's reading of a cue sheet, done in a process of its own (`spindle-cue-reader`) for each
// sheet: libcue keeps its parser's state in globals that a bad sheet leaves behind for the next,
// leaks what it parsed, prints every complaint to stderr, and can crash on a hostile sheet. In a
// process of its own, each sheet starts afresh, the leak and the complaints end with the process,
// and a crash refuses the sheet instead of ending the player.
#pragma once

#include "platform/mci/cdio/parsed_sheet.h"

#include <optional>
#include <string>

// A load's thread. What libcue finds in `sheet`, a cue sheet already cleaned for it; nothing,
// with the reason in `why`, when the reader cannot be run, crashes, takes too long or answers
// nonsense.
std::optional<ParsedSheet> read_sheet_apart(const std::string& sheet, std::string& why);
