// The font configuration, read ahead. Reading it is the largest single piece of a start:
// fontconfig parses every configuration file and maps its caches, a few milliseconds with a
// handful of fonts and more on a desktop with many. A window sized by its font needs it before
// it can show, so it is read on a thread of its own while the application connects to the
// display, and the window thread waits for it only when it first measures a font.
#include "platform/pm/internal.h"

#include <fontconfig/fontconfig.h>

#include <thread>

namespace pm {

namespace {

// Started and joined by the window thread alone.
std::thread& reader() {
    static std::thread thread;
    return thread;
}

} // namespace

void read_fonts_ahead() {
    if (!reader().joinable()) {
        // Qt's font database asks fontconfig for the same configuration, which is then there.
        reader() = std::thread([] { FcInit(); });
    }
}

void await_fonts() {
    if (reader().joinable()) {
        reader().join();
    }
}

} // namespace pm
