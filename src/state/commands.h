// The main window's commands and the signals every window shares: the editor and the
// desktop's media controls send these commands to the main window, so they live beside the
// shared state rather than in the player.
#pragma once

#include "platform/pm/pm.h"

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

// A dialog that cannot be created is answered with this beep.
inline constexpr ULONG ERROR_BEEP_HZ = 1380;
inline constexpr ULONG ERROR_BEEP_MS = 500;
