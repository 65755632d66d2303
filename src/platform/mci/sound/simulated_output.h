// A sound output on a clock that tests move by hand, the way the simulated drive works for the
// drive: it holds a queue as a sound server would, plays it out as the clock moves, records
// every byte it played and every silence it had to insert, and can be made to fail. So the
// player's stop, replace, pause, drain and gapless join are tried in milliseconds, without a
// sound server and without waiting for real time.
#pragma once

#include "platform/mci/sound/sound_output.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class SimulatedOutput : public SoundOutput {
  public:
    // `capacity`: the bytes the queue holds, as a server's buffer would.
    explicit SimulatedOutput(std::size_t capacity);

    void lock() override;
    void unlock() override;
    void wait() override;
    void signal() override;

    bool open(const Cancelled& cancelled) override;
    bool is_open() const override { return open_; }
    bool failed() const override { return failing_; }
    std::size_t writable() const override;
    bool write(const void* data, std::size_t size) override;
    void pause(bool paused) override;
    void flush() override;
    bool drain(const Cancelled& cancelled) override;
    std::uint64_t position() const override { return position_; }
    void set_volume(double volume) override;
    void close() override;

    // --- For tests: called without the lock, from the test's thread ---

    // Plays `bytes` of the open stream, unless it is paused: what is queued is heard, and a
    // shortfall is silence (counted once the stream has started to play).
    void advance(std::size_t bytes);
    // Waits until the player's worker sleeps with nothing left to do until the clock moves
    // or a command comes: everything it can do now, it has done.
    void settle();
    // From now on the output fails (a server gone away) or works again.
    void set_failing(bool failing);

    std::string heard() const;   // every byte played, in order
    std::size_t silence() const; // bytes of silence inserted while a stream played
    std::size_t queued() const;  // bytes waiting to be heard
    int opens() const;           // streams opened so far
    bool stream_open() const;    // a stream is open now
    double volume() const;       // as last set; 1 until then

  private:
    mutable std::mutex mutex_;
    std::condition_variable woken_;            // the worker's sleep
    std::condition_variable settled_;          // the test's wait for the worker to sleep
    std::uint64_t wakeups_ = 0;                // counts signals; a sleeper wakes when it changes
    std::optional<std::uint64_t> asleepSince_; // the sleeper's wakeups_ when it went to sleep

    std::size_t capacity_;
    bool open_ = false;
    bool paused_ = false;
    bool started_ = false; // the open stream has played a byte
    bool failing_ = false;
    std::string queue_;
    std::uint64_t position_ = 0; // bytes of the open stream heard
    std::string heard_;
    std::size_t silence_ = 0;
    int opens_ = 0;
    double volume_ = 1.0;
};
