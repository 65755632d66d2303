// Choose Album: the albums a lookup found for the disc, one line each, the first selected
// when it opens. OK takes the selected one; Exit takes none. Two pressings of one disc share
// artist and album, so each line also says what tells its release apart, as the service
// gives it: "Artist / Album (note) — 2003-09-29, DE, Label CAT-1, CD 2 of 2: Disc Title".
#include "editor/editor.h"
#include "resources/ids.h"
#include "settings/settings.h"
#include "state/commands.h"
#include "state/state.h"

#include <string>

namespace {

const std::vector<FoundAlbum>* offered = nullptr;
std::optional<std::size_t> chosen;

// "CD 2 of 2: Rotes Geräusch": the disc's medium, and its place in a set of several.
std::string medium_text(const Edition& edition) {
    std::string text = edition.format;
    if (edition.media > 1 && edition.medium > 0) {
        text += (text.empty() ? "Disc " : " ") + std::to_string(edition.medium) + " of " +
                std::to_string(edition.media);
    }
    if (!edition.mediumTitle.empty()) {
        text += (text.empty() ? "" : ": ") + edition.mediumTitle;
    }
    return text;
}

std::string choice_line(const FoundAlbum& album) {
    const Edition& edition = album.edition;
    std::string line = album.artist + " / " + album.album;
    if (!edition.disambiguation.empty()) {
        line += " (" + edition.disambiguation + ")";
    }
    std::string details;
    for (const std::string& part :
         {edition.date, edition.country, edition.labels, medium_text(edition)}) {
        if (!part.empty()) {
            details += (details.empty() ? "" : ", ") + part;
        }
    }
    return details.empty() ? line : line + " — " + details;
}

void initialise(HWND dlg) {
    center_window(dlg);
    WinSendDlgItemMsg(dlg, id::CHOICE_LIST, LM_DELETEALL, 0, 0);
    for (const FoundAlbum& album : *offered) {
        const std::string line = choice_line(album);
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
