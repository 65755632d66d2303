/*
 * Runs one worker thread that waits for plays and queued tasks, and turns each play into disc
 * reads whose bytes go to the sound output. Callers only change shared state under the output's
 * lock and signal; `run` picks the change up, `perform` reads chunk by chunk and `feed` hands each
 * chunk over as room appears. The lock is released around disc reads, callbacks and tasks, so the
 * serial number must be compared again whenever it is retaken.
 */
#include "platform/mci/audio_player.h"

#include <algorithm>

namespace {

// Sectors read at a time: a third of a second, a quarter of the sound buffer.
constexpr std::int32_t CHUNK_SECTORS = 25;

} // namespace

AudioPlayer::AudioPlayer() : worker_([this] { run(); }) {}

AudioPlayer::~AudioPlayer() {
    output_.lock();
    output_.hush();
    quit_ = true;
    ++serial_;
    output_.signal();
    output_.unlock();
    // Joined only after unlocking, since the worker needs the lock to see `quit_` and leave its
    // loop.
    worker_.join();
}

void AudioPlayer::play(PlayRequest request, PlayDone done) {
    output_.lock();
    output_.hush();
    // Lifts a pause left over from the play being replaced, which would otherwise hold the new
    // one.
    output_.cork(false);
    ++serial_;
    pending_ = std::move(request);
    done_ = std::move(done);
    output_.signal();
    output_.unlock();
}

PlayDone AudioPlayer::stop() {
    output_.lock();
    output_.hush();
    ++serial_;
    pending_.reset();
    PlayDone done = std::move(done_);
    // A moved-from `std::function` has an unspecified value, so it is emptied explicitly for the
    // worker's test of `done_`.
    done_ = nullptr;
    output_.signal();
    output_.unlock();
    return done;
}

void AudioPlayer::pause() {
    output_.lock();
    output_.cork(true);
    output_.unlock();
}

void AudioPlayer::resume() {
    output_.lock();
    output_.cork(false);
    output_.signal();
    output_.unlock();
}

void AudioPlayer::run_later(std::function<void()> task) {
    output_.lock();
    tasks_.push_back(std::move(task));
    output_.signal();
    output_.unlock();
}

// --- The worker -----------------------------------------------------------------------------

void AudioPlayer::run() {
    output_.lock();
    while (!quit_) {
        if (pending_) {
            const PlayRequest request = std::move(*pending_);
            pending_.reset();
            // Taken under the same hold of the lock as the request, so the number belongs to this
            // play.
            const std::uint64_t serial = serial_;
            const Ending ending = perform(request, serial);
            output_.close();
            // Once the serial has moved on, `done_` belongs to a newer play and must stay in
            // place.
            if (ending != Ending::Dropped && serial == serial_ && done_) {
                // Still the newest play: it reports its end, once.
                const PlayDone done = std::move(done_);
                done_ = nullptr;
                output_.unlock();
                done(ending == Ending::Finished ? PlayEnd::Finished : PlayEnd::Failed);
                output_.lock();
            }
        } else if (!tasks_.empty()) {
            // One task per turn: a play requested meanwhile goes before the next task, and tasks
            // still queued at quit are never run.
            const std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            output_.unlock();
            task();
            output_.lock();
        } else {
            output_.wait();
        }
    }
    output_.close();
    output_.unlock();
}

// Called and returns with the lock held; reads the disc without it.
AudioPlayer::Ending AudioPlayer::perform(const PlayRequest& request, std::uint64_t serial) {
    const PulseOutput::Cancelled dropped = [this, serial] { return serial_ != serial || quit_; };
    // A dropped play can also make a step return false, so dropping is tested before failure is
    // reported.
    const auto failure = [&] { return dropped() ? Ending::Dropped : Ending::Failed; };
    if (request.audio.empty()) {
        return Ending::Finished; // only data tracks: nothing to hear
    }
    output_.unlock();
    SectorReader reader(request.source); // opening a drive may take a while
    output_.lock();
    if (!reader.is_open() || !output_.open(dropped)) {
        return failure();
    }
    std::vector<unsigned char> buffer(static_cast<std::size_t>(CHUNK_SECTORS) * SECTOR_BYTES);
    for (const FrameRange& range : request.audio) {
        for (std::int32_t frame = range.first; frame < range.end;) {
            // A range from 100 to 160 is read as 25, 25 and 10 sectors.
            const std::int32_t count = std::min(CHUNK_SECTORS, range.end - frame);
            output_.unlock();
            const bool read = reader.read(frame, count, buffer.data());
            output_.lock();
            // Tested before feeding, so sectors read for a replaced play are not written after its
            // sound was hushed.
            if (dropped() || !read ||
                !feed(buffer.data(), static_cast<std::size_t>(count) * SECTOR_BYTES, dropped)) {
                return failure();
            }
            frame += count;
        }
    }
    return output_.drain(dropped) ? Ending::Finished : failure();
}

// Writes `size` bytes as the stream makes room for them.
bool AudioPlayer::feed(const unsigned char* data, std::size_t size,
                       const PulseOutput::Cancelled& dropped) {
    while (size > 0) {
        std::size_t room = 0;
        // A wake-up may be for something else, such as a queued task, so every condition is tested
        // again.
        while (!dropped() && !output_.failed() && (room = output_.writable()) == 0) {
            output_.wait();
        }
        if (dropped() || output_.failed()) {
            return false;
        }
        const std::size_t part = std::min(room, size);
        if (!output_.write(data, part)) {
            return false;
        }
        data += part;
        size -= part;
    }
    return true;
}
