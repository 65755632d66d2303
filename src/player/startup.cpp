#include "player/startup.h"

#include "albumdb/datafile.h"
#include "device/device.h"
#include "player/main_window.h"
#include "state/state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One player at a time writes the album file; a second one started in the same folder says
// so once and then only reads it, until the first one has closed. An album file that cannot
// be written at all is read as well, and said once.
void take_album_file() {
    // The main window reads the index as it starts.
    switch (albumdb::take_writer_lock(albumdb::Reindex::No)) {
    case albumdb::Access::Busy:
        unable_to_process("Another Spindle player is using the album file spindle.dat here.\n"
                          "Albums can be looked up, but changes cannot be saved until that "
                          "player has been closed.");
        break;
    case albumdb::Access::ReadOnly:
        unable_to_process("The album file spindle.dat cannot be written here.\n"
                          "Albums can be looked up, but changes cannot be saved.");
        break;
    case albumdb::Access::Writer:
    case albumdb::Access::Failed: break;
    }
}

// The last of the shutdown, once the main window has gone: the album file and the device.
void close_file_and_device() {
    // Compaction at exit closes the data file itself and forgets the stream.
    if (datafile != nullptr) {
        std::fclose(datafile);
        datafile = nullptr;
    }
    send_device("close CDaudio wait");
}

} // namespace

int spindle_main(const std::function<bool()>& is_the_player) {
    hab = WinInitialize(0);
    const HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (is_the_player && !is_the_player()) {
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        return 0;
    }
    screenx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    screeny = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    std::strcpy(mixer, DEFAULT_MIXER);

    std::string problem;
    datafile = albumdb::open_datafile(problem);
    if (datafile == nullptr) {
        unable_to_process(problem.c_str());
    } else {
        take_album_file();
        WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, MainDlgProc, 0, dialog::MAIN, nullptr);
    }

    WinStopTimer(hab, mother, POLL_TIMER);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    close_file_and_device();
    return 0;
}

// The window's Close reaches the main window whatever dialog is over it; a dialog left open
// loses what it had not stored, as it would at a power cut. The application object stays:
// the window system may have gone, and this runs inside its event loop.
void end_with_session() {
    WinSendMsg(mother, WM_CLOSE, 0, 0);
    WinStopTimer(hab, mother, POLL_TIMER);
    close_file_and_device();
    std::exit(0);
}
