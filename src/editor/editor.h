// The album editor: the Album Information dialog, its play order editing and the Edit
// Songs dialog.
#pragma once

#include "platform/lookup/found_album.h"
#include "platform/pm/pm.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

MRESULT AlbumDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EditDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT ChooseDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Offers the albums a lookup found in the Choose Album dialog, modal to `owner`, the first
// selected: the one the user took, or nothing when they left it with Exit.
std::optional<std::size_t> choose_album(HWND owner, const std::vector<FoundAlbum>& albums);

// With unsaved changes, asks whether to leave and lose them: true when the user would
// rather stay in the dialog.
bool stay_for_changes();

// The working play order `templist`, shown one line per entry in the Play Order list.
void show_order(HWND dlg);
// Appends track `track` to the working play order when a slot is left.
void add_song(std::int32_t track);
// Removes entry `index` from the working play order.
void delete_song(std::int32_t index);

// The three play order buttons of the Album Information dialog.
void add_selected_songs(HWND dlg);
void remove_selected_entries(HWND dlg);
void swap_selected_entries(HWND dlg);
