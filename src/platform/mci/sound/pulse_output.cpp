#include "platform/mci/sound/pulse_output.h"

#include "platform/mci/sound/sound_priority.h"
#include "platform/trace.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

// An operation waited for: done once the server has answered it.
struct PulseWaiter {
    pa_threaded_mainloop* loop;
    bool done = false;
    bool succeeded = false;
};

namespace {

using Waiter = PulseWaiter;

constexpr pa_sample_spec CD_AUDIO = {PA_SAMPLE_S16LE, 44100, 2};
constexpr std::uint32_t BYTES_PER_SECOND = 44100 * 4;
constexpr std::size_t FRAME_BYTES = 4;
// The queue holds up to half a second; the server asks for more once it has fallen by
// REFILL_BYTES. Asking for latency adjustment, the sink's own latency becomes half of what
// is left, (BUFFER - 2 * REFILL) / 2: 30 ms, the most that a pause or a cut is late by on a
// sink that cannot take back what it has been given. The sound starts once 100 ms are in.
constexpr std::uint32_t BUFFER_BYTES = BYTES_PER_SECOND / 2;
constexpr std::uint32_t REFILL_BYTES = BYTES_PER_SECOND * 22 / 100;
constexpr std::uint32_t START_BYTES = BYTES_PER_SECOND / 10;

// Completion of an operation: marks the waiter and wakes the worker.
void mark_done(Waiter* waiter) {
    waiter->done = true;
    pa_threaded_mainloop_signal(waiter->loop, 0);
}

void on_context_state(pa_context*, void* output) {
    static_cast<PulseOutput*>(output)->on_state_change();
}

void on_stream_state(pa_stream*, void* output) {
    static_cast<PulseOutput*>(output)->on_state_change();
}

void on_stream_request(pa_stream*, std::size_t, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void on_stream_success(pa_stream*, int success, void* waiter) {
    static_cast<Waiter*>(waiter)->succeeded = success != 0;
    mark_done(static_cast<Waiter*>(waiter));
}

// Sends an operation without waiting for it.
void let_go(pa_operation* operation) {
    if (operation != nullptr) {
        pa_operation_unref(operation);
    }
}

} // namespace

PulseOutput::PulseOutput() : loop_(pa_threaded_mainloop_new()) {
    if (loop_ != nullptr && pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
    if (loop_ != nullptr) {
        // The loop's thread passes the server's requests for sound on to the worker. The
        // request is put on the running loop, which is only done under its lock.
        lock();
        pa_threaded_mainloop_once_unlocked(
            loop_, [](pa_threaded_mainloop*, void*) { ask_sound_priority(); }, nullptr);
        unlock();
    }
}

PulseOutput::~PulseOutput() {
    if (loop_ == nullptr) {
        return;
    }
    lock();
    disconnect();
    unlock();
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

// Without PulseAudio's loop (it could not be made: no threads or descriptors left) a plain
// mutex and condition take its place, so that the worker still sleeps and shares its state
// under a lock; every play then fails to connect.
void PulseOutput::lock() {
    if (loop_ != nullptr) {
        pa_threaded_mainloop_lock(loop_);
    } else {
        fallbackLock_.lock();
    }
}

void PulseOutput::unlock() {
    if (loop_ != nullptr) {
        pa_threaded_mainloop_unlock(loop_);
    } else {
        fallbackLock_.unlock();
    }
}

void PulseOutput::wait() {
    if (loop_ != nullptr) {
        pa_threaded_mainloop_wait(loop_);
    } else {
        std::unique_lock held(fallbackLock_, std::adopt_lock);
        fallbackWoken_.wait(held);
        held.release(); // the caller still holds the lock
    }
}

void PulseOutput::signal() {
    if (loop_ != nullptr) {
        pa_threaded_mainloop_signal(loop_, 0);
    } else {
        fallbackWoken_.notify_all();
    }
}

void PulseOutput::on_state_change() {
    if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_FAILED) {
        report_failure("the connection to the sound server failed");
    } else if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_FAILED) {
        report_failure("the sound stream failed");
    }
    pa_threaded_mainloop_signal(loop_, 0);
}

void PulseOutput::report_failure(const char* what) {
    if (failureSaid_) {
        return;
    }
    failureSaid_ = true;
    const char* reason = context_ != nullptr ? pa_strerror(pa_context_errno(context_))
                                             : "no connection could be made";
    std::fprintf(stderr, "spindle: %s: %s\n", what, reason);
    trace_event("sound", {what, reason});
}

bool PulseOutput::failed() const {
    return context_ == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
           (stream_ != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)));
}

bool PulseOutput::wait_until(const std::function<bool()>& done, const Cancelled& cancelled) {
    while (!done()) {
        if (failed() || cancelled()) {
            return false;
        }
        wait();
    }
    return true;
}

bool PulseOutput::connect(const Cancelled& cancelled) {
    if (loop_ == nullptr) {
        return false;
    }
    if (context_ != nullptr && !failed()) {
        return wait_until([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                          cancelled);
    }
    disconnect(); // a connection that failed is dropped, and this play tries afresh
    failureSaid_ = false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Spindle");
    if (context_ == nullptr) {
        report_failure("no connection to the sound server could be made");
        return false;
    }
    pa_context_set_state_callback(context_, on_context_state, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        report_failure("the sound server cannot be reached");
        disconnect();
        return false;
    }
    return wait_until([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                      cancelled);
}

void PulseOutput::disconnect() {
    drop_stream();
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

bool PulseOutput::open(const Cancelled& cancelled) {
    if (resting_ && wake_resting(cancelled)) {
        return true;
    }
    if (resting_ && cancelled() && !failed()) {
        return false; // it rests on for the next play
    }
    drop_stream();
    if (!connect(cancelled)) {
        return false;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    stream_ = pa_stream_new_with_proplist(context_, "Audio CD", &CD_AUDIO, nullptr, properties);
    pa_proplist_free(properties);
    if (stream_ == nullptr) {
        report_failure("the sound server refused a stream");
        return false;
    }
    failureSaid_ = false;
    origin_ = 0;
    pa_stream_set_state_callback(stream_, on_stream_state, this);
    pa_stream_set_write_callback(stream_, on_stream_request, loop_);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = BUFFER_BYTES;
    attributes.prebuf = START_BYTES;
    attributes.minreq = REFILL_BYTES;
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const bool startPaused = paused_;
    // The timing flags let position() follow what is heard between the server's reports.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
        (startPaused ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS));
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
        report_failure("the sound server refused a stream");
        drop_stream();
        return false;
    }
    if (!wait_until([this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
                    cancelled)) {
        drop_stream();
        return false;
    }
    if (paused_ != startPaused) {
        pause(paused_); // paused or resumed while the stream was being set up
    }
    apply_volume(); // before its first sample is written
    return true;
}

std::size_t PulseOutput::writable() const {
    if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return 0;
    }
    const std::size_t size = pa_stream_writable_size(stream_);
    return size == static_cast<std::size_t>(-1) ? 0 : size - size % FRAME_BYTES;
}

bool PulseOutput::write(const void* data, std::size_t size) {
    if (stream_ == nullptr) {
        return false;
    }
    if (pa_stream_write(stream_, data, size, nullptr, 0, PA_SEEK_RELATIVE) != 0) {
        report_failure("the sound server took no more sound");
        return false;
    }
    return true;
}

std::uint64_t PulseOutput::position() const {
    pa_usec_t heard = 0;
    if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY ||
        pa_stream_get_time(stream_, &heard) < 0) {
        return 0; // nothing heard yet, or no report from the server yet
    }
    const std::uint64_t bytes = pa_usec_to_bytes(heard, &CD_AUDIO);
    return bytes - std::min(bytes, origin_);
}

bool PulseOutput::await(pa_operation* operation, const PulseWaiter& waiter,
                        const Cancelled& cancelled) {
    if (operation == nullptr) {
        return false;
    }
    const bool done = wait_until([&] { return waiter.done; }, cancelled);
    pa_operation_cancel(operation); // nothing may call back into `waiter` after this
    pa_operation_unref(operation);
    return done;
}

bool PulseOutput::drain(const Cancelled& cancelled) {
    if (stream_ == nullptr) {
        return false;
    }
    // The server answers once the last sample has been played: on a sink that can take back
    // what it has been given (a sound card under PulseAudio's timer scheduling) only when the
    // sink's own buffer has played out past it. A drain that gives up instead (the client
    // library's reply times out while the stream is paused) is asked again: only a drain that
    // succeeded means the sound has ended.
    for (;;) {
        Waiter drained{loop_};
        if (!await(pa_stream_drain(stream_, on_stream_success, &drained), drained, cancelled)) {
            return false;
        }
        if (drained.succeeded) {
            return true;
        }
        // Paused: ask again once the sound goes on.
        if (!wait_until([this] { return !paused_; }, cancelled)) {
            return false;
        }
    }
}

void PulseOutput::pause(bool paused) {
    paused_ = paused;
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        let_go(pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr));
    }
}

void PulseOutput::set_volume(double volume) {
    volume_ = static_cast<pa_volume_t>(std::lround(std::clamp(volume, 0.0, 1.0) * PA_VOLUME_NORM));
    apply_volume();
}

void PulseOutput::apply_volume() {
    if (!volume_ || stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return;
    }
    pa_cvolume volume;
    pa_cvolume_set(&volume, CD_AUDIO.channels, *volume_);
    let_go(pa_context_set_sink_input_volume(context_, pa_stream_get_index(stream_), &volume,
                                            nullptr, nullptr));
}

void PulseOutput::flush() {
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        let_go(pa_stream_cork(stream_, 1, nullptr, nullptr));
        let_go(pa_stream_flush(stream_, nullptr, nullptr));
    }
}

// A good stream rests, held and empty, until the next open(); a failed one ends. Held, it keeps
// no sink awake: the server suspends an idle sink as it would without it, and the client
// library's timing updates stop with it.
void PulseOutput::close() {
    if (resting_) {
        return;
    }
    if (stream_ == nullptr || failed()) {
        drop_stream();
        return;
    }
    flush(); // what a play cut short or failed left queued is not worth hearing
    resting_ = true;
}

bool PulseOutput::wake_resting(const Cancelled& cancelled) {
    // The stream rests, held and empty, at the time where the next sound begins: once the
    // server has told that time, it is the new stream's start.
    PulseWaiter updated{loop_};
    if (failed() ||
        !await(pa_stream_update_timing_info(stream_, on_stream_success, &updated), updated,
               cancelled) ||
        !updated.succeeded) {
        return false;
    }
    resting_ = false;
    pa_usec_t time = 0;
    origin_ = pa_stream_get_time(stream_, &time) < 0 ? 0 : pa_usec_to_bytes(time, &CD_AUDIO);
    let_go(pa_stream_cork(stream_, paused_ ? 1 : 0, nullptr, nullptr));
    apply_volume();
    return true;
}

void PulseOutput::drop_stream() {
    resting_ = false;
    origin_ = 0;
    if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
}
