#include "platform/mci/cdio/audio_player.h"

#include "platform/mci/sound/sound_priority.h"

#include <algorithm>
#include <mutex>

namespace {

// Sectors read at a time: a sixth of a second, a third of the sound queue.
constexpr std::int32_t CHUNK_SECTORS = 12;
// What a stream started for a drive holds back, queued or read ahead, before it sounds (a
// second): paranoia gives a drive's sound in bursts, a block read two or three times, and the
// cued play after a short first track may lie across the disc.
constexpr std::int32_t HEAD_START_SECTORS = 75;

bool same_source(const DiscSource& a, const DiscSource& b) {
    return a.kind == b.kind && a.path == b.path && a.rip == b.rip && a.disc == b.disc;
}

bool same_play(const PlayRequest& a, const PlayRequest& b) {
    return same_source(a.source, b.source) && a.audio == b.audio;
}

// Gives the output's lock up while it lives: the worker reads the disc and tells a play's end
// without it.
class Unlocked {
  public:
    explicit Unlocked(SoundOutput& output) : output_(output) { output_.unlock(); }
    ~Unlocked() { output_.lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

  private:
    SoundOutput& output_;
};

} // namespace

AudioPlayer::AudioPlayer(std::unique_ptr<SoundOutput> output)
    : output_(std::move(output)), worker_([this] { run(); }) {}

AudioPlayer::~AudioPlayer() {
    {
        const std::unique_lock held(*output_);
        cut();
        quit_ = true;
        ++serial_;
        ++cueLife_;
        output_->signal();
    }
    worker_.join();
}

// --- The window thread's side ------------------------------------------------------------------

void AudioPlayer::play(PlayRequest request, PlayDone done) {
    const std::unique_lock held(*output_);
    // The cued play, following the play it was cued after once that ended by itself, goes on
    // from what was read ahead; any other play ends the cue's life and what was read of it.
    pendingCued_ = !playing_ && !paused_ && cue_ && same_play(cue_->next, request);
    if (!pendingCued_) {
        ++cueLife_;
    }
    cue_.reset();
    if (playing_ || paused_) {
        cut(); // the play in progress, or a held tail, gives way to this one at once
    }
    paused_ = false;
    output_->pause(false);
    ++serial_;
    pending_ = std::move(request);
    done_ = std::move(done);
    playing_ = true;
    output_->signal();
}

PlayDone AudioPlayer::stop(Tail tail) {
    const std::unique_lock held(*output_);
    // A held tail would never play out; a tail the caller gives up is not heard either. The
    // stop of a play that has ended by itself keeps its cue: a play list stops the device
    // before each next entry.
    if (playing_ || paused_ || tail == Tail::Cut) {
        cut();
        ++cueLife_;
        cue_.reset();
    }
    paused_ = false;
    ++serial_;
    pending_.reset();
    playing_ = false;
    PlayDone done = std::move(done_);
    done_ = nullptr;
    output_->signal();
    return done;
}

void AudioPlayer::cue(PlayRequest next) {
    const std::unique_lock held(*output_);
    cue_ = Cue{std::move(next), serial_, cueLife_};
    cuePlanned_ = false;
    output_->signal();
}

void AudioPlayer::pause() {
    const std::unique_lock held(*output_);
    paused_ = true;
    output_->pause(true);
}

void AudioPlayer::set_volume(double volume) {
    const std::unique_lock held(*output_);
    output_->set_volume(volume);
}

void AudioPlayer::resume() {
    const std::unique_lock held(*output_);
    paused_ = false;
    output_->pause(holding_); // a new stream still waiting for its head start stays silent
    output_->signal();
}

void AudioPlayer::run_later(std::function<void()> task) {
    const std::unique_lock held(*output_);
    tasks_.push_back(std::move(task));
    output_->signal();
}

bool AudioPlayer::busy_with_drive() const {
    const std::unique_lock held(*output_);
    return inDrive_ || driveReading_ || !tasks_.empty();
}

std::optional<std::int32_t> AudioPlayer::heard_frame() const {
    const std::unique_lock held(*output_);
    std::optional<std::int32_t> frame;
    if (output_->is_open() && !cut_ && !runs_.empty()) {
        const std::uint64_t heard = output_->position();
        // The run being heard: the last one that starts at or before the position. Past the
        // end of what was written, the sound has stopped at the end of the last run.
        auto run = std::find_if(runs_.rbegin(), runs_.rend(),
                                [heard](const Written& w) { return w.offset <= heard; });
        const Written& at = run == runs_.rend() ? runs_.front() : *run;
        const auto into = static_cast<std::int32_t>(
            std::min<std::uint64_t>((heard - std::min(heard, at.offset)) / SECTOR_BYTES,
                                    static_cast<std::uint64_t>(at.frames)));
        frame = at.frame + into;
    }
    return frame;
}

// Called with the lock held: silences the stream now; the worker ends it.
void AudioPlayer::cut() {
    if (output_->is_open()) {
        output_->flush();
        cut_ = true;
    }
}

// --- The worker ------------------------------------------------------------------------------

// Called and returns with the lock held: runs `call`, a call to the drive, without it, the
// worker marked busy with the drive meanwhile.
template <typename Call> auto AudioPlayer::with_drive(Call&& call) {
    inDrive_ = true;
    struct Done {
        bool& inDrive;
        ~Done() { inDrive = false; } // after the lock is taken again
    } done{inDrive_};
    const Unlocked unlocked(*output_);
    return call();
}

void AudioPlayer::run() {
    // Each piece of its work between two waits is short (a few sectors read, decoded or
    // copied from the read-ahead), so it may run ahead of busy programs.
    ask_sound_priority();
    const std::unique_lock held(*output_);
    while (!quit_) {
        if (cut_) {
            end_stream();
        } else if (pending_) {
            start_play();
        } else if (cue_to_plan()) {
            plan_cue(); // the cue came after all of the play was queued
        } else if (!tasks_.empty()) {
            const std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            with_drive(task);
        } else if (output_->is_open()) {
            play_out_tail();
        } else {
            output_->wait();
        }
    }
    end_stream();
    readAhead_.reset();
}

void AudioPlayer::start_play() {
    const PlayRequest request = std::move(*pending_);
    pending_.reset();
    const bool cued = pendingCued_;
    const std::uint64_t serial = serial_;
    performed_ = serial;
    const Ending ending = perform(request, serial, cued);
    if (ending == Ending::Failed || ending == Ending::Gone || ending == Ending::NoSound) {
        end_stream(); // what is queued of a failed play is not worth hearing
    }
    if (ending == Ending::Failed || ending == Ending::Gone) {
        readAhead_.reset();
        readAheadNext_.clear();
        reader_.reset(); // the next play opens the disc afresh
    }
    report(ending, serial);
}

// Tells the play's end, once, when the play is still the newest.
void AudioPlayer::report(Ending ending, std::uint64_t serial) {
    if (ending == Ending::Dropped || serial != serial_ || !done_) {
        return;
    }
    playing_ = false;
    const PlayDone done = std::move(done_);
    done_ = nullptr;
    const Unlocked unlocked(*output_);
    done(ending == Ending::Finished  ? PlayEnd::Finished
         : ending == Ending::NoSound ? PlayEnd::NoSound
         : ending == Ending::Gone    ? PlayEnd::Interrupted
                                     : PlayEnd::Failed);
}

// Called and returns with the lock held; reads the disc without it.
AudioPlayer::Ending AudioPlayer::perform(const PlayRequest& request, std::uint64_t serial,
                                         bool cued) {
    const SoundOutput::Cancelled dropped = [this, serial] { return serial_ != serial || quit_; };
    // The same, asked by the reader without the lock: a stop or a new play ends a read that
    // paranoia retries at once.
    const SectorReader::GiveUp givenUp = [this, serial] { return serial_ != serial; };
    // A play dropped meanwhile has not failed: it is simply no longer wanted.
    const auto failure = [&](Ending why) { return dropped() ? Ending::Dropped : why; };
    if (request.audio.empty()) {
        return Ending::Finished; // only data tracks: nothing to hear
    }
    if (!reader_ || !same_source(readerSource_, request.source)) {
        // A drive may take a while.
        readAhead_.reset();
        readAheadNext_.clear();
        reader_ = with_drive([&] { return std::make_unique<SectorReader>(request.source); });
        readerSource_ = request.source;
        if (request.source.kind == DiscSource::Kind::Drive && reader_->is_open()) {
            readAhead_ = std::make_unique<ReadAhead>(*reader_, driveReading_, paused_);
        }
    }
    if (dropped()) {
        return Ending::Dropped;
    }
    if (!reader_->is_open()) {
        return failure(unreadable());
    }
    const bool starting = !output_->is_open() || output_->failed();
    if (!open_stream(dropped)) {
        return failure(Ending::NoSound);
    }
    if (starting && request.source.kind == DiscSource::Kind::Drive) {
        hold_for_head_start();
    }
    const Ending ending = readAhead_ ? perform_ahead(request, cued, givenUp, dropped)
                                     : perform_direct(request, givenUp, dropped);
    if (ending != Ending::Finished) {
        return failure(ending);
    }
    release_head_start(); // all of it is queued
    // A paused play does not end: the list would move on under the pause.
    while (paused_ && !dropped()) {
        output_->wait();
    }
    return dropped() ? Ending::Dropped : Ending::Finished;
}

// An image's or a rip's play: read a chunk at a time, as the output takes it.
AudioPlayer::Ending AudioPlayer::perform_direct(const PlayRequest& request,
                                                const SectorReader::GiveUp& givenUp,
                                                const SoundOutput::Cancelled& dropped) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(CHUNK_SECTORS) * SECTOR_BYTES);
    for (const FrameRange& range : request.audio) {
        for (std::int32_t frame = range.first; frame < range.end;) {
            const std::int32_t count = std::min(CHUNK_SECTORS, range.end - frame);
            const bool read = with_drive([&] {
                const bool whole = reader_->read(frame, count, buffer.data(), givenUp);
                if (whole && range.preemphasis) {
                    deemphasise(frame, count, buffer.data());
                }
                return whole;
            });
            if (dropped() || !read) {
                return unreadable();
            }
            note_written(frame, count);
            if (!feed(buffer.data(), static_cast<std::size_t>(count) * SECTOR_BYTES, dropped)) {
                return Ending::NoSound;
            }
            frame += count;
        }
    }
    return Ending::Finished;
}

// A drive's play: its sound comes through the read-ahead, which reads the cued play after it.
// The cued play that follows finds its own sound read ahead already.
AudioPlayer::Ending AudioPlayer::perform_ahead(const PlayRequest& request, bool cued,
                                               const SectorReader::GiveUp& givenUp,
                                               const SoundOutput::Cancelled& dropped) {
    if (!cued || readAheadNext_ != request.audio) {
        drop_read_ahead();
        readAhead_->plan(request.audio, givenUp);
    }
    readAheadNext_.clear();
    std::int32_t left = 0; // sectors of this play not yet fed
    for (const FrameRange& range : request.audio) {
        left += range.end - range.first;
    }
    while (left > 0) {
        if (cue_to_plan() && !dropped()) {
            plan_cue();
        }
        ReadAhead::Chunk chunk;
        const bool read = with_drive([&] { return readAhead_->take(chunk, givenUp); });
        if (dropped() || !read) {
            return unreadable();
        }
        left -= chunk.count;
        if (chunk.preemphasis) {
            deemphasise(chunk.frame, chunk.count, chunk.sound.data());
        }
        note_written(chunk.frame, chunk.count);
        if (!feed(chunk.sound.data(), chunk.sound.size(), dropped)) {
            return Ending::NoSound;
        }
    }
    if (cue_to_plan() && !dropped()) {
        plan_cue();
    }
    // A held stream sounds once its head start is read, counting the cued play's sound.
    while (holding_ && !dropped() && !head_start_reached() && !readAhead_->all_read()) {
        with_drive([this] { readAhead_->await_read(); });
    }
    return Ending::Finished;
}

// A cue for the play the worker has started last, or for one before it, which it forgets.
// A cue sent after a play the worker has yet to start waits for it.
bool AudioPlayer::cue_to_plan() const {
    return cue_ && !cuePlanned_ && cue_->after <= performed_;
}

// Called with the lock held: the cued play is read ahead after the play it follows, while its
// life lasts (a stop or another play ends it). A disc that is not the one read is not read.
void AudioPlayer::plan_cue() {
    cuePlanned_ = true;
    if (!readAhead_ || cue_->after != performed_ ||
        !same_source(cue_->next.source, readerSource_) || !readAheadNext_.empty()) {
        return;
    }
    const std::uint64_t life = cue_->life;
    readAhead_->plan(cue_->next.audio, [this, life] { return cueLife_ != life; });
    readAheadNext_ = cue_->next.audio;
}

// What the read-ahead read or was to read is no longer wanted.
void AudioPlayer::drop_read_ahead() {
    if (readAhead_) {
        readAhead_->drop();
    }
    readAheadNext_.clear();
}

// Why the disc could not be opened or read: a disc taken out (or a drive unplugged) meanwhile is
// no failure of the disc, the play is cut short by its going, as when the window's poll notices
// it first. Called and returns with the lock held; asks the drive without it.
AudioPlayer::Ending AudioPlayer::unreadable() {
    return with_drive([this] { return reader_->disc_gone(); }) ? Ending::Gone : Ending::Failed;
}

// The filter goes on from the sound before when that was the same run of pre-emphasised
// sectors (a track played on into the next, a play that follows the one before without a gap);
// otherwise it starts afresh.
void AudioPlayer::deemphasise(std::int32_t frame, std::int32_t count, unsigned char* data) {
    if (frame != deemphasisNext_) {
        deemphasis_.reset();
    }
    deemphasis_.apply(data, static_cast<std::size_t>(count) * SECTOR_BYTES);
    deemphasisNext_ = frame + count;
}

// Goes on in the open stream when it is still good; opens a new one otherwise.
bool AudioPlayer::open_stream(const SoundOutput::Cancelled& dropped) {
    if (output_->is_open() && !output_->failed()) {
        return true;
    }
    close_stream();
    return output_->open(dropped);
}

void AudioPlayer::note_written(std::int32_t frame, std::int32_t frames) {
    if (!runs_.empty() && runs_.back().frame + runs_.back().frames == frame) {
        runs_.back().frames += frames;
    } else {
        runs_.push_back({written_, frame, frames});
    }
    written_ += static_cast<std::uint64_t>(frames) * SECTOR_BYTES;
    // Runs wholly heard are forgotten, the one being heard kept.
    const std::uint64_t heard = output_->position();
    while (runs_.size() > 1 && runs_[1].offset <= heard) {
        runs_.pop_front();
    }
}

// Writes `size` bytes as the stream makes room for them.
bool AudioPlayer::feed(const unsigned char* data, std::size_t size,
                       const SoundOutput::Cancelled& dropped) {
    while (size > 0) {
        std::size_t room = 0;
        while (!dropped() && !output_->failed() && (room = output_->writable()) == 0) {
            if (holding_ && readAhead_ && !readAhead_->all_read() && !head_start_reached()) {
                // The rest of the head start is read ahead, beside the full queue.
                with_drive([this] { readAhead_->await_read(); });
            } else {
                release_head_start(); // the queue is full: it cannot hold back more
                output_->wait();
            }
        }
        if (dropped() || output_->failed()) {
            return false;
        }
        const std::size_t part = std::min(room, size);
        if (!output_->write(data, part)) {
            return false;
        }
        data += part;
        size -= part;
    }
    return true;
}

// Nothing more to play: the tail of the last play is heard out and the stream ends, unless a
// play, a cut, a task or the end comes first.
void AudioPlayer::play_out_tail() {
    const SoundOutput::Cancelled interrupted = [this] {
        return pending_.has_value() || cut_ || quit_ || !tasks_.empty() || cue_to_plan();
    };
    if (output_->drain(interrupted) || output_->failed()) {
        end_stream();
    }
}

// A new stream stays silent until a head start of sound is queued.
void AudioPlayer::hold_for_head_start() {
    holding_ = true;
    output_->pause(true);
}

// Counts what the read-ahead holds, the cued play's too: the output's queue alone is shorter
// than a head start.
bool AudioPlayer::head_start_reached() const {
    const auto queued = static_cast<std::int32_t>(written_ / SECTOR_BYTES);
    return queued + (readAhead_ ? readAhead_->held_sectors() : 0) >= HEAD_START_SECTORS;
}

void AudioPlayer::release_head_start() {
    if (holding_) {
        holding_ = false;
        output_->pause(paused_); // a pause asked meanwhile holds on
    }
}

void AudioPlayer::close_stream() {
    holding_ = false;
    drop_read_ahead();
    output_->close();
    deemphasisNext_ = -1;
    cut_ = false;
    written_ = 0;
    runs_.clear();
}

// The end of a run of plays. The disc stays open (a drive's paranoia with what it has read
// ahead): the next play or seek on it goes on reading from it; a play of another disc, or of a
// new one in the same drive (DiscSource::disc), opens that one.
void AudioPlayer::end_stream() {
    close_stream();
}
