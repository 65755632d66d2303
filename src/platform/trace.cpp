#include "platform/trace.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void append_field(std::string& line, std::string_view field) {
    for (char c : field) {
        if (c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
}

} // namespace

void trace_event(std::string_view kind, std::initializer_list<std::string_view> fields) {
    const char* path = std::getenv("SPINDLE_TRACE");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::string line(kind);
    for (std::string_view field : fields) {
        line += '\t';
        append_field(line, field);
    }
    line += '\n';
    // Opened for each event so that every line is on disk at once, even if the player is
    // killed; events come a few at a time (the device commands of a poll every 3 s, a play's).
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}
