// What the desktop's media controls see of the player, and which of the main window's
// commands their requests become. Read from the player state alone, with no bus, so that it
// can be tried without one.
#pragma once

#include "platform/pm/pm.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

enum class PlaybackStatus { Playing, Paused, Stopped };

struct PlayerView {
    PlaybackStatus status = PlaybackStatus::Stopped;
    // The entry playing or paused (track 0: none): its title as the main window shows it
    // ("Track n" while the window shows no song's title), the album's artist and title, the
    // track's length in microseconds (0: unknown).
    std::int32_t track = 0;
    std::string title;
    std::string artist;
    std::string album;
    std::int64_t length = 0;
    bool canPlay = false;
    bool canPause = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canSeek = false;
    // The options the desktop may see and set: repeat the list, shuffle it.
    bool repeat = false;
    bool shuffle = false;
    bool operator==(const PlayerView&) const = default;
};

// The length of track `track` of the disc in the drive in microseconds, 0 when unknown.
using TrackLength = std::function<std::int64_t(std::int32_t track)>;

// While a dialog `held` the player (see below), no control acts: Play, Pause, Next,
// Previous and Seek are all off, as the main window's buttons take no press.
PlayerView view_player(const TrackLength& trackLength, bool held);

// A person could press the main window's buttons now: it runs and no dialog of the player
// (the album editor, a message box) is over it. Asked of the window layer; when false, a
// dialog holds the player.
bool main_window_reachable();

enum class MediaRequest { PlayPause, Play, Pause, Stop, Next, Previous };

// The main window command that `request` becomes in the state `view` shows, or nothing when
// it has no effect there: Play only starts or resumes, Pause only pauses, Stop never opens
// the door. Asked when the request is carried out; a request that finds the player held
// is refused before.
std::optional<USHORT> command_for(MediaRequest request, const PlayerView& view);
