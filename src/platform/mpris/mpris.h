// The player on the desktop's session bus as an MPRIS 2 media player, so that media keys,
// sound menus and desktop widgets see what plays and can control it. Their requests become
// the main window's own commands; what they see is read from the player state.
#pragma once

#include <string>

// Offers the player on the session bus once the window system has started and the main
// window runs, under org.mpris.MediaPlayer2.spindle (a second player running at the same
// time takes org.mpris.MediaPlayer2.spindle.instance<pid>). Without a session bus nothing is
// offered and the player runs as before.
void mpris_enable();

// One player per session. True when a player already runs on the session bus and has taken
// `disc` (empty: none; it then only raises its window): this start is to end. False when
// there is no bus or no player on it, or the one there did not answer.
bool mpris_hand_over(const std::string& disc);
