// The album database: the data file `spindle.dat` (the open stream `datafile`), its index,
// lookup, and the writers that append, delete and compact records.
#pragma once

#include "platform/pm/pm.h"
#include "state/state.h"

#include <cstdint>
#include <functional>

// Rebuilds `records`, `total_records` and `deleted` from the whole data file.
void read_datafile();
// The same, on a thread of its own, so that the main window shows at once whatever the size of
// the file: the index is handed to the window thread when it is done, and a lookup, load, save
// or delete asked before then waits for it. A stream in memory is indexed in place.
void read_datafile_behind();
// The record index of the first live record whose identity line equals `identity` (with
// its newline), or -1.
std::int32_t check_database(const char* identity);
// Loads record `index` into the song table, the play list and the two buffers. For -1 gives
// the natural order of the disc in the drive and the titles, artist and album that the disc
// carries itself, or else those a lookup found for it (with the play order found, if any);
// a disc with neither leaves the song table empty and the buffers as they were. A disc with a
// record always shows its record.
void get_album(std::int32_t index, char (&artist)[TITLE_SIZE], char (&album_title)[TITLE_SIZE]);
// The disc in the drive as the caller has just asked the device for it (cd_string).
struct DiscInDrive {
    std::int32_t tracks;
    const char* identity;
};
// get_album for the disc the caller has just asked for, which is not asked again. True when
// that disc has no record and carries titles of its own.
bool get_album(std::int32_t index, const DiscInDrive& disc, char (&artist)[TITLE_SIZE],
               char (&album_title)[TITLE_SIZE]);
// Puts an album found by a lookup into a table of titles (tracks 1 to `count`) and the two
// buffers, each text cut to fit without splitting a character; when it gives a play order,
// that order goes into `order`, ended by `end_mark`. Tracks it has no title for get none.
void put_found_album(const FoundAlbum& found, std::int32_t count,
                     char (&titles)[MAX_SONGS][TITLE_SIZE], char (&artist)[TITLE_SIZE],
                     char (&album_title)[TITLE_SIZE]);
void put_found_order(const FoundAlbum& found, std::int32_t count, std::int32_t (&order)[MAX_SONGS],
                     std::int32_t end_mark);
// Empties all 100 titles of the song table.
void clear_songlist();

// Appends a live record for the disc in the drive: artist and album from fields 201 and 202
// of `dialog`, titles from `songs`, play order from `playlist`. False when nothing was
// saved: the disk is full, or another player holds the file.
bool save_record(HWND dialog);
// Saves the disc's album as save_record does, in place of its first live record, which is
// marked deleted only once the new one is on the disk. False when nothing was saved; the
// old record then stays live.
bool replace_record(HWND dialog);
// Marks record `index` deleted (its "#" becomes "%") and rebuilds the index. False when
// nothing was changed.
bool delete_record(std::int32_t index);
// True when enough deleted records have piled up for compaction at exit.
bool compaction_due();
// Rewrites the data file without its deleted records; leaves `datafile` closed. Nothing is
// rewritten while another player holds the file.
void clean_datafile();

namespace albumdb {

// Waits for an index that read_datafile_behind() is building and puts it in use; at once when
// none is being built. Window thread.
void finish_index();

// Test seams: called on the building thread before it reads the file, and on the window thread
// when something is about to wait for the index being built.
inline std::function<void()> before_index_build;
inline std::function<void()> before_index_wait;

} // namespace albumdb
