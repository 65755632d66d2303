// The program's command line: spindle [--desktop] [DISC], --help, --version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    bool desktop = false; // started from the desktop: work in its data folder
    // The disc to play as the drive would name it (SPINDLE_CDAUDIO's forms), empty for none.
    std::string disc;
    std::string error; // for Action::Error: one line, without the program's name
};

CommandLine parse_command_line(const std::vector<std::string_view>& arguments);

// A DISC argument as the drive names it: a cdda:// address (as the desktop's autorun gives
// it, cdda://sr0 or cdda:///dev/sr0) becomes the device path; a relative path, and the file
// of sim:FILE, become absolute, so that they hold wherever the player works.
std::string disc_source(std::string_view argument);

inline constexpr char USAGE[] =
    "Usage: spindle [--desktop] [DISC]\n"
    "Plays audio CDs.\n"
    "\n"
    "DISC is a CD drive (/dev/sr0), a disc image or cue sheet, a cdda:// "
    "address\n"
    "or sim:FILE (a simulated disc). Without it the player uses the drive "
    "that\n"
    "SPINDLE_CDAUDIO names, or the first CD drive. When a player already "
    "runs,\n"
    "it takes DISC and raises its window, and this start ends.\n"
    "\n"
    "  --desktop   keep the player's files in the desktop's data folder\n"
    "  --help      show this text\n"
    "  --version   show the version\n";
