// The main window: the player itself. Its procedure dispatches to the transport commands
// here, to play sequencing (sequencing.h) and to the pop-up track menu (popup_menu.h).
#pragma once

#include "platform/pm/pm.h"
#include "player/state.h"

inline constexpr ULONG MAIN_WINDOW_TEMPLATE = 2;
inline constexpr ULONG ALBUM_TEMPLATE = 1;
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

MRESULT MainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The player's message box about something it cannot do.
void unable_to_process(const char* text);
// Asks the drive for its disc; without an audio disc says "No Audio CD Found" and empties
// the song table. True when there is a disc, its identity in `identity`.
bool find_disc_or_say_so(char (&identity)[IDENTITY_SIZE]);
// Looks the disc with this identity up and loads its album into the song table and the
// play list, keeping its record index in `album`.
void load_album(const char* identity);
