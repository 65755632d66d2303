// A drive's sound read ahead of the player on a thread of its own, so that the sound output is
// fed while paranoia reads a block again to verify it, seeks to the next track of a play list,
// or the machine is busy: the output's queue holds half a second, and one of paranoia's bursts
// on a slow drive takes about as long.
//
// The player's worker plans the stretches of each play as it starts, and those of the play
// the player said comes next (AudioPlayer::cue) after them, and takes the sound in order; the
// reader reads them at most a few seconds ahead of what was taken, so the next track of a
// play list is read while the end of the one before is heard. A stretch whose play gives up
// is no longer read; while the player is paused nothing is read.
#pragma once

#include "platform/mci/cdio/disc_source.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class ReadAhead {
  public:
    // The sectors held read at most: four seconds (0.7 MB), enough to ride out a seek and a
    // spin-up plus paranoia reading a block three times on a 4x drive.
    static constexpr std::int32_t DEPTH_SECTORS = 4 * 75;

    // Sectors read together, with where they lie and how they are heard.
    struct Chunk {
        std::int32_t frame = 0;
        std::int32_t count = 0;
        bool preemphasis = false;
        bool read = false; // false: the drive failed these sectors
        std::vector<unsigned char> sound;
    };

    // The worker's thread: reads `reader` (a drive's) until destroyed; `reading` is true while
    // a read is under way (the drive may hold it for seconds). While `paused` is true nothing
    // is read, and a read under way gives up between two requests to the drive (it is read
    // again once `paused` is false): a paused player leaves the drive alone.
    ReadAhead(SectorReader& reader, std::atomic<bool>& reading, const std::atomic<bool>& paused);
    ~ReadAhead(); // gives the read under way up and waits for it
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The worker's thread, as for every member below: reads `stretches` after what is planned,
    // until `giveUp` says their play is no longer wanted (a wanted play may follow one given
    // up: the stretches are looked at in order).
    void plan(const std::vector<FrameRange>& stretches, const SectorReader::GiveUp& giveUp);
    // The next chunk in order, once read. False when the drive failed it, or nothing is
    // planned any more, or `giveUp` says so while it waits.
    bool take(Chunk& chunk, const SectorReader::GiveUp& giveUp);
    // The sectors read well and not yet taken, and whether all that is planned is read.
    std::int32_t held_sectors() const;
    bool all_read() const;
    // Waits a little for the next chunk to be read.
    void await_read();
    // Forgets what is read and planned.
    void drop();

  private:
    struct Stretch {
        FrameRange range; // its first frame moves on as it is read
        SectorReader::GiveUp giveUp;
    };

    void run();
    bool read_next(std::unique_lock<std::mutex>& held);

    SectorReader& reader_;
    std::atomic<bool>& reading_;
    const std::atomic<bool>& paused_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::deque<Chunk> chunks_;    // read, oldest first
    std::int32_t held_ = 0;       // the sectors read well in chunks_
    std::deque<Stretch> planned_; // still to read, in order
    // Read without the lock too, by the read under way.
    std::atomic<std::uint64_t> drops_ = 0; // counts every drop: a read from before is thrown away
    std::atomic<bool> quit_ = false;
    std::thread thread_; // last: starts once the fields above exist
};
