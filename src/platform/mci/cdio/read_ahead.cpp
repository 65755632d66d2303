#include "platform/mci/cdio/read_ahead.h"

#include <algorithm>
#include <chrono>

namespace {

// Sectors read at a time: small enough that the first take after a seek waits for little more
// than paranoia's first block.
constexpr std::int32_t READ_SECTORS = 12;
// How often a waiting take looks whether its play is still wanted: a stop does not wake it.
constexpr std::chrono::milliseconds GIVE_UP_LOOK{20};

} // namespace

ReadAhead::ReadAhead(SectorReader& reader, std::atomic<bool>& reading,
                     const std::atomic<bool>& paused)
    : reader_(reader), reading_(reading), paused_(paused), thread_([this] { run(); }) {}

ReadAhead::~ReadAhead() {
    {
        const std::lock_guard held(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ReadAhead::plan(const std::vector<FrameRange>& stretches, const SectorReader::GiveUp& giveUp) {
    {
        const std::lock_guard held(mutex_);
        for (const FrameRange& range : stretches) {
            if (range.first < range.end) {
                planned_.push_back({range, giveUp});
            }
        }
    }
    changed_.notify_all();
}

bool ReadAhead::take(Chunk& chunk, const SectorReader::GiveUp& giveUp) {
    std::unique_lock held(mutex_);
    while (chunks_.empty()) {
        if (planned_.empty() || giveUp()) {
            return false;
        }
        changed_.wait_for(held, GIVE_UP_LOOK);
    }
    chunk = std::move(chunks_.front());
    chunks_.pop_front();
    if (chunk.read) {
        held_ -= chunk.count;
    }
    changed_.notify_all(); // room to read on
    return chunk.read;
}

std::int32_t ReadAhead::held_sectors() const {
    const std::lock_guard held(mutex_);
    return held_;
}

bool ReadAhead::all_read() const {
    const std::lock_guard held(mutex_);
    return planned_.empty();
}

void ReadAhead::await_read() {
    std::unique_lock held(mutex_);
    if (!planned_.empty()) {
        changed_.wait_for(held, GIVE_UP_LOOK);
    }
}

void ReadAhead::drop() {
    {
        const std::lock_guard held(mutex_);
        chunks_.clear();
        held_ = 0;
        planned_.clear();
        ++drops_;
    }
    changed_.notify_all();
}

void ReadAhead::run() {
    std::unique_lock held(mutex_);
    while (!quit_) {
        // Stretches of a play no longer wanted are not read.
        while (!planned_.empty() && planned_.front().giveUp && planned_.front().giveUp()) {
            planned_.pop_front();
        }
        if (paused_) {
            changed_.wait_for(held, GIVE_UP_LOOK); // the player's resume does not wake it
            continue;
        }
        if (planned_.empty() || held_ >= DEPTH_SECTORS) {
            changed_.wait(held);
            continue;
        }
        read_next(held);
    }
}

// Called and returns with the lock held; reads without it. Reads the next sectors planned.
bool ReadAhead::read_next(std::unique_lock<std::mutex>& held) {
    const Stretch stretch = planned_.front();
    const FrameRange& range = stretch.range;
    Chunk chunk{
        range.first, std::min(READ_SECTORS, range.end - range.first), range.preemphasis, false, {}};
    chunk.sound.resize(static_cast<std::size_t>(chunk.count) * SECTOR_BYTES);
    const std::uint64_t drops = drops_;
    const SectorReader::GiveUp givenUp = [this, drops, &stretch] {
        return quit_ || drops_ != drops || paused_ || (stretch.giveUp && stretch.giveUp());
    };
    held.unlock();
    reading_ = true;
    chunk.read = reader_.read(chunk.frame, chunk.count, chunk.sound.data(), givenUp);
    reading_ = false;
    const bool wanted = !givenUp();
    held.lock();
    if (!wanted || drops_ != drops) {
        return false; // the next round drops what its play gave up, or reads it after a pause
    }
    if (chunk.read) {
        planned_.front().range.first += chunk.count;
        if (planned_.front().range.first >= range.end) {
            planned_.pop_front();
        }
    } else {
        planned_.clear(); // a failure ends the reading: the play fails
    }
    held_ += chunk.read ? chunk.count : 0;
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
}
