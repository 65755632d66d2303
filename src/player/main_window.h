// The main window: the player itself.
#pragma once

#include "platform/pm/pm.h"

inline constexpr ULONG MAIN_WINDOW_TEMPLATE = 2;

// Command ids of the main window's buttons and keys.
inline constexpr USHORT CMD_STOP = 101;
inline constexpr USHORT CMD_PREVIOUS = 111;
inline constexpr USHORT CMD_PLAY = 112;
inline constexpr USHORT CMD_NEXT = 113;
inline constexpr USHORT CMD_ALBUM = 114;
inline constexpr USHORT CMD_EXIT = 117;

MRESULT MainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
