// The main window: the player itself. Its procedure dispatches to the transport commands
// here, to play sequencing (sequencing.h) and to the pop-up track menu (popup_menu.h).
#pragma once

#include "platform/pm/pm.h"
#include "resources/ids.h"
#include "state/commands.h"
#include "state/state.h"

// The template the main window is built from, as whoever opens the window names it.
inline constexpr ULONG MAIN_WINDOW_TEMPLATE = dialog::MAIN;

MRESULT MainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The player's message box about something it cannot do.
void unable_to_process(const char* text);
// Asks the drive for its disc; without an audio disc says "No Audio CD Found" and empties
// the song table. True when there is a disc, its identity in `identity`.
bool find_disc_or_say_so(char (&identity)[IDENTITY_SIZE]);
// Looks the disc with this identity up and loads its album into the song table and the
// play list, keeping its record index in `album`. The disc is the one the caller has just
// asked the device for, with `tracks` tracks: it is not asked again. True when it has no
// record and carries titles of its own.
bool load_album(const char* identity);
