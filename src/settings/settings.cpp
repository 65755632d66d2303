#include "settings/settings.h"

#include "player/state.h"

#include <cstdio>
#include <cstring>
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

// Line 1: x, y and the four options; the fields up to the first one that is not a number
// are taken. Returns true when both coordinates were read.
bool parse_position_and_options(const std::string& line, LONG& x, LONG& y) {
    long position[2] = {0, 0};
    int options[4] = {0, 0, 0, 0};
    const int fields = std::sscanf(line.c_str(), "%ld %ld %d %d %d %d", &position[0], &position[1],
                                   &options[0], &options[1], &options[2], &options[3]);
    bool* const targets[4] = {&auto_play, &repeat, &shuffle, &autoeject};
    for (int i = 0; i < 4; ++i) {
        if (fields > 2 + i) {
            *targets[i] = options[i] != 0;
        }
    }
    x = static_cast<LONG>(position[0]);
    y = static_cast<LONG>(position[1]);
    return fields >= 2;
}

// Line 2: the mixer path is its first word; a line of blanks leaves the path as it is.
void parse_mixer(const std::string& line) {
    char word[MIXER_SIZE];
    if (std::sscanf(line.c_str(), "%254s", word) == 1) {
        std::memcpy(mixer, word, std::strlen(word) + 1);
    }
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
