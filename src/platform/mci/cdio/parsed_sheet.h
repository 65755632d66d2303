// What libcue makes of a cue sheet, as far as the player uses it. libcue keeps its parser's
// state in globals that a failed parse leaves behind, leaks what it parsed and can crash on a
// hostile sheet, so it runs in a process of its own (`spindle-cue-reader`) for every parse;
// this is what that process answers, written as lines of text and read back here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ParsedSheet {
    struct Track {
        std::string file;  // the FILE the track is in
        long index1 = -1;  // its INDEX 01 in the file, in frames; -1 when it has none
        long index0 = -1;  // its INDEX 00 in the file, in frames; -1 when it has none
        bool audio = true; // an AUDIO track, not data
        bool preemphasis = false;
        std::string title; // as the sheet has it, in whatever code page the sheet is in
    };
    std::string performer;
    std::string title;
    std::vector<Track> tracks;
    std::string firstError; // libcue's first complaint, when it made one
};

// The answer that carries `sheet`.
std::string write_parsed_sheet(const ParsedSheet& sheet);
// The sheet that `answer` carries; nothing when the answer is cut short or not one.
std::optional<ParsedSheet> read_parsed_sheet(std::string_view answer);
