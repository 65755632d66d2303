// The command-string parser: one text command in, its meaning out. Knows the words of the
// commands, nothing of devices or drives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

enum class Op {
    Open,
    Close,
    Release,
    Play,
    Cue,
    Seek,
    Stop,
    Pause,
    Resume,
    StatusTracks,
    StatusLength,
    StatusReady,
    StatusText,
    StatusPosition,
    StatusVolume,
    StatusError,
    SetVolume,
    InfoTitle,
    InfoPerformer,
    InfoTrackTitle,
    InfoMusicBrainzId,
    InfoMusicBrainzToc,
    InfoSubmission,
    InfoCddbId,
    InfoCddbToc,
    TimeFormatTmsf,
    TimeFormatMilliseconds,
    DoorOpen,
    DoorClosed,
};

struct Command {
    Op op = Op::Open;
    std::string_view device; // as written; names compare without regard to case
    // The numbers of the command in order: "from" and, when given, "to" of a play.
    std::int32_t numbers[2] = {0, 0};
    std::size_t numberCount = 0;
    bool wait = false;
    bool notify = false;
};

// The device name of a command text (its second word), empty when there is none, so that a
// text can be routed to its device before its words are checked.
std::string_view command_device(std::string_view text);

// Parses "<verb> <device> <words...>", with the flags "wait" and "notify" anywhere after the
// device name; nothing when the text is no command of the table. Words compare without
// regard to case.
std::optional<Command> parse_command(std::string_view text);

// True when two names are equal without regard to (ASCII) case.
bool same_name(std::string_view a, std::string_view b);
