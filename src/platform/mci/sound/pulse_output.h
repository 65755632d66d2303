// Sound out through PulseAudio (or PipeWire's PulseAudio service): one playback stream of CD
// audio at a time, on PulseAudio's threaded main loop, whose lock is the output's lock.
//
// The stream keeps a deep queue (the worker tops it up a few times a second, and the next
// play has that long to follow a completed one without a gap) but asks the server for a
// short sink latency, so that a pause or a cut is heard within a few hundredths of a second.
// Every failure of the server is said on stderr and in the trace, with the server's reason.
//
// A stream closed in good health is kept, held and empty: the next open() goes on in it instead
// of setting up a new one, which a server may take a tenth of a second or two to do (PipeWire's
// session manager links each new stream to its sink), so that Next, a replacing play and a Play
// from stopped are heard at once. Only a failed stream, or the connection's end, ends it.
#pragma once

#include "platform/mci/sound/sound_output.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;
struct PulseWaiter;

class PulseOutput : public SoundOutput {
  public:
    PulseOutput();
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    void lock() override;
    void unlock() override;
    void wait() override;
    void signal() override;

    // Connects to the server first when there is no live connection.
    bool open(const Cancelled& cancelled) override;
    bool is_open() const override { return stream_ != nullptr && !resting_; }
    bool failed() const override;
    std::size_t writable() const override;
    bool write(const void* data, std::size_t size) override;
    void pause(bool paused) override;
    void flush() override;
    bool drain(const Cancelled& cancelled) override;
    std::uint64_t position() const override;
    void set_volume(double volume) override;
    void close() override;

    // A state change of the connection or the stream (PulseAudio's thread, lock held).
    void on_state_change();

  private:
    bool connect(const Cancelled& cancelled);
    void disconnect();
    // Waits until `done` is true, the connection fails or `cancelled` is; true when done.
    bool wait_until(const std::function<bool()>& done, const Cancelled& cancelled);
    // Waits for `operation` to complete `waiter`; false when it could not be sent, the
    // connection fails or `cancelled` becomes true.
    bool await(pa_operation* operation, const PulseWaiter& waiter, const Cancelled& cancelled);
    // Goes on in the resting stream as a new one; false when it cannot.
    bool wake_resting(const Cancelled& cancelled);
    // Ends the stream, resting or not.
    void drop_stream();
    // Says, once per failure, what failed and the server's reason.
    void report_failure(const char* what);
    // Gives the open stream the volume set, if one was.
    void apply_volume();

    pa_threaded_mainloop* loop_ = nullptr;
    std::mutex fallbackLock_;
    std::condition_variable fallbackWoken_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool paused_ = false;
    bool resting_ = false;                // the stream is held, empty, for the next open()
    std::uint64_t origin_ = 0;            // the stream's time, in bytes, when its present use began
    std::optional<std::uint32_t> volume_; // a pa_volume_t set by set_volume, kept for every stream
    bool failureSaid_ = false; // the current connection's or stream's failure was reported
};
