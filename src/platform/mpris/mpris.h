// The player on the desktop's session bus as an MPRIS 2 media player, so that media keys,
// sound menus and desktop widgets see what plays and can control it. Their requests become
// the main window's own commands; what they see is read from the player state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// One player per session, decided before any window: the start that takes the bus name
// org.mpris.MediaPlayer2.spindle (never queueing for it) is the player, and offers itself on
// the bus from the moment the application runs; a start that finds the name taken hands
// `disc` (empty: none; the player then only raises its window) to the player that has it.
// Without a session bus the player runs as before, offered to no one.
enum class MprisStart {
    Player,     // this start is the player
    HandedOver, // the player that runs took the disc: this start is to end
};
// Asks the bus on a thread of its own, so that the application object and the window system's
// connection are made meanwhile. From the window thread, before the application object. A
// player that does not answer the hand-over (hung, or ending) leaves this start to play by
// itself, under the name if it has come free, else under
// org.mpris.MediaPlayer2.spindle.instance<pid>.
void mpris_ask(const std::string& disc);
// Waits for the answer to mpris_ask() (later calls give it again): from the window thread,
// before any window. The player's service then follows the player from the application's
// event loop.
MprisStart mpris_answer();

// The disc a URI names, as the drive names it: a cdda:// address (as the desktop's autorun gives
// it, cdda://sr0 or cdda:///dev/sr0) the device path, a file:// URI the file (a disc image or
// cue sheet). Nothing for any other URI.
std::optional<std::string> disc_from_uri(std::string_view uri);
