// The album index and lookup: where the live records of the data file begin, which of them
// belongs to a disc, and loading one into the song table and the play list.
#include "albumdb/albumdb.h"
#include "albumdb/format.h"
#include "albumdb/stream_reader.h"
#include "device/device.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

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

// An identity line equals an identity when every character and the line end match; a line
// that the end of the file cuts off has no line end to match.
bool same_identity(const Line& line, std::string_view identity) {
    if (!line.ended) {
        return identity == line.text;
    }
    return identity.size() == line.text.size() + 1 && identity.back() == '\n' &&
           identity.substr(0, line.text.size()) == line.text;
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

} // namespace

void read_datafile() {
    records.clear();
    std::size_t deleted_marks = 0;
    StreamReader reader(datafile);
    reader.seek(0);
    reader.for_each_chunk([&](std::string_view chunk, long offset) {
        const char* const begin = chunk.data();
        const char* const end = begin + chunk.size();
        for (const char* p = begin; p < end; ++p) {
            p = static_cast<const char*>(std::memchr(p, albumdb::LIVE_MARK, end - p));
            if (p == nullptr) {
                break;
            }
            records.push_back(offset + (p - begin) + 1);
        }
        for (const char* p = begin; p < end; ++p) {
            p = static_cast<const char*>(std::memchr(p, albumdb::DELETED_MARK, end - p));
            if (p == nullptr) {
                break;
            }
            ++deleted_marks;
        }
    });
    total_records = as_count(records.size());
    deleted = as_count(deleted_marks);
    if (records.size() < albumdb::INDEX_SIZE) {
        records.resize(albumdb::INDEX_SIZE, 0);
    }
}

std::int32_t check_database(const char* identity) {
    // An empty drive's identity is a bare newline: it names no disc, and must not match the
    // end of a text line that happens to end in "#".
    if (identity == nullptr || identity[0] == '\0' || identity[0] == '\n') {
        return -1;
    }
    const std::string_view wanted(identity);
    // Every matching line begins with the identity's text: most records are told apart by
    // their first bytes, without looking for the end of the line.
    const std::string_view head = wanted.substr(0, wanted.empty() ? 0 : wanted.size() - 1);
    StreamReader reader(datafile);
    const std::int32_t count = indexed_records();
    for (std::int32_t i = 0; i < count; ++i) {
        reader.seek(records[i]);
        const std::string_view ahead = reader.buffered();
        if (ahead.size() >= head.size() && ahead.substr(0, head.size()) != head) {
            continue;
        }
        Line line;
        if (reader.line(line) && same_identity(line, wanted)) {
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
