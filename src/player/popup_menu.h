// The pop-up track menu: the play list with its titles, the track playing marked with "@",
// and "Open Mixer".
#pragma once

#include "platform/pm/pm.h"

#include <cstdint>

inline constexpr ULONG POPUP_MENU = 10;
// The id of "Open Mixer": one that no track entry and no transport command uses, so that a
// disc of any length keeps all its commands.
inline constexpr USHORT CMD_MIXER = 190;
// Item ids of the play-list entries run from 1 to 99.
inline constexpr USHORT LAST_ENTRY_ID = 99;

void clean_menu(HWND menu);
void make_menu(std::int32_t count, HWND menu);
// Right button pressed at mp1 (window coordinates): rebuild and pop up the menu.
void popup_menu(HWND hwnd, MPARAM mp1);
// A menu entry chosen: jump to play-list entry id - 1 and play it.
void jump_to_entry(HWND hwnd, USHORT id);
// "Open Mixer": starts the mixer command in the background, or says why it cannot.
void open_mixer();
