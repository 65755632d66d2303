// Sound out through PulseAudio (or PipeWire's PulseAudio service): one playback stream of CD
// audio at a time, on PulseAudio's threaded main loop.
//
// The main loop's lock is the one lock of the player: the worker that feeds the stream and
// the window thread that pauses or stops it both take it, and the worker waits on it (wait()
// gives the lock up while it sleeps). Everything except the constructor and the destructor
// must be called with the lock held. Nothing here waits for the server except open() and
// drain(), which only the worker calls; a cork or a flush is sent and not waited for, so the
// window thread never blocks on the server.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

class PulseOutput {
  public:
    // True when the waiting caller should give up (its play was stopped or replaced).
    using Cancelled = std::function<bool()>;

    PulseOutput();
    ~PulseOutput();
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    void lock();
    void unlock();
    // Sleeps, without the lock, until signal() or an event of the server.
    void wait();
    void signal();

    // Opens a stream of 44.1 kHz 16-bit stereo, connecting to the server first when there is
    // no live connection; it starts held when cork(true) was the last word. Waits until the
    // stream is ready. False when the server cannot be reached, refuses the stream or
    // `cancelled` becomes true.
    bool open(const Cancelled& cancelled);
    // Bytes the stream takes now without growing its buffer; 0 without a ready stream.
    std::size_t writable() const;
    // Queues `size` bytes (copied); false when the stream is gone.
    bool write(const void* data, std::size_t size);
    // True once the stream or the connection has failed (the server went away).
    bool failed() const;
    // Waits until everything written has been heard; false when cancelled or failed.
    bool drain(const Cancelled& cancelled);
    // Holds or releases the sound at once, keeping what is buffered; a stream opened later
    // starts as the last call said.
    void cork(bool corked);
    // Silences the stream at once: holds it and drops what is buffered and not yet heard.
    void hush();
    // Ends the stream, if any.
    void close();
    bool is_open() const { return stream_ != nullptr; }

  private:
    bool connect(const Cancelled& cancelled);
    void disconnect();
    // Waits until `done` is true, the connection fails or `cancelled` is; true when done.
    bool wait_until(const std::function<bool()>& done, const Cancelled& cancelled);

    pa_threaded_mainloop* loop_ = nullptr;
    std::mutex fallbackLock_;
    std::condition_variable fallbackWoken_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool corked_ = false;
    std::uint64_t written_ = 0; // bytes written to the stream
};
