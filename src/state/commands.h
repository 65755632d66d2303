// The main window's commands and the signals every window shares: the editor and the
// desktop's media controls send these commands to the main window, so they live beside the
// shared state rather than in the player.
#pragma once

#include "platform/pm/pm.h"
#include "state/state.h"

#include <cstring>

// The window's title whenever it shows no song's.
inline constexpr char PLAIN_TITLE[] = "Spindle";

// Command ids of the main window's buttons and keys.
inline constexpr USHORT CMD_STOP = 101;
inline constexpr USHORT CMD_PREVIOUS = 111;
inline constexpr USHORT CMD_PLAY = 112;
inline constexpr USHORT CMD_NEXT = 113;
inline constexpr USHORT CMD_ALBUM = 114;
inline constexpr USHORT CMD_EXIT = 117;
// Stop that never opens the door, whatever plays: no button or key sends it, the desktop's
// media controls do (their Stop must not eject a paused disc).
inline constexpr USHORT CMD_STOP_ONLY = 120;
// The options the desktop's media controls set: each is stored at once, as the album
// editor's are when it closes.
inline constexpr USHORT CMD_REPEAT_ON = 122;
inline constexpr USHORT CMD_REPEAT_OFF = 123;
inline constexpr USHORT CMD_SHUFFLE_ON = 124;
inline constexpr USHORT CMD_SHUFFLE_OFF = 125;

// Messages of the program's own, above the window system's.
// Plays the disc that mp1 names (a `const char*` in SPINDLE_CDAUDIO's forms: a drive, an image,
// sim:FILE) in place of the drive's, from the top, whatever the automatic start says: a later
// start's disc, or one the desktop asked for. Sent, never posted: the text lives for the call.
inline constexpr ULONG WM_OPEN_DISC = 0x1000;

// Shows `text` (UTF-8) in the main window's title bar, and keeps it as the song title shown
// (`shown_title`; the program's name is none). A pause writes "Paused..." there directly: the
// title shown stays the song's.
inline void show_title(HWND hwnd, const char* text) {
    shown_title = std::strcmp(text, PLAIN_TITLE) == 0 ? std::string() : std::string(text);
    WinSetWindowText(hwnd, text);
}

// A dialog that cannot be created is answered with this beep.
inline constexpr ULONG ERROR_BEEP_HZ = 1380;
inline constexpr ULONG ERROR_BEEP_MS = 500;
