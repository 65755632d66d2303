#include "settings/settings.h"

#include "player/state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr char SCRATCH_FILE[] = "spindle.ini.new";
constexpr std::size_t LINE_LIMIT = 254; // characters of a line that are looked at

// Reads one line without its line end (carriage return and line feed, or line feed
// alone), keeping at most LINE_LIMIT characters; the rest of a longer line is passed over
// so that the next read starts on the next line. False at the end of the file.
bool read_line(std::FILE* file, std::string& line) {
    line.clear();
    int c = std::fgetc(file);
    if (c == EOF) {
        return false;
    }
    for (; c != EOF && c != '\n'; c = std::fgetc(file)) {
        if (line.size() < LINE_LIMIT) {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

void set_default_options() {
    auto_play = true;
    repeat = false;
    shuffle = false;
    autoeject = true;
}

// Reads whole numbers separated by blanks up to the first field that is not one, as a "%d"
// scan does; a number beyond 32 bits is clamped. Returns how many were read.
template <std::size_t N> int read_numbers(const std::string& line, LONG (&values)[N]) {
    const char* at = line.c_str();
    int count = 0;
    for (; count < static_cast<int>(N); ++count) {
        char* end = nullptr;
        const long value = std::strtol(at, &end, 10);
        if (end == at) {
            break;
        }
        values[count] = static_cast<LONG>(std::clamp<long>(value, std::numeric_limits<LONG>::min(),
                                                           std::numeric_limits<LONG>::max()));
        at = end;
    }
    return count;
}

// Line 1: x, y and the four options; the fields up to the first one that is not a number
// are taken. Returns true when both coordinates were read.
bool parse_position_and_options(const std::string& line, LONG& x, LONG& y) {
    LONG fields[6] = {};
    const int count = read_numbers(line, fields);
    bool* const options[4] = {&auto_play, &repeat, &shuffle, &autoeject};
    for (int i = 0; i < 4 && 2 + i < count; ++i) {
        *options[i] = fields[2 + i] != 0;
    }
    x = fields[0];
    y = fields[1];
    return count >= 2;
}

// Line 2: the mixer command, a program and its arguments, without the blanks around it; a
// line of blanks leaves the command as it is. (A one-word path reads as it always did.)
void parse_mixer(const std::string& line) {
    const char* const blanks = " \t";
    const std::size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return;
    }
    const std::string command = line.substr(first, line.find_last_not_of(blanks) + 1 - first);
    std::memcpy(mixer, command.c_str(), command.size() + 1);
}

} // namespace

void center_window(HWND hwnd) {
    SWP swp;
    if (!WinQueryWindowPos(hwnd, &swp)) {
        return;
    }
    WinSetWindowPos(hwnd, HWND_TOP, screenx / 2 - swp.cx / 2, screeny / 2 - swp.cy / 2, 0, 0,
                    SWP_MOVE);
}

void save_winpos(HWND hwnd) {
    SWP swp;
    WinQueryWindowPos(hwnd, &swp);
    // Written beside the old file and renamed over it, so that the file is never found
    // half-written. The line end is a carriage return and a line feed, as it always was.
    std::FILE* file = std::fopen(SCRATCH_FILE, "w");
    if (file == nullptr) {
        return;
    }
    std::fprintf(file, "%ld %ld %d %d %d %d\r\n%s", static_cast<long>(swp.x),
                 static_cast<long>(swp.y), auto_play ? 1 : 0, repeat ? 1 : 0, shuffle ? 1 : 0,
                 autoeject ? 1 : 0, mixer);
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    if (std::fclose(file) == 0 && written) {
        std::rename(SCRATCH_FILE, SETTINGS_FILE);
    } else {
        std::remove(SCRATCH_FILE);
    }
}

void restore_winpos(HWND hwnd) {
    std::FILE* file = std::fopen(SETTINGS_FILE, "r");
    set_default_options();
    if (file == nullptr) {
        choose_desktop_mixer();
        return;
    }
    std::string line;
    LONG x = 0;
    LONG y = 0;
    const bool placed = read_line(file, line) && parse_position_and_options(line, x, y);
    if (read_line(file, line)) {
        parse_mixer(line);
    }
    std::fclose(file);
    if (placed) {
        WinSetWindowPos(hwnd, HWND_TOP, x, y, 0, 0, SWP_MOVE);
    }
}
