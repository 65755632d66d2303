// Titles for a disc that has no record and carries no text: the player looks it up when it
// first sees it, and shows what is found as it shows a disc's own texts.
#pragma once

#include "platform/pm/pm.h"

// No button or key sends it: the answer of a lookup does, to the main window.
inline constexpr USHORT CMD_SHOW_FOUND = 121;

// Starts a lookup for the disc with this identity, just loaded, unless it has a record
// (`album`) or titles of its own (`carriesTitles`, as loading it found). The answer, when it finds
// an album and the disc is still in the drive without a record, is kept in `found_albums` and shown
// through CMD_SHOW_FOUND.
void look_up_new_disc(const char* identity, bool carriesTitles);

// The disc last seen has left the drive: its lookup, when not answered yet, is dropped.
void forget_disc_lookup();

// Shows the album found for the disc in the drive: its titles in the song table at once,
// and, while nothing plays, its play order too.
void show_found_album(HWND hwnd);
