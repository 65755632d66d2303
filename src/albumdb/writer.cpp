// The writers of the album data file: saving appends a record, deleting changes its mark,
// and compaction rewrites the file without its deleted records.
#include "albumdb/albumdb.h"
#include "albumdb/format.h"
#include "albumdb/stream_reader.h"
#include "device/device.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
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

// The record of the disc in the drive, as it goes into the file.
std::string build_record(HWND dialog) {
    char identity[IDENTITY_SIZE];
    const std::int32_t n = std::clamp(cd_string(identity), 0, albumdb::MAX_TRACKS);
    const std::string_view id(identity, strnlen(identity, sizeof identity));

    std::string record = "\n#";
    append_line(record, id.substr(0, id.find('\n')));
    char text[ANSWER_SIZE];
    for (const ULONG field : {ARTIST_FIELD, ALBUM_FIELD}) {
        text[0] = '\0';
        WinQueryDlgItemText(dialog, field, sizeof text, text);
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

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Appends `bytes` to the data file in one write and waits until they are on the disk. A
// write that fails half-way is taken back, so the file never ends in a partial record.
void append_to_datafile(std::string_view bytes) {
    std::fflush(datafile);
    const int fd = fileno(datafile);
    if (fd < 0) { // a stream without a file descriptor (in memory)
        std::fseek(datafile, 0, SEEK_END);
        std::fwrite(bytes.data(), 1, bytes.size(), datafile);
        std::fflush(datafile);
        return;
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        return;
    }
    if (!write_all(fd, bytes)) {
        [[maybe_unused]] const int undone = ::ftruncate(fd, end);
    }
    ::fsync(fd);
    std::fseek(datafile, 0, SEEK_END); // the stream learns where the file now ends
}

// Writes the live records of `source` to `out`, every line exactly as it is stored. Records
// are found by lines: one that begins with "#" starts a live record, one that begins with
// "%" a deleted one, which is passed over as a whole by its count line, so that a title of
// its own that begins with "#" is never taken for a live record. Lines outside records
// (the empty lines before the first record) are dropped.
void copy_live_records(std::FILE* source, std::FILE* out) {
    StreamReader reader(source);
    reader.seek(0);
    std::string_view raw;
    while (reader.raw_line(raw)) {
        if (raw[0] != albumdb::LIVE_MARK && raw[0] != albumdb::DELETED_MARK) {
            continue;
        }
        const bool live = raw[0] == albumdb::LIVE_MARK;
        const auto pass = [&](std::string_view line) {
            if (live) {
                std::fwrite(line.data(), 1, line.size(), out);
            }
        };
        pass(raw);
        // Artist, album and count; a count line without a number counts no songs, as the
        // reader takes it.
        std::int32_t n = 0;
        for (int k = 0; k < 3 && reader.raw_line(raw); ++k) {
            pass(raw);
            if (k == 2) {
                n = albumdb::record_count(albumdb::split_line(raw).text);
            }
        }
        // The titles and the play-order line, each copied whole.
        for (std::int64_t k = 0; k <= n && reader.raw_line(raw); ++k) {
            pass(raw);
        }
    }
}

// Writes the compacted file as the scratch file, on the disk in full, and closes it. On any
// failure the scratch file is removed and false returned.
bool write_scratch_file(std::FILE* source) {
    const int fd =
        ::open(albumdb::SCRATCH_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        return false;
    }
    // The compacted file takes the place of the old one, with its permissions.
    struct stat status {};
    if (fileno(source) >= 0 && ::fstat(fileno(source), &status) == 0) {
        ::fchmod(fd, status.st_mode & 07777);
    }
    std::FILE* out = ::fdopen(fd, "w");
    if (out == nullptr) {
        ::close(fd);
        std::remove(albumdb::SCRATCH_FILE);
        return false;
    }
    std::clearerr(source);
    copy_live_records(source, out);
    bool written = std::ferror(source) == 0 && std::ferror(out) == 0 && std::fflush(out) == 0 &&
                   ::fsync(fd) == 0;
    written = std::fclose(out) == 0 && written;
    if (!written) {
        std::remove(albumdb::SCRATCH_FILE);
    }
    return written;
}

// Makes a rename in the current directory last across a crash.
void sync_current_directory() {
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void save_record(HWND dialog) {
    send_device("open CDaudio shareable wait");
    send_device("set CDaudio time format tmsf wait");
    const std::string record = build_record(dialog);
    if (datafile == nullptr) {
        return;
    }
    append_to_datafile(record);
    read_datafile();
}

void delete_record(std::int32_t index) {
    if (datafile == nullptr) {
        return;
    }
    if (index >= 0 && index < std::min<std::int32_t>(total_records, records.size())) {
        const long mark = records[index] - 1;
        std::fflush(datafile);
        std::fseek(datafile, mark, SEEK_SET);
        // The mark is changed only where the index still sees one: a stale index never
        // overwrites a byte of some other text.
        if (std::fgetc(datafile) == albumdb::LIVE_MARK) {
            std::fseek(datafile, mark, SEEK_SET);
            std::fputc(albumdb::DELETED_MARK, datafile);
            std::fflush(datafile);
            if (fileno(datafile) >= 0) {
                ::fsync(fileno(datafile));
            }
        }
    }
    read_datafile();
}

bool compaction_due() {
    return deleted > albumdb::COMPACTION_THRESHOLD;
}

// The compacted file is written whole as the scratch file and then renamed over the data
// file, so the data file is at every moment either the old file or the new one. When the
// scratch file cannot be written the data file stays as it was.
void clean_datafile() {
    if (datafile == nullptr) {
        return;
    }
    const bool written = write_scratch_file(datafile);
    std::fclose(datafile);
    datafile = nullptr;
    if (!written) {
        return;
    }
    if (std::rename(albumdb::SCRATCH_FILE, albumdb::DATA_FILE) != 0) {
        std::remove(albumdb::SCRATCH_FILE);
        return;
    }
    sync_current_directory();
}
