// Access to the album data file on the disk: opening it at start-up, the writer's lock that
// one player at a time holds on it, appending and changing a mark in place.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace albumdb {

// Opens `spindle.dat` for update, creating it (one line end, no record) when there is none; a
// file that cannot be written (a read-only file, folder or disk) is opened for reading alone.
// A name that is not a regular file (a pipe, a device, a directory) is refused: null is
// returned and `problem` says why, for the user.
std::FILE* open_datafile(std::string& problem);

// Whether this player may write the data file.
enum class Access {
    Writer,   // it holds the lock on the file now under the name `spindle.dat`
    Busy,     // another player holds it
    ReadOnly, // the file could only be opened for reading
    Failed,   // there is no file to write
};

// Takes the writer's lock on the open data file (`datafile`), or finds that it already holds
// it. Another player may have replaced the file by compaction since it was opened here: the
// file now under the name is then opened in its place. The lock is kept until the file is
// closed. With `Reindex::Yes` the index is then read again, since another player may have
// written the file before this one took the lock; start-up, which has not read it yet, asks
// for `Reindex::No`.
enum class Reindex { No, Yes };
Access take_writer_lock(Reindex reindex = Reindex::Yes);

// Appends `bytes` at the end of the data file and waits until they are on the disk. A write
// that fails, whole or in part, is taken back: the file keeps its old length. Returns the
// file's length before the append, or -1 on failure.
long append_bytes(std::string_view bytes);

// Takes the file back to `length` bytes, undoing an append.
void truncate_to(long length);

// Changes the record mark at `offset` from `from` to `to` and waits until it is on the disk.
// False when the byte there is not `from` (a stale offset) or the write fails.
bool change_mark(long offset, char from, char to);

} // namespace albumdb
