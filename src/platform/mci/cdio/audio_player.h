// The worker that plays a disc: a thread that reads the audio sectors of each play and feeds
// them to a sound output, so that the window thread never waits for the disc or the server.
// Tracks recorded with pre-emphasis are heard through the de-emphasis filter on the way.
//
// Sound is continuous. One stream stays open from play to play: a play ends (and reports
// Finished) as soon as its last sample is queued, early enough that the next play, sent on
// that report, follows it in the same stream without a gap. A physical drive's sound comes
// through a read-ahead (read_ahead.h), which reads up to a few seconds ahead of the output, and
// reads the play cued as the next (cue()) once the play in progress is read: a play list that
// jumps across the disc is heard without a gap on a slow drive. The queued tail of an ended play
// is always heard in full, even when a stop follows; when no play follows, it plays out and
// the stream closes. Only a play still in progress is cut short, at once, by a stop or a
// replacing play.
//
// The window thread and the worker share a few fields, all guarded by the output's lock.
// Every play and every stop counts up a serial number under that lock; the worker checks it
// after each read and each wait, and drops a play as soon as it is no longer the newest. The
// window thread silences a cut play itself (a flush, which does not wait), so a stop or a
// replacing play is heard at once even while the worker is busy reading.
#pragma once

#include "platform/mci/cd_drive.h"
#include "platform/mci/cdio/disc_source.h"
#include "platform/mci/cdio/read_ahead.h"
#include "platform/mci/sound/deemphasis.h"
#include "platform/mci/sound/sound_output.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

struct PlayRequest {
    DiscSource source;
    std::vector<FrameRange> audio; // what to hear, in order; empty: the play ends at once
};

class AudioPlayer {
  public:
    // Every public member runs on the window thread (the drive's); the worker runs run().
    explicit AudioPlayer(std::unique_ptr<SoundOutput> output);
    ~AudioPlayer(); // silences the sound and waits for the worker
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // What a stop does to the sound of an ended play still queued.
    enum class Tail { Keep, Cut };

    // Starts `request` after the queued tail of an ended play, or in place of the play in
    // progress (whose `done` is then not called), which is cut. `done` is called once, from
    // the worker, when the play ends by itself: Finished once its last sample is queued (and
    // not while paused), Failed when the disc fails, NoSound when the sound output does.
    void play(PlayRequest request, PlayDone done);
    // Ends the play in progress, cutting its sound; gives back its `done` when it has not
    // been called. The tail of an ended play is heard to its end unless `tail` says Cut.
    PlayDone stop(Tail tail = Tail::Keep);
    // `next` is the play most likely to be sent once the play in progress ends by itself (the
    // next entry of a play list): a drive's is read ahead, after the play in progress, and a
    // play of the same frames that follows it goes on from what was read. Any other play, a
    // stop or the worker's end forgets it; a pause holds its reading with the play's.
    void cue(PlayRequest next);
    // Holds the sound at the current sample; resume goes on from it.
    void pause();
    void resume();
    // The loudness of the sound, 0 to 1, now and for every play after (SoundOutput).
    void set_volume(double volume);
    // Runs `task` on the worker between plays (an eject, which may take seconds).
    void run_later(std::function<void()> task);
    // The worker is in a call to the drive (a task, opening the disc, a read), or has a task
    // waiting: it may not be free again for seconds.
    bool busy_with_drive() const;
    // The frame of the disc being heard now, or held by a pause; nothing while no sound is.
    std::optional<std::int32_t> heard_frame() const;

  private:
    // Gone: the disc left the drive while it was read.
    enum class Ending { Finished, Failed, Gone, NoSound, Dropped };

    // A play cued as the next: after which play (its serial number) and for which of the
    // cues' lives (cueLife_), which ends at a cutting stop or a play that is not it.
    struct Cue {
        PlayRequest next;
        std::uint64_t after;
        std::uint64_t life;
    };

    // A run of sectors written to the stream: where it starts in the stream and on the disc.
    struct Written {
        std::uint64_t offset; // bytes from the start of the stream
        std::int32_t frame;
        std::int32_t frames;
    };

    template <typename Call> auto with_drive(Call&& call);
    void run();
    void hold_for_head_start();
    void release_head_start();
    bool head_start_reached() const;
    void start_play();
    // `cued`: the request is the play cued after the one before, which it follows.
    Ending perform(const PlayRequest& request, std::uint64_t serial, bool cued);
    Ending perform_ahead(const PlayRequest& request, bool cued, const SectorReader::GiveUp& givenUp,
                         const SoundOutput::Cancelled& dropped);
    Ending perform_direct(const PlayRequest& request, const SectorReader::GiveUp& givenUp,
                          const SoundOutput::Cancelled& dropped);
    bool cue_to_plan() const;
    void plan_cue();
    void drop_read_ahead();
    Ending unreadable();
    bool open_stream(const SoundOutput::Cancelled& dropped);
    bool feed(const unsigned char* data, std::size_t size, const SoundOutput::Cancelled& dropped);
    void note_written(std::int32_t frame, std::int32_t frames);
    void deemphasise(std::int32_t frame, std::int32_t count, unsigned char* data);
    void play_out_tail();
    void close_stream();
    void end_stream();
    void cut();
    void report(Ending ending, std::uint64_t serial);

    std::unique_ptr<SoundOutput> output_;
    // Guarded by output_'s lock.
    std::atomic<std::uint64_t> serial_ = 0; // counts every play and stop; read without it too
    std::optional<PlayRequest> pending_;
    bool pendingCued_ = false; // pending_ is the cued play, following the one cued after
    std::optional<Cue> cue_;
    bool cuePlanned_ = false; // the worker has taken cue_ in
    // Counts the ends of cues: read without the lock by the read-ahead, which reads a cue's
    // sectors only while its life lasts.
    std::atomic<std::uint64_t> cueLife_ = 0;
    PlayDone done_;                    // of the newest play until it ends
    bool playing_ = false;             // a play is in progress: not all of its sound is queued yet
    std::atomic<bool> paused_ = false; // read without the lock by the read-ahead
    bool cut_ = false;                 // the stream was silenced: the worker ends it first
    std::uint64_t written_ = 0;        // bytes written to the open stream
    bool holding_ = false;             // the new stream is held silent until a head start is queued
    std::deque<Written> runs_;         // what the open stream holds, oldest first
    std::deque<std::function<void()>> tasks_;
    bool inDrive_ = false; // the worker is in a call to the drive, without the lock
    std::atomic<bool> driveReading_ = false; // the read-ahead is in a read of the drive
    bool quit_ = false;

    // The worker's own: the disc being read, kept open from play to play while it is the same.
    std::unique_ptr<SectorReader> reader_;
    DiscSource readerSource_;
    std::uint64_t performed_ = 0;           // the serial number of the play started last
    std::unique_ptr<ReadAhead> readAhead_;  // a drive's; goes before its reader
    std::vector<FrameRange> readAheadNext_; // the cued play's frames, planned after the play's
    Deemphasis deemphasis_;
    std::int32_t deemphasisNext_ = -1; // the frame that would continue the filtered sound

    std::thread worker_; // last: starts once the fields above exist
};
