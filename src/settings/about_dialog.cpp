#include "resources/ids.h"
#include "settings/dialogs.h"
#include "settings/settings.h"

// The about box closes with its OK button or the space bar; every key stops here, so Esc
// does nothing.
MRESULT AboutDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: center_window(hwnd); return 0;
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == id::OK) {
            WinDismissDlg(hwnd, 0);
        }
        return 0;
    case WM_CHAR:
        if (SHORT1FROMMP(mp2) == ' ') {
            WinDismissDlg(hwnd, 0);
        }
        return 0;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}
