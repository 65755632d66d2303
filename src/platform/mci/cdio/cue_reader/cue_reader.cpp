// spindle-cue-reader: parses the cue sheet on its standard input with libcue and writes what
// it found to its standard output (parsed_sheet.h). The player runs it once for every sheet it
// reads, so that libcue's globals start afresh for each sheet, its leaks end with the process,
// and a sheet that crashes it is a sheet the player refuses, not a player that ends. libcue's
// complaints, which it prints to stderr one a line, are kept from the user's terminal: the
// first is passed on in the answer.
#include "platform/mci/cdio/parsed_sheet.h"

#include <libcue.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// No sheet is longer: the player refuses longer ones before they come here.
constexpr std::size_t SHEET_LIMIT = 1024 * 1024;
constexpr std::size_t ERROR_LIMIT = 200;

bool read_all(int fd, std::string& text) {
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > SHEET_LIMIT) {
            return false;
        }
    }
    return true;
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::string text_or_empty(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

std::string field_of(Pti field, const Cdtext* text) {
    return text == nullptr ? std::string() : text_or_empty(cdtext_get(field, text));
}

ParsedSheet what_libcue_found(const Cd* cd) {
    ParsedSheet sheet;
    const Cdtext* album = cd_get_cdtext(cd);
    sheet.performer = field_of(PTI_PERFORMER, album);
    sheet.title = field_of(PTI_TITLE, album);
    for (int i = 1; i <= cd_get_ntrack(cd); ++i) {
        Track* track = cd_get_track(cd, i);
        sheet.tracks.push_back({text_or_empty(track_get_filename(track)), track_get_index(track, 1),
                                track_get_index(track, 0), track_get_mode(track) == MODE_AUDIO,
                                track_is_set_flag(track, FLAG_PRE_EMPHASIS) != 0,
                                field_of(PTI_TITLE, track_get_cdtext(track))});
    }
    return sheet;
}

// The first line libcue wrote to `fd`, where its stderr went.
std::string first_line_of(int fd) {
    char line[ERROR_LIMIT + 1] = {};
    const ssize_t got = ::pread(fd, line, ERROR_LIMIT, 0);
    const std::string text(line, got > 0 ? static_cast<std::size_t>(got) : 0);
    return text.substr(0, text.find('\n'));
}

} // namespace

int main() {
    std::string sheet;
    if (!read_all(STDIN_FILENO, sheet)) {
        return 1;
    }
    const int complaints = ::memfd_create("libcue-complaints", 0);
    if (complaints < 0 || ::dup2(complaints, STDERR_FILENO) < 0) {
        return 1;
    }
    Cd* cd = cue_parse_string(sheet.c_str());
    ParsedSheet found = cd == nullptr ? ParsedSheet{} : what_libcue_found(cd);
    found.firstError = first_line_of(complaints);
    const bool written = write_all(STDOUT_FILENO, write_parsed_sheet(found));
    // What libcue leaked goes with the process: no leak check, no clean-up.
    ::_exit(written ? 0 : 1);
}
