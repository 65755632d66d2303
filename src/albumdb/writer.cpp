// The writers of the album data file: saving appends a record, deleting changes its mark,
// and compaction rewrites the file without its deleted records.
#include "albumdb/albumdb.h"
#include "albumdb/datafile.h"
#include "albumdb/format.h"
#include "albumdb/stream_reader.h"
#include "common/replace_file.h"
#include "device/device.h"
#include "platform/pm/stored_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

using albumdb::StreamReader;

namespace {

constexpr ULONG ARTIST_FIELD = 201;
constexpr ULONG ALBUM_FIELD = 202;

// A text stored on a line of its own. A line end inside it would split the record and throw
// every later line out of step, so it is stored as a blank.
void append_line(std::string& record, std::string_view text) {
    const std::size_t start = record.size();
    record.append(text);
    std::replace_if(
        record.begin() + static_cast<std::ptrdiff_t>(start), record.end(),
        [](char c) { return c == '\n' || c == '\r'; }, ' ');
    record.push_back('\n');
}

// The record of the disc in the drive, as it goes into the file; `identity` receives the
// disc's identity.
std::string build_record(HWND dialog, char (&identity)[IDENTITY_SIZE]) {
    const std::int32_t n = std::clamp(cd_string(identity), 0, albumdb::MAX_TRACKS);
    const std::string_view id(identity, strnlen(identity, sizeof identity));

    std::string record = "\n#";
    append_line(record, id.substr(0, id.find('\n')));
    char text[ANSWER_SIZE];
    for (const ULONG field : {ARTIST_FIELD, ALBUM_FIELD}) {
        text[0] = '\0';
        query_stored_text(dialog, field, sizeof text, text);
        append_line(record, std::string_view(text, strnlen(text, sizeof text)));
    }
    append_line(record, std::to_string(n));
    for (std::int32_t k = 0; k < n; ++k) {
        append_line(record, std::string_view(songs[k], strnlen(songs[k], TITLE_SIZE)));
    }
    // The play order has exactly n entries and no line end: the next record's separator, or
    // the end of the file, ends it.
    for (std::int32_t k = 0; k < n; ++k) {
        record += std::to_string(playlist[k]);
        record += ' ';
    }
    return record;
}

// A line that starts a record: a mark followed by a valid identity.
bool starts_record(std::string_view raw) {
    const std::string_view text = albumdb::split_line(raw).text;
    return !text.empty() && (text[0] == albumdb::LIVE_MARK || text[0] == albumdb::DELETED_MARK) &&
           albumdb::valid_identity(text.substr(1));
}

// Writes the live records of `source` to `out`, every line exactly as it is stored. Records
// are found by lines: a record mark and an identity start one, and a record is passed as a
// whole by its count line, so that a title that begins with "#" is never taken for a record.
// Returns the number of live records copied, or -1 when the file does not read as an album
// file: a line outside the records that is not empty, or a count that no record can have.
std::int64_t copy_live_records(std::FILE* source, std::FILE* out) {
    StreamReader reader(source);
    reader.seek(0);
    std::int64_t copied = 0;
    std::string_view raw;
    while (reader.raw_line(raw)) {
        if (!starts_record(raw)) {
            if (!albumdb::split_line(raw).text.empty()) {
                return -1;
            }
            continue;
        }
        const bool live = raw[0] == albumdb::LIVE_MARK;
        copied += live ? 1 : 0;
        const auto pass = [&](std::string_view line) {
            if (live) {
                std::fwrite(line.data(), 1, line.size(), out);
            }
        };
        pass(raw);
        // Artist, album and count.
        std::int32_t n = 0;
        for (int k = 0; k < 3 && reader.raw_line(raw); ++k) {
            pass(raw);
            if (k == 2) {
                const std::string_view count = albumdb::split_line(raw).text;
                n = albumdb::record_count(count);
                if (count.empty() || count.find_first_not_of("0123456789") != count.npos ||
                    n > albumdb::MAX_TRACKS) {
                    return -1;
                }
            }
        }
        // The titles and the play-order line, each copied whole.
        for (std::int64_t k = 0; k <= n && reader.raw_line(raw); ++k) {
            pass(raw);
        }
    }
    return copied;
}

// The permissions of the open file, for the compacted file to take its place with them.
std::optional<mode_t> permissions_of(std::FILE* file) {
    struct stat status {};
    if (fileno(file) < 0 || ::fstat(fileno(file), &status) != 0) {
        return std::nullopt;
    }
    return status.st_mode & 07777;
}

// The file as it was before compaction stays beside it as spindle.dat.old, one generation,
// for a mistake to be undone by hand. It is a second name for the same file, so the album file
// is never missing.
void keep_old_copy(const std::string& target) {
    const std::string old = target + albumdb::OLD_COPY_SUFFIX;
    ::unlink(old.c_str());
    [[maybe_unused]] const int linked = ::link(target.c_str(), old.c_str());
}

// The record of the disc in the drive, built after the device has been set up for it.
std::string record_of_disc(HWND dialog, char (&identity)[IDENTITY_SIZE]) {
    send_device("open CDaudio shareable wait");
    send_device("set CDaudio time format tmsf wait");
    return build_record(dialog, identity);
}

// Where an indexed record's mark lies, with its identity line to know it again after the
// index has been rebuilt.
struct RecordRef {
    long mark = -1;
    std::string identity;
};

RecordRef record_ref(std::int32_t index) {
    const std::string_view identity = albumdb::identity_at(index);
    if (identity.empty()) {
        return {};
    }
    return {records[static_cast<std::size_t>(index)] - 1, std::string(identity)};
}

// The same record in the index as it is now; no mark when it is no longer there.
long find_again(const RecordRef& ref) {
    for (std::int32_t i = 0; i < total_records; ++i) {
        if (records[static_cast<std::size_t>(i)] - 1 == ref.mark &&
            albumdb::identity_at(i) == ref.identity) {
            return ref.mark;
        }
    }
    return -1;
}

bool may_write() {
    return albumdb::take_writer_lock() == albumdb::Access::Writer;
}

} // namespace

bool save_record(HWND dialog) {
    char identity[IDENTITY_SIZE];
    const std::string record = record_of_disc(dialog, identity);
    const bool saved = may_write() && albumdb::append_bytes(record) >= 0;
    read_datafile();
    return saved;
}

// The new record is on the disk before the old one is marked deleted: a failure at any
// point leaves the old record live, and a crash between the two leaves both, the old one
// first, which lookup finds.
bool replace_record(HWND dialog) {
    char identity[IDENTITY_SIZE];
    const std::string record = record_of_disc(dialog, identity);
    if (!may_write()) {
        read_datafile();
        return false;
    }
    const std::int32_t old = check_database(identity);
    const long old_mark = old < 0 ? -1 : records[static_cast<std::size_t>(old)] - 1;
    const long end = albumdb::append_bytes(record);
    bool saved = end >= 0;
    if (saved && old_mark >= 0 &&
        !albumdb::change_mark(old_mark, albumdb::LIVE_MARK, albumdb::DELETED_MARK)) {
        albumdb::truncate_to(end);
        saved = false;
    }
    read_datafile();
    return saved;
}

bool delete_record(std::int32_t index) {
    // The index may be rebuilt once the lock is taken: the record is known again by where
    // its mark lies and by its identity, so a stale index never changes a byte of another.
    const RecordRef ref = record_ref(index);
    bool done = false;
    if (ref.mark >= 0 && may_write()) {
        const long mark = find_again(ref);
        done = mark >= 0 && albumdb::change_mark(mark, albumdb::LIVE_MARK, albumdb::DELETED_MARK);
    }
    read_datafile();
    return done;
}

bool compaction_due() {
    albumdb::finish_index();
    return deleted > albumdb::COMPACTION_THRESHOLD;
}

// The compacted file is written whole as the scratch file and then renamed over the data
// file, so the data file is at every moment either the old file or the new one. When the
// scratch file cannot be written, or the file does not read as an album file, the data file
// stays as it was.
void clean_datafile() {
    // Only the player that holds the lock compacts, and it reads the file as it is now.
    if (datafile == nullptr || !may_write()) {
        if (datafile != nullptr) {
            std::fclose(datafile);
            datafile = nullptr;
        }
        return;
    }
    // The file is replaced while the lock is still held: no other player can write to the
    // old file in between.
    std::FILE* const source = datafile;
    // The user's own link to an album file kept elsewhere stays a link: the file it points to
    // is replaced, its scratch file written beside it.
    const std::string target = common::replacement_target(albumdb::DATA_FILE);
    common::replace_file({
        .target = target,
        .scratch = (std::filesystem::path(target).parent_path() / albumdb::SCRATCH_FILE).string(),
        .mode = permissions_of(source),
        .write =
            [source](std::FILE* out) {
                std::clearerr(source);
                // Never a file that is no album file, and never one that loses a live record.
                const std::int64_t copied = copy_live_records(source, out);
                return copied >= 0 && copied == total_records && std::ferror(source) == 0;
            },
        .before_rename = [&target] { keep_old_copy(target); },
    });
    std::fclose(datafile);
    datafile = nullptr;
}
