#include "platform/mci/cdio/library_log.h"

#include "platform/trace.h"

#include <cdio/logging.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Each thread opens its own discs: an error belongs to the open on the thread that met it.
thread_local bool errors_seen = false;
thread_local std::string last_message;

void report(cdio_log_level_t level, const char message[]) {
    const char* text = message == nullptr ? "" : message;
    if (level >= CDIO_LOG_INFO) {
        last_message = text; // the reason an open failed, which libcdio may say only as a note
    }
    // Warnings (a first pregap shorter than two seconds in an image) do not matter to a player.
    if (level < CDIO_LOG_ERROR) {
        return;
    }
    errors_seen = true;
    std::fprintf(stderr, "spindle: libcdio: %s\n", text);
    trace_event("cdio", {text});
}

} // namespace

std::unique_lock<std::mutex> hold_library() {
    static std::mutex library;
    return std::unique_lock(library);
}

void install_library_log() {
    static std::once_flag installed;
    std::call_once(installed, [] { cdio_log_set_handler(report); });
}

void clear_library_errors() {
    errors_seen = false;
    last_message.clear();
}

std::string last_library_message() {
    return last_message;
}

bool library_errors_seen() {
    return errors_seen;
}
