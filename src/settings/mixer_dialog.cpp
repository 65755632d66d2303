#include "platform/pm/stored_text.h"
#include "resources/ids.h"
#include "settings/dialogs.h"
#include "settings/settings.h"
#include "state/state.h"

#include <cstring>

namespace {

constexpr SHORT PATH_LIMIT = 100;

void initialise(HWND hwnd) {
    WinSendDlgItemMsg(hwnd, id::MIXER_PATH, EM_SETTEXTLIMIT, MPFROMSHORT(PATH_LIMIT), 0);
    set_stored_text(hwnd, id::MIXER_PATH, mixer);
    center_window(hwnd);
}

// OK stores the path exactly as typed, empty or not; Cancel leaves it as it was.
void command(HWND hwnd, USHORT cmd) {
    if (cmd == id::OK) {
        query_stored_text(hwnd, id::MIXER_PATH, MIXER_SIZE - 1, mixer);
        strip(mixer);
        WinDismissDlg(hwnd, 0);
    } else if (cmd == id::EXIT) {
        WinDismissDlg(hwnd, 0);
    }
}

} // namespace

void choose_desktop_mixer() {
    // The sound settings of the desktops, the mixers of any desktop first; KDE Plasma's are a
    // module of its settings, opened by the module shell of Plasma 6 or 5, or the settings.
    // scripts/demo_settings.sh chooses the demo's mixer from the same list.
    constexpr const char* DESKTOP_MIXERS[] = {"pavucontrol",
                                              "pavucontrol-qt",
                                              "gnome-control-center sound",
                                              "kcmshell6 kcm_pulseaudio",
                                              "kcmshell5 kcm_pulseaudio",
                                              "systemsettings kcm_pulseaudio"};
    for (const char* command : DESKTOP_MIXERS) {
        if (program_found(command_program(command).c_str())) {
            std::strcpy(mixer, command);
            return;
        }
    }
}

MRESULT MixerDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: initialise(hwnd); return 0;
    case WM_COMMAND: command(hwnd, SHORT1FROMMP(mp1)); return 0;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}
