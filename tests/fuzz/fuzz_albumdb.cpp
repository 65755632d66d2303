// Fuzzes the album file reader: the index, lookup and record loading on arbitrary bytes must
// never read or write outside the tables, whatever the file holds.
#include "albumdb/albumdb.h"
#include "albumdb/stream_reader.h"
#include "device/device.h"
#include "platform/trace.h"
#include "state/state.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The track count that the drive reports for a disc without a record, taken from the input.
std::int32_t drive_tracks = 0;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

template <std::size_t N> void require_terminated(const char (&text)[N]) {
    require(std::memchr(text, '\0', N) != nullptr);
}

void require_sound_tables() {
    for (const auto& title : songs) {
        require_terminated(title);
    }
    bool end_mark = false;
    for (const std::int32_t entry : playlist) {
        require(entry <= 99); // every entry names a track inside the song table, or ends
        end_mark = end_mark || entry == -1;
    }
    require(end_mark);
}

} // namespace

// The drive, as the reader sees it: a disc of `drive_tracks` tracks.
std::int32_t cd_string(char (&identity)[IDENTITY_SIZE]) {
    std::strcpy(identity, "1245:32:12\n");
    return drive_tracks;
}

// A disc that carries no texts of its own.
bool cd_text(std::int32_t, char (&)[MAX_SONGS][TITLE_SIZE], char (&)[TITLE_SIZE],
             char (&)[TITLE_SIZE]) {
    return false;
}

// No window system: a file in memory is indexed in place, never behind a window.
bool run_on_main_thread(std::function<void()>) {
    return false;
}
void trace_event(std::string_view, std::initializer_list<std::string_view>) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reset_player_state();
    drive_tracks = size == 0 ? 0 : static_cast<std::int32_t>(data[size - 1]) - 50;
    std::vector<char> bytes(data, data + size);
    bytes.push_back('\0'); // a buffer even for an empty file
    datafile = fmemopen(bytes.data(), size, "r");
    if (datafile == nullptr) {
        return 0;
    }
    read_datafile();
    require(total_records >= 0 && static_cast<std::size_t>(total_records) <= records.size());
    for (std::int32_t i = 0; i < total_records; ++i) {
        require(records[i] >= 1 && static_cast<std::size_t>(records[i]) <= size);
        require(data[records[i] - 1] == '#');
    }

    char artist[TITLE_SIZE];
    char album_title[TITLE_SIZE];
    for (std::int32_t i = 0; i < std::min<std::int32_t>(total_records, 16); ++i) {
        get_album(i, artist, album_title);
        require_terminated(artist);
        require_terminated(album_title);
        require_sound_tables();
    }
    // The identity line of the first record finds that record (an empty one at the very end
    // of the file is no line at all).
    if (total_records > 0) {
        const auto* begin = reinterpret_cast<const char*>(data) + records[0];
        const auto* end = reinterpret_cast<const char*>(data) + size;
        const auto* newline = std::find(begin, end, '\n');
        const albumdb::Line line = albumdb::split_line(std::string_view(
            begin, static_cast<std::size_t>((newline == end ? end : newline + 1) - begin)));
        std::string identity(line.text);
        if (line.ended) {
            identity += '\n';
        }
        // A bare line end is an empty drive's identity, which names no disc.
        if (!identity.empty() && identity[0] != '\n' && identity.find('\0') == std::string::npos) {
            require(check_database(identity.c_str()) == 0);
        }
    }
    check_database("1245:32:12\n");
    get_album(-1, artist, album_title);
    require_sound_tables();

    std::fclose(datafile);
    datafile = nullptr;
    return 0;
}
