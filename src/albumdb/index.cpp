// The album index and lookup: where the live records of the data file begin, which of them
// belongs to a disc, and loading one into the song table and the play list.
#include "albumdb/albumdb.h"
#include "albumdb/format.h"
#include "albumdb/stream_reader.h"
#include "device/device.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

using albumdb::Line;
using albumdb::Scan;
using albumdb::StreamReader;

namespace {

std::int32_t as_count(std::size_t n) {
    return static_cast<std::int32_t>(
        std::min<std::size_t>(n, std::numeric_limits<std::int32_t>::max()));
}

// Entries of the index that may be used: never more than it holds, whoever set the count.
std::int32_t indexed_records() {
    return std::clamp<std::int32_t>(total_records, 0, as_count(records.size()));
}

// Copies a field into a fixed buffer. A text too long for it is cut to fit, and never inside
// a UTF-8 sequence, so the kept part stays whole characters.
template <std::size_t N> void copy_field(char (&dest)[N], std::string_view text) {
    std::size_t length = text.size();
    if (length > N - 1) {
        length = N - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    if (length > 0) {
        std::memcpy(dest, text.data(), length);
    }
    dest[length] = '\0';
}

// A disc without a record: tracks 1 to n in order, with the titles the disc carries, if any.
void natural_order(char (&artist)[TITLE_SIZE], char (&album_title)[TITLE_SIZE]) {
    char identity[IDENTITY_SIZE];
    const std::int32_t count = cd_string(identity);
    fill_natural_order(playlist, count);
    if (count >= 1) {
        cd_text(count, songs, artist, album_title);
    }
}

// Reads the next line as a text field; a line missing at the end of the file gives "".
template <std::size_t N> void read_field(StreamReader& reader, char (&dest)[N]) {
    Line line;
    copy_field(dest, reader.line(line) ? line.text : std::string_view());
}

// The titles and the play order that follow the count line. The file may claim more songs
// than the tables take: every title line it claims is passed over, but only the first 99
// titles and play-order entries are kept.
void read_songs(StreamReader& reader, std::int32_t n) {
    const std::int32_t kept = std::min(n, albumdb::MAX_TRACKS);
    Line line;
    for (std::int32_t k = 0; k < n && reader.line(line); ++k) {
        if (k < kept) {
            copy_field(songs[k], line.text);
        }
    }
    // Entries that a damaged play order does not give keep their natural track number.
    for (std::int32_t k = 0; k < kept; ++k) {
        playlist[k] = k + 1;
    }
    std::int32_t end_mark = kept;
    for (std::int32_t k = 0; k < kept; ++k) {
        std::int32_t value = 0;
        const Scan scan = reader.scan_int(value);
        if (scan == Scan::End) {
            end_mark = k; // the play order ran out with the file
            break;
        }
        if (scan == Scan::NotANumber) {
            break;
        }
        // No disc has a track above 99: such an entry could only index past the song table,
        // so it ends the play order like any other entry below 1.
        playlist[k] = value > albumdb::MAX_TRACKS ? 0 : value;
    }
    playlist[end_mark] = -1;
}

// The identity lines of the indexed records, in the order of `records`.
std::vector<std::string> identities;

// Finds the records of the file a chunk at a time: a record begins with a mark at the start
// of a line followed by a valid identity. Every other line is passed over whole, so the scan
// costs one look at each line start and keeps nothing of a file that holds no records.
struct MarkScan {
    enum class State { LineStart, InLine, Identity } state = State::LineStart;
    char mark = 0;
    long after_mark = 0; // file offset just after the mark
    std::string identity;
    bool too_long = false;
    std::size_t deleted_records = 0;

    void take(std::string_view chunk, long offset) {
        std::size_t i = 0;
        while (i < chunk.size()) {
            if (state == State::LineStart) {
                const char c = chunk[i];
                if (c == albumdb::LIVE_MARK || c == albumdb::DELETED_MARK) {
                    begin(c, offset + static_cast<long>(i) + 1);
                    ++i;
                    continue;
                }
                state = State::InLine;
            }
            const std::size_t end = chunk.find('\n', i);
            const std::size_t stop = end == std::string_view::npos ? chunk.size() : end;
            if (state == State::Identity) {
                collect(chunk.substr(i, stop - i));
            }
            if (end == std::string_view::npos) {
                return;
            }
            if (state == State::Identity) {
                end_identity(true);
            }
            state = State::LineStart;
            i = end + 1;
        }
    }

    // At the end of the file: an identity line that it cuts off has no line end.
    void finish() {
        if (state == State::Identity) {
            end_identity(false);
        }
    }

  private:
    void begin(char c, long offset) {
        state = State::Identity;
        mark = c;
        after_mark = offset;
        identity.clear();
        too_long = false;
    }
    void collect(std::string_view part) {
        if (too_long || identity.size() + part.size() > albumdb::IDENTITY_LIMIT + 1) {
            too_long = true;
            return;
        }
        identity.append(part);
    }
    void end_identity(bool ended) {
        // A carriage return belongs to the line end, as the readers take it.
        if (ended && !too_long && !identity.empty() && identity.back() == '\r') {
            identity.pop_back();
        }
        if (too_long || !albumdb::valid_identity(identity)) {
            return;
        }
        if (mark == albumdb::DELETED_MARK) {
            ++deleted_records;
            return;
        }
        records.push_back(after_mark);
        identities.push_back(ended ? identity + '\n' : identity);
    }
};

} // namespace

void read_datafile() {
    records.clear();
    identities.clear();
    MarkScan scan;
    StreamReader reader(datafile);
    reader.seek(0);
    reader.for_each_chunk([&](std::string_view chunk, long offset) { scan.take(chunk, offset); });
    scan.finish();
    total_records = as_count(records.size());
    deleted = as_count(scan.deleted_records);
    if (records.size() < albumdb::INDEX_SIZE) {
        records.resize(albumdb::INDEX_SIZE, 0);
    }
}

std::string_view albumdb::identity_at(std::int32_t index) {
    if (index < 0 || index >= indexed_records() ||
        static_cast<std::size_t>(index) >= identities.size()) {
        return {};
    }
    return identities[static_cast<std::size_t>(index)];
}

// The identities were kept by the index scan: a lookup reads nothing more of the file.
std::int32_t check_database(const char* identity) {
    // An empty drive's identity is a bare newline: it names no disc.
    if (identity == nullptr || identity[0] == '\0' || identity[0] == '\n') {
        return -1;
    }
    const std::string_view wanted(identity);
    const std::int32_t count = indexed_records();
    for (std::int32_t i = 0; i < count; ++i) {
        if (albumdb::identity_at(i) == wanted) {
            return i;
        }
    }
    return -1;
}

void get_album(std::int32_t index, char (&artist)[TITLE_SIZE], char (&album_title)[TITLE_SIZE]) {
    clear_songlist();
    if (index < 0 || index >= indexed_records()) {
        natural_order(artist, album_title);
        return;
    }
    StreamReader reader(datafile);
    reader.seek(records[index]);
    Line line;
    reader.line(line); // the rest of the identity line
    read_field(reader, artist);
    read_field(reader, album_title);
    const std::int32_t n = reader.line(line) ? albumdb::record_count(line.text) : 0;
    read_songs(reader, n);
}

void clear_songlist() {
    for (char* title : songs) {
        title[0] = '\0';
    }
}
