// The album index and lookup: where the live records of the data file begin, which of them
// belongs to a disc, and loading one into the song table and the play list.
#include "albumdb/albumdb.h"
#include "albumdb/format.h"
#include "albumdb/mark_search.h"
#include "albumdb/stream_reader.h"
#include "common/text.h"
#include "device/device.h"
#include "platform/trace.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const std::size_t length = common::utf8_fit(text, N - 1);
    if (length > 0) {
        std::memcpy(dest, text.data(), length);
    }
    dest[length] = '\0';
}

// A disc without a record: tracks 1 to n in order, with the titles the disc carries, or
// else with those a lookup found for it. True when the disc carries titles of its own.
bool natural_order(const DiscInDrive& disc, char (&artist)[TITLE_SIZE],
                   char (&album_title)[TITLE_SIZE]) {
    fill_natural_order(playlist, disc.tracks);
    if (disc.tracks < 1) {
        return false;
    }
    if (cd_text(disc.tracks, songs, artist, album_title)) {
        return true;
    }
    if (const FoundAlbum* found = found_album_for(disc.identity)) {
        put_found_album(*found, disc.tracks, songs, artist, album_title);
        put_found_order(*found, disc.tracks, playlist, -1);
    }
    return false;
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

void put_found_album(const FoundAlbum& found, std::int32_t count,
                     char (&titles)[MAX_SONGS][TITLE_SIZE], char (&artist)[TITLE_SIZE],
                     char (&album_title)[TITLE_SIZE]) {
    copy_field(artist, found.artist);
    copy_field(album_title, found.album);
    const std::int32_t n = std::clamp(count, 0, albumdb::MAX_TRACKS);
    for (std::int32_t k = 0; k < n; ++k) {
        const auto index = static_cast<std::size_t>(k);
        copy_field(titles[k], index < found.titles.size() ? found.titles[index] : "");
    }
}

void put_found_order(const FoundAlbum& found, std::int32_t count, std::int32_t (&order)[MAX_SONGS],
                     std::int32_t end_mark) {
    const std::int32_t n = std::clamp(count, 0, albumdb::MAX_TRACKS);
    std::int32_t k = 0;
    for (const std::int32_t track : found.order) {
        if (k < albumdb::MAX_TRACKS && track >= 1 && track <= n) {
            order[k++] = track;
        }
    }
    if (k > 0) {
        order[k] = end_mark;
    }
}

namespace {

// An index of the album file: where each live record begins, the identity lines of those
// records, and how many deleted ones it holds. The identity lines are kept in the order of
// `records`, one after another in one text: record k's line ends where identity_ends[k] says
// and begins where record k - 1's ends. One text rather than a string per record keeps the
// index scan free of allocations and a lookup's comparisons close together in memory.
struct Index {
    std::vector<long> records;
    std::string identity_text;
    std::vector<std::uint32_t> identity_ends;
    std::size_t deleted = 0;
};

// The identities of the index in use; `records`, `total_records` and `deleted` are the
// player's.
std::string identity_text;
std::vector<std::uint32_t> identity_ends;

// Finds the records of the file a chunk at a time: a record begins with a mark at the start
// of a line followed by a valid identity. A mark that does not start a line sends the search
// on to the next line. So the scan costs about one look at each byte and keeps nothing of a
// file that holds no records.
class MarkScan {
  public:
    explicit MarkScan(Index& index) : index_(index) {}

    void take(std::string_view chunk, long offset) {
        std::size_t i = 0;
        if (reading_ && !read_identity(chunk, i)) {
            return;
        }
        const char* const data = chunk.data();
        while (i < chunk.size()) {
            const auto at =
                static_cast<std::size_t>(albumdb::next_mark(data + i, data + chunk.size()) - data);
            if (at == chunk.size()) {
                break;
            }
            if (at == 0 ? line_start_ : data[at - 1] == '\n') {
                reading_ = true;
                mark_ = data[at];
                after_mark_ = offset + static_cast<long>(at) + 1;
                identity_.clear();
                too_long_ = false;
                i = at + 1;
                if (!read_identity(chunk, i)) {
                    return;
                }
            } else {
                const std::size_t end = chunk.find('\n', at);
                if (end == std::string_view::npos) {
                    break;
                }
                i = end + 1;
            }
        }
        line_start_ = chunk.back() == '\n';
    }

    // At the end of the file: an identity line that it cuts off has no line end.
    void finish() { end_identity(identity_, false); }

  private:
    // Reads the identity line on from `i`; false when it runs past the end of the chunk.
    bool read_identity(std::string_view chunk, std::size_t& i) {
        const std::size_t end = albumdb::identity_line_end(chunk, i);
        const std::size_t stop = end == std::string_view::npos ? chunk.size() : end;
        const std::string_view piece = chunk.substr(i, stop - i);
        if (end != std::string_view::npos && identity_.empty() && !too_long_) {
            // The whole line lies in this chunk, as nearly always: it is taken from there.
            end_identity(piece, true);
            i = end + 1;
            return true;
        }
        if (too_long_ || identity_.size() + piece.size() > albumdb::IDENTITY_LIMIT + 1) {
            too_long_ = true;
        } else {
            identity_.append(piece);
        }
        if (end == std::string_view::npos) {
            line_start_ = false;
            return false;
        }
        end_identity(identity_, true);
        i = end + 1;
        return true;
    }

    // `identity` is the line after the mark, cut by the end of the file when not `ended`.
    void end_identity(std::string_view identity, bool ended) {
        if (!reading_) {
            return;
        }
        reading_ = false;
        // A carriage return belongs to the line end, as the readers take it.
        if (ended && !identity.empty() && identity.back() == '\r') {
            identity.remove_suffix(1);
        }
        if (too_long_ || !albumdb::valid_identity(identity)) {
            return;
        }
        if (mark_ == albumdb::DELETED_MARK) {
            ++index_.deleted;
            return;
        }
        // The text of identities stays far below 4 GiB: a file would need over a hundred
        // million records to pass it, and the index stops short of that.
        if (index_.identity_text.size() + identity.size() + 1 >
            std::numeric_limits<std::uint32_t>::max()) {
            return;
        }
        index_.records.push_back(after_mark_);
        index_.identity_text += identity;
        if (ended) {
            index_.identity_text += '\n';
        }
        index_.identity_ends.push_back(static_cast<std::uint32_t>(index_.identity_text.size()));
    }

    Index& index_;
    bool line_start_ = true; // the chunk begins a line: it is the first, or follows a line end
    // An identity line being read, which may run on into the next chunk.
    bool reading_ = false;
    char mark_ = 0;
    long after_mark_ = 0; // file offset just after the mark
    std::string identity_;
    bool too_long_ = false;
};

// Room for the records that a file of `bytes` bytes is likely to hold, so that the index does
// not move as it grows: in a newly started player every move touches fresh memory, which
// costs more than the scan. The room is only reserved, so a file with fewer records costs no
// memory for it.
void reserve_index(Index& index, std::FILE* file) {
    struct stat status {};
    const int fd = file == nullptr ? -1 : ::fileno(file);
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size <= 0) {
        return;
    }
    constexpr std::uintmax_t BYTES_PER_RECORD = 256; // a real album's record takes more
    const auto expected = static_cast<std::size_t>(
        std::min<std::uintmax_t>(static_cast<std::uintmax_t>(status.st_size) / BYTES_PER_RECORD,
                                 std::numeric_limits<std::int32_t>::max()));
    index.records.reserve(expected);
    index.identity_ends.reserve(expected);
    index.identity_text.reserve(expected * 12); // "1245:32:12\n" and the like
}

// Reads the whole of `file` for its index. Touches no state of the player, so that it may run
// on a thread of its own.
Index build_index(std::FILE* file) {
    Index index;
    reserve_index(index, file);
    MarkScan scan(index);
    StreamReader reader(file);
    reader.seek(0);
    reader.for_each_chunk([&](std::string_view chunk, long offset) { scan.take(chunk, offset); });
    scan.finish();
    return index;
}

// Puts `index` in use: the lookups and the writers work on it from now on.
void use_index(Index&& index) {
    records = std::move(index.records);
    identity_text = std::move(index.identity_text);
    identity_ends = std::move(index.identity_ends);
    total_records = as_count(records.size());
    deleted = as_count(index.deleted);
    if (records.size() < albumdb::INDEX_SIZE) {
        records.resize(albumdb::INDEX_SIZE, 0);
    }
}

// An index being built behind the window, on a thread of its own, which reads the album file
// through a stream of its own. It is handed to the window thread through its event queue; a
// lookup that needs it before then waits for it. Only the window thread starts, takes or drops
// one.
struct IndexBuild {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    Index index;
};
std::shared_ptr<IndexBuild> building;

// A stream of its own on the open album file, with a position of its own; null when the
// stream has no file under it (a stream in memory).
std::FILE* open_again(std::FILE* file) {
    const int fd = file == nullptr ? -1 : ::fileno(file);
    if (fd < 0) {
        return nullptr;
    }
    std::fflush(file);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return std::fopen(path.c_str(), "re");
}

// The build gives way to the window thread when both want the processor: the window is what
// the user waits for at start-up. A lookup that waits for the index leaves it the processor.
void give_way_to_window() {
    constexpr int BACKGROUND_NICENESS = 10;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), BACKGROUND_NICENESS);
}

// Takes the index of `build` in, when it is still the one awaited.
void take_index(const std::shared_ptr<IndexBuild>& build) {
    if (build == nullptr || build != building) {
        return; // read again meanwhile, or taken in by a lookup that waited for it
    }
    Index index;
    {
        std::unique_lock held(build->mutex);
        build->finished.wait(held, [&] { return build->done; });
        index = std::move(build->index);
    }
    building.reset();
    use_index(std::move(index));
    trace_event("index", {std::to_string(total_records), std::to_string(deleted)});
}

} // namespace

// Any reader or writer of the index calls this first: an index still being built is waited
// for.
void albumdb::finish_index() {
    if (building == nullptr) {
        return;
    }
    bool done = false;
    {
        const std::lock_guard held(building->mutex);
        done = building->done;
    }
    if (!done && before_index_wait) {
        before_index_wait();
    }
    take_index(building);
}

void read_datafile() {
    building.reset(); // a build still running reads what this reads now
    use_index(build_index(datafile));
}

void read_datafile_behind() {
    std::FILE* own = open_again(datafile);
    if (own == nullptr) {
        read_datafile();
        return;
    }
    // Until it is taken in, the index is empty: whatever needs it waits for it.
    use_index(Index{});
    auto build = std::make_shared<IndexBuild>();
    building = build;
    std::thread([build, own, hold = albumdb::before_index_build] {
        give_way_to_window();
        if (hold) {
            hold();
        }
        Index index = build_index(own);
        std::fclose(own);
        {
            const std::lock_guard held(build->mutex);
            build->index = std::move(index);
            build->done = true;
        }
        build->finished.notify_all();
        run_on_main_thread([build] { take_index(build); });
    }).detach();
}

std::string_view albumdb::identity_at(std::int32_t index) {
    finish_index();
    if (index < 0 || index >= indexed_records() ||
        static_cast<std::size_t>(index) >= identity_ends.size()) {
        return {};
    }
    const auto k = static_cast<std::size_t>(index);
    const std::size_t begin = k == 0 ? 0 : identity_ends[k - 1];
    return std::string_view(identity_text).substr(begin, identity_ends[k] - begin);
}

// The identities were kept by the index scan: a lookup reads nothing more of the file.
std::int32_t check_database(const char* identity) {
    // An empty drive's identity is a bare newline: it names no disc.
    if (identity == nullptr || identity[0] == '\0' || identity[0] == '\n') {
        return -1;
    }
    albumdb::finish_index();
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
    albumdb::finish_index();
    // Only a disc without a record needs the drive's word on it.
    char identity[IDENTITY_SIZE] = "";
    const bool recorded = index >= 0 && index < indexed_records();
    const std::int32_t count = recorded ? 0 : cd_string(identity);
    get_album(index, DiscInDrive{count, identity}, artist, album_title);
}

bool get_album(std::int32_t index, const DiscInDrive& disc, char (&artist)[TITLE_SIZE],
               char (&album_title)[TITLE_SIZE]) {
    clear_songlist();
    albumdb::finish_index();
    if (index < 0 || index >= indexed_records()) {
        return natural_order(disc, artist, album_title);
    }
    StreamReader reader(datafile);
    reader.seek(records[index]);
    Line line;
    reader.line(line); // the rest of the identity line
    read_field(reader, artist);
    read_field(reader, album_title);
    const std::int32_t n = reader.line(line) ? albumdb::record_count(line.text) : 0;
    read_songs(reader, n);
    return false;
}

void clear_songlist() {
    for (char* title : songs) {
        title[0] = '\0';
    }
}
