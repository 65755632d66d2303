/*
 * Holds written bytes in a string until advance() moves them to the heard record and wakes the
 * worker. The worker's calls expect the mutex held; the test's calls take it themselves. A count
 * of wakeups joins the two sides: wait() publishes the count it sleeps on, and settle() returns
 * once that count is current.
 */
#include "platform/mci/sound/simulated_output.h"

#include <algorithm>

namespace {

constexpr std::size_t FRAME_BYTES = 4; // one stereo sample of 16 bits

} // namespace

SimulatedOutput::SimulatedOutput(std::size_t capacity) : capacity_(capacity) {}

void SimulatedOutput::lock() {
    mutex_.lock();
}

void SimulatedOutput::unlock() {
    mutex_.unlock();
}

// Called with the lock held, by the one thread that sleeps here: the player's worker.
void SimulatedOutput::wait() {
    std::unique_lock held(mutex_, std::adopt_lock);
    // Read under the lock, so a signal() sent once the lock is given up changes the count and ends
    // the sleep; a spurious wakeup does not.
    const std::uint64_t since = wakeups_;
    asleepSince_ = since;
    settled_.notify_all();
    woken_.wait(held, [&] { return wakeups_ != since; });
    asleepSince_.reset();
    held.release(); // the caller still holds the lock
}

void SimulatedOutput::signal() {
    ++wakeups_;
    woken_.notify_all();
}

bool SimulatedOutput::open(const Cancelled& cancelled) {
    // Even an open that then fails has ended the stream before it.
    close();
    if (failing_ || cancelled()) {
        return false;
    }
    open_ = true;
    started_ = false;
    ++opens_;
    return true;
}

void SimulatedOutput::set_volume(double volume) {
    volume_ = volume;
}

std::size_t SimulatedOutput::writable() const {
    if (!open_ || failing_ || queue_.size() >= capacity_) {
        return 0;
    }
    const std::size_t room = capacity_ - queue_.size();
    // Whole frames only: room for 7 bytes gives 4.
    return room - room % FRAME_BYTES;
}

bool SimulatedOutput::write(const void* data, std::size_t size) {
    if (!open_ || failing_) {
        return false;
    }
    // Takes all of `size`, even beyond capacity_; writable() is then 0.
    queue_.append(static_cast<const char*>(data), size);
    return true;
}

void SimulatedOutput::pause(bool paused) {
    paused_ = paused;
}

void SimulatedOutput::flush() {
    queue_.clear();
}

bool SimulatedOutput::drain(const Cancelled& cancelled) {
    while (!queue_.empty()) {
        if (!open_ || failing_ || cancelled()) {
            return false;
        }
        wait();
    }
    // close() empties the queue too, so an empty queue alone does not prove success.
    return open_ && !failing_;
}

void SimulatedOutput::close() {
    open_ = false;
    queue_.clear();
    // heard_, silence_ and opens_ run on across streams.
    position_ = 0;
}

// --- The test's side --------------------------------------------------------------------------

void SimulatedOutput::advance(std::size_t bytes) {
    const std::lock_guard held(mutex_);
    if (!open_ || paused_ || failing_) {
        return;
    }
    const std::size_t played = std::min(bytes, queue_.size());
    heard_.append(queue_, 0, played);
    queue_.erase(0, played);
    position_ += played;
    // Tested before started_ is updated: with 4 bytes queued, a first advance(10) counts no
    // silence, and a second one counts 10.
    if (started_) {
        silence_ += bytes - played; // the queue ran dry while the stream was playing
    }
    started_ = started_ || played > 0;
    signal();
}

void SimulatedOutput::settle() {
    std::unique_lock held(mutex_);
    // After a signal the worker still looks asleep until it runs. Asleep at 5 with wakeups_ at 6,
    // it has work left, so this waits until it sleeps at 6.
    settled_.wait(held, [this] { return asleepSince_ && *asleepSince_ == wakeups_; });
}

void SimulatedOutput::set_failing(bool failing) {
    const std::lock_guard held(mutex_);
    failing_ = failing;
    signal();
}

std::string SimulatedOutput::heard() const {
    const std::lock_guard held(mutex_);
    return heard_;
}

std::size_t SimulatedOutput::silence() const {
    const std::lock_guard held(mutex_);
    return silence_;
}

std::size_t SimulatedOutput::queued() const {
    const std::lock_guard held(mutex_);
    return queue_.size();
}

int SimulatedOutput::opens() const {
    const std::lock_guard held(mutex_);
    return opens_;
}

bool SimulatedOutput::stream_open() const {
    const std::lock_guard held(mutex_);
    return open_;
}

double SimulatedOutput::volume() const {
    const std::lock_guard held(mutex_);
    return volume_;
}
