// Choose Album: the albums a lookup found for the disc, one line each ("Artist / Album"),
// the first selected when it opens. OK takes the selected one; Exit takes none.
#include "editor/editor.h"
#include "resources/ids.h"
#include "settings/settings.h"
#include "state/commands.h"
#include "state/state.h"

#include <string>

namespace {

const std::vector<FoundAlbum>* offered = nullptr;
std::optional<std::size_t> chosen;

void initialise(HWND dlg) {
    center_window(dlg);
    WinSendDlgItemMsg(dlg, id::CHOICE_LIST, LM_DELETEALL, 0, 0);
    for (const FoundAlbum& album : *offered) {
        const std::string line = album.artist + " / " + album.album;
        WinSendDlgItemMsg(dlg, id::CHOICE_LIST, LM_INSERTITEM, MPFROMSHORT(LIT_END),
                          MPFROMP(line.c_str()));
    }
    WinSendDlgItemMsg(dlg, id::CHOICE_LIST, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
}

void command(HWND dlg, USHORT cmd) {
    if (cmd == id::OK) {
        const LONG selected = LONGFROMMR(
            WinSendDlgItemMsg(dlg, id::CHOICE_LIST, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0));
        if (selected >= 0 && static_cast<std::size_t>(selected) < offered->size()) {
            chosen = static_cast<std::size_t>(selected);
        }
        WinDismissDlg(dlg, 0);
    } else if (cmd == id::EXIT) {
        WinDismissDlg(dlg, 0);
    }
}

} // namespace

MRESULT ChooseDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: initialise(hwnd); return 0;
    case WM_COMMAND: command(hwnd, SHORT1FROMMP(mp1)); return 0;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

std::optional<std::size_t> choose_album(HWND owner, const std::vector<FoundAlbum>& albums) {
    offered = &albums;
    chosen.reset();
    if (WinDlgBox(HWND_DESKTOP, owner, ChooseDlgProc, 0, dialog::CHOOSE_ALBUM, nullptr) ==
        DID_ERROR) {
        DosBeep(ERROR_BEEP_HZ, ERROR_BEEP_MS);
    }
    offered = nullptr;
    return chosen;
}
