#include "platform/mpris/player_view.h"

#include "platform/pm/watch.h"
#include "state/commands.h"
#include "state/state.h"

#include <cstring>

namespace {

// A text of the player state, up to its terminating zero or the end of its buffer.
std::string text_of(const char (&buffer)[TITLE_SIZE]) {
    return std::string(buffer, strnlen(buffer, TITLE_SIZE));
}

} // namespace

PlayerView view_player(const TrackLength& trackLength, bool held) {
    PlayerView view;
    view.status = playing  ? PlaybackStatus::Playing
                  : paused ? PlaybackStatus::Paused
                           : PlaybackStatus::Stopped;
    if (view.status != PlaybackStatus::Stopped && now_playing >= 1 && now_playing <= MAX_SONGS) {
        view.track = now_playing;
        view.title = shown_title.empty() ? "Track " + std::to_string(view.track) : shown_title;
        view.artist = text_of(loaded_artist);
        view.album = text_of(loaded_album);
        view.length = trackLength ? trackLength(view.track) : 0;
    }
    // The same tests as the commands make: Next acts when an entry follows the position,
    // Previous when the position is past the first entry. None acts while a dialog holds
    // the player.
    const bool disc = tracks >= 1 && !held;
    view.canPlay = disc;
    view.canPause = disc;
    view.canGoNext = disc && entry_at(listpos + 1) >= 1;
    view.canGoPrevious = disc && listpos > 0;
    view.canSeek = disc && view.track >= 1;
    view.repeat = repeat;
    view.shuffle = shuffle;
    return view;
}

// The desktop's requests act only when a person could press the buttons, so that they never
// run inside a dialog that is working on the song table.
bool main_window_reachable() {
    return pm::takes_input(mother);
}

std::optional<USHORT> command_for(MediaRequest request, const PlayerView& view) {
    switch (request) {
    case MediaRequest::PlayPause:
        if (view.canPlay) {
            return CMD_PLAY;
        }
        break;
    case MediaRequest::Play:
        if (view.canPlay && view.status != PlaybackStatus::Playing) {
            return CMD_PLAY;
        }
        break;
    case MediaRequest::Pause:
        if (view.canPause && view.status == PlaybackStatus::Playing) {
            return CMD_PLAY;
        }
        break;
    case MediaRequest::Stop: return CMD_STOP_ONLY;
    case MediaRequest::Next:
        if (view.canGoNext) {
            return CMD_NEXT;
        }
        break;
    case MediaRequest::Previous:
        if (view.canGoPrevious) {
            return CMD_PREVIOUS;
        }
        break;
    }
    return std::nullopt;
}
