// Where the player's sound goes: one stream of CD audio (44.1 kHz, 16-bit little-endian
// stereo) at a time. Two outputs exist: PulseAudio (pulse_output.h) and a simulated one whose
// clock tests move by hand (simulated_output.h).
//
// An output carries the player's one lock: the worker that feeds the stream and the window
// thread that pauses or stops it both take it, and the worker sleeps on it (wait() gives the
// lock up while it sleeps). Every call except lock() must be made with the lock held. Only
// open() and drain() wait, and only the worker calls them; the window thread's calls (pause,
// flush, position) act at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class SoundOutput {
  public:
    // True when the waiting caller should give up (its play was stopped or replaced).
    using Cancelled = std::function<bool()>;

    virtual ~SoundOutput() = default;

    virtual void lock() = 0;
    virtual void unlock() = 0;
    // Sleeps, without the lock, until signal() or an event of the output.
    virtual void wait() = 0;
    virtual void signal() = 0;

    // Opens a new stream, whose position starts at 0; it starts held when pause(true) was the
    // last word. False when the output cannot be reached, refuses the stream or `cancelled`
    // becomes true.
    virtual bool open(const Cancelled& cancelled) = 0;
    virtual bool is_open() const = 0;
    // True once the stream or the output has failed (the sound server went away).
    virtual bool failed() const = 0;
    // Bytes the stream takes now without growing its buffer; 0 without a ready stream.
    virtual std::size_t writable() const = 0;
    // Queues `size` bytes (copied) after what is queued; false when the stream is gone.
    virtual bool write(const void* data, std::size_t size) = 0;
    // Holds or releases the sound at once, keeping what is queued; a stream opened later
    // starts as the last call said.
    virtual void pause(bool paused) = 0;
    // Silences the stream at once: holds it and drops what is queued and not yet heard. The
    // stream is of no further use; the caller closes it.
    virtual void flush() = 0;
    // Waits until everything written has been heard; false when cancelled or failed.
    virtual bool drain(const Cancelled& cancelled) = 0;
    // Bytes of the stream heard so far (not merely queued).
    virtual std::uint64_t position() const = 0;
    // The loudness of the sound from now on, 0 (silent) to 1 (full), on the scale of the
    // desktop's mixer; it holds for the open stream and every stream opened later. Until it
    // is set, the server chooses as it does for any stream.
    virtual void set_volume(double volume) = 0;
    // Ends the stream, if any; what is queued and not yet heard is dropped.
    virtual void close() = 0;
};
