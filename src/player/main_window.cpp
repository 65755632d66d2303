#include "player/main_window.h"

#include "player/state.h"

#include <cctype>

namespace {

void initialise(HWND hwnd) {
    mother = hwnd;
    minimized = false;
    WinSetWindowText(hwnd, "Spindle");
    WinSendMsg(hwnd, WM_SETICON, WinLoadPointer(HWND_DESKTOP, 0, 1), 0);
}

void exit_player(HWND hwnd) { WinDismissDlg(hwnd, 0); }

void send_command(HWND hwnd, USHORT id) {
    WinSendMsg(hwnd, WM_COMMAND, MPFROM2SHORT(id, 1), 0);
}

// Alt with one of six letters sends the matching command; every other key does nothing.
void alt_key(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    if (!(SHORT1FROMMP(mp1) & KC_ALT)) {
        return;
    }
    switch (std::toupper(SHORT1FROMMP(mp2) & 0xFF)) {
    case 'B': send_command(hwnd, CMD_PREVIOUS); break;
    case 'E': send_command(hwnd, CMD_ALBUM); break;
    case 'F': send_command(hwnd, CMD_NEXT); break;
    case 'P': send_command(hwnd, CMD_PLAY); break;
    case 'S': send_command(hwnd, CMD_STOP); break;
    case 'X': send_command(hwnd, CMD_EXIT); break;
    default: break;
    }
}

void command(HWND hwnd, USHORT id) {
    switch (id) {
    case CMD_EXIT: exit_player(hwnd); break;
    default: break;
    }
}

} // namespace

MRESULT MainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: initialise(hwnd); return 0;
    case WM_COMMAND: command(hwnd, SHORT1FROMMP(mp1)); return 0;
    case WM_CHAR: alt_key(hwnd, mp1, mp2); return 0;
    case WM_CLOSE: command(hwnd, CMD_EXIT); return 0;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}
