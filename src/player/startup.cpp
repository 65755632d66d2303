#include "player/startup.h"

#include "device/device.h"
#include "player/main_window.h"
#include "player/state.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char DATA_FILE[] = "spindle.dat";

// Opens the album data file for update, creating it first (one line end, no record) when
// there is none. An existing file is never truncated: creation refuses to replace one.
std::FILE* open_datafile() {
    if (std::FILE* f = std::fopen(DATA_FILE, "r+")) {
        return f;
    }
    std::FILE* created = std::fopen(DATA_FILE, "wx");
    if (created == nullptr) {
        return nullptr;
    }
    std::fputs("\n", created);
    std::fclose(created);
    return std::fopen(DATA_FILE, "r+");
}

} // namespace

int spindle_main() {
    hab = WinInitialize(0);
    const HMQ hmq = WinCreateMsgQueue(hab, 0);
    screenx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    screeny = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    std::strcpy(mixer, DEFAULT_MIXER);

    datafile = open_datafile();
    if (datafile == nullptr) {
        unable_to_process("The album file spindle.dat can neither be opened nor created here.");
    } else {
        WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, MainDlgProc, 0, MAIN_WINDOW_TEMPLATE, nullptr);
    }

    WinStopTimer(hab, mother, POLL_TIMER);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    // Compaction at exit closes the data file itself and forgets the stream.
    if (datafile != nullptr) {
        std::fclose(datafile);
        datafile = nullptr;
    }
    send_device("close CDaudio wait");
    return 0;
}
