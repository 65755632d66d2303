/*
 * Loads PulseAudio's output module at the first request and keeps its entry point, which later
 * requests call again for a new output. If loading fails, callers get a substitute whose open()
 * and write() refuse, so they need no null check for a missing module.
 */
#include "platform/mci/cdio/pulse_loader.h"

#include "platform/mci/cdio/helper_files.h"
#include "platform/mci/sound/pulse_module.h"
#include "platform/trace.h"

#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// The output of a player whose PulseAudio module is missing: no stream ever opens.
class MissingOutput : public SoundOutput {
  public:
    void lock() override { lock_.lock(); }
    void unlock() override { lock_.unlock(); }
    void wait() override {
        // The caller already holds the lock through lock(), so it is adopted, not taken again;
        // release() then leaves it held for the caller's own unlock().
        std::unique_lock<std::mutex> held(lock_, std::adopt_lock);
        woken_.wait(held);
        held.release();
    }
    void signal() override { woken_.notify_all(); }
    bool open(const Cancelled&) override { return false; }
    bool is_open() const override { return false; }
    bool failed() const override { return true; }
    std::size_t writable() const override { return 0; }
    bool write(const void*, std::size_t) override { return false; }
    void pause(bool) override {}
    void flush() override {}
    bool drain(const Cancelled&) override { return false; }
    std::uint64_t position() const override { return 0; }
    void set_volume(double) override {}
    void close() override {}

  private:
    std::mutex lock_;
    std::condition_variable woken_;
};

// Loaded once: the module's entry point, or null after saying why.
OpenPulseOutput pulse_module() {
    // A static's initialiser runs once even when two threads arrive together. A null result is
    // kept too, so a failed load is reported once and not tried again.
    static OpenPulseOutput entry = [] {
        const std::string path = helper_file(SPINDLE_PULSE_MODULE).string();
        // RTLD_NOW makes a missing symbol fail here, not in the middle of a play. The handle is
        // not closed, as the entry point must stay mapped.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* found = handle == nullptr ? nullptr : dlsym(handle, OPEN_PULSE_OUTPUT);
        if (found == nullptr) {
            const char* reason = dlerror();
            const std::string why = "PulseAudio's output module cannot be loaded: " +
                                    std::string(reason != nullptr ? reason : path);
            std::fprintf(stderr, "spindle: %s\n", why.c_str());
            trace_event("sound", {"load", why});
        }
        return reinterpret_cast<OpenPulseOutput>(found);
    }();
    return entry;
}

} // namespace

std::unique_ptr<SoundOutput> open_pulse_output() {
    const OpenPulseOutput open = pulse_module();
    if (open == nullptr) {
        return std::make_unique<MissingOutput>();
    }
    return std::unique_ptr<SoundOutput>(open());
}
