/*
 * Runs the dialog where an album's song titles are typed, appended and deleted. The list box is
 * the working copy: it is filled from tempsongs when the dialog opens and written back only on OK,
 * and then only if the shared flag save is set. Leaving with Exit keeps the table as it was. The
 * Alt keys are sent on as the same commands the buttons give, so both take one path.
 */
#include "device/device.h"
#include "editor/editor.h"
#include "resources/ids.h"
#include "state/state.h"

namespace {

constexpr SHORT TEXT_LIMIT = 100;
constexpr LONG ADD_TEXT_SIZE = 127; // a title: at most 126 characters and its end

LONG line_count(HWND dlg) {
    return LONGFROMMR(WinSendDlgItemMsg(dlg, id::TITLE_LIST, LM_QUERYITEMCOUNT, 0, 0));
}

void select_last_line(HWND dlg) {
    const LONG count = line_count(dlg);
    if (count > 0) {
        WinSendDlgItemMsg(dlg, id::TITLE_LIST, LM_SELECTITEM,
                          MPFROMSHORT(static_cast<SHORT>(count - 1)), MPFROMLONG(TRUE));
    }
}

// The list starts with the titles of tracks 1, 2, 3 ... up to the first track without one;
// titles typed earlier in this run of the editor are there even for a new album.
void initialise(HWND dlg) {
    WinSendDlgItemMsg(dlg, id::TITLE_LIST, LM_DELETEALL, 0, 0);
    WinSendDlgItemMsg(dlg, id::TITLE_FIELD, EM_SETTEXTLIMIT, MPFROMSHORT(TEXT_LIMIT), 0);
    char identity[IDENTITY_SIZE];
    const std::int32_t count = cd_string(identity);
    for (std::int32_t i = 0; i < count && i < MAX_SONGS && tempsongs[i][0] != '\0'; ++i) {
        WinSendDlgItemMsg(dlg, id::TITLE_LIST, LM_INSERTITEM, MPFROMSHORT(LIT_END),
                          MPFROMP(tempsongs[i]));
    }
}

// Appends the typed title, empty or not, as the new last line; the song table has room for
// 100 titles, so the list takes no more.
void add_title(HWND dlg) {
    if (line_count(dlg) >= MAX_SONGS) {
        return;
    }
    char text[ADD_TEXT_SIZE];
    WinQueryDlgItemText(dlg, id::TITLE_FIELD, sizeof text, text);
    WinSendDlgItemMsg(dlg, id::TITLE_LIST, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(text));
    WinSetDlgItemText(dlg, id::TITLE_FIELD, "");
    select_last_line(dlg);
}

void delete_title(HWND dlg) {
    const LONG line = LONGFROMMR(
        WinSendDlgItemMsg(dlg, id::TITLE_LIST, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0));
    if (line != LIT_NONE) {
        WinSendDlgItemMsg(dlg, id::TITLE_LIST, LM_DELETEITEM, MPFROMSHORT(static_cast<SHORT>(line)),
                          0);
    }
    // The table itself is untouched until OK; this flag is what makes ok_command write the shorter
    // list back.
    save = true;
    select_last_line(dlg);
}

void ok_command(HWND dlg) {
    if (save) {
        const LONG count = line_count(dlg);
        // Runs over the whole table, not just the lines: with 12 lines, entries from 12 on are
        // blanked. Otherwise titles deleted here would stay in tempsongs and be listed again at
        // the next opening.
        for (LONG i = 0; i < MAX_SONGS; ++i) {
            if (i < count) {
                WinSendDlgItemMsg(dlg, id::TITLE_LIST, LM_QUERYITEMTEXT,
                                  MPFROM2SHORT(static_cast<USHORT>(i), TITLE_SIZE),
                                  MPFROMP(tempsongs[i]));
            } else {
                tempsongs[i][0] = '\0';
            }
        }
    }
    WinDismissDlg(dlg, 0);
}

void exit_command(HWND dlg) {
    // True means the user would rather stay, so the dialog closes only on false.
    if (!stay_for_changes()) {
        WinDismissDlg(dlg, 0);
    }
}

void command(HWND dlg, USHORT cmd) {
    switch (cmd) {
    case id::ADD_TITLE: add_title(dlg); break;
    case id::DELETE_TITLE: delete_title(dlg); break;
    case id::OK: ok_command(dlg); break;
    case id::EXIT: exit_command(dlg); break;
    default: break;
    }
}

MRESULT alt_key(HWND dlg, MPARAM mp1, MPARAM mp2) {
    switch (alt_letter(mp1, mp2)) {
    case 'a': send_command(dlg, id::ADD_TITLE); return 0;
    case 'd': send_command(dlg, id::DELETE_TITLE); return 0;
    case 'o': send_command(dlg, id::OK); return 0;
    case 'x': send_command(dlg, id::EXIT); return 0;
    default: break;
    }
    // Other keys must reach the default procedure, or the dialog would lose its usual keyboard
    // handling.
    return WinDefDlgProc(dlg, WM_CHAR, mp1, mp2);
}

} // namespace

MRESULT EditDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: initialise(hwnd); return 0;
    case WM_CONTROL:
        // The high half of mp1 is the notification code. The control's id in the low half is not
        // looked at.
        if (SHORT2FROMMP(mp1) == EN_CHANGE) {
            save = true;
        }
        return 0;
    case WM_COMMAND: command(hwnd, SHORT1FROMMP(mp1)); return 0;
    case WM_CHAR: return alt_key(hwnd, mp1, mp2);
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}
