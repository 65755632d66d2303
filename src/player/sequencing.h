// Play sequencing: the Play, Previous and Next commands and the end of a track, walking the
// play list one track at a time.
#pragma once

#include "platform/pm/pm.h"

#include <cstdint>

void play_command(HWND hwnd);
void previous_command(HWND hwnd);
void next_command(HWND hwnd);
// The device's completion of a play command (MM_MCINOTIFY): a play that ran to its end moves
// the list on; one that failed stops the player, which says why.
void end_of_track(HWND hwnd, MPARAM mp1);
// Shows the title of `track` as the window's title; a track without a title leaves it as it is.
void show_song_title(HWND hwnd, std::int32_t track);
// Shuffles the entries of the play list before its end mark.
void shuffle_playlist();
