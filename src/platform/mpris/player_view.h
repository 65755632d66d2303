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
    // The main window takes commands now: no album editor, dialog or message box over it.
    bool reachable = false;
    // The entry playing or paused (track 0: none): its title ("Track n" for a track without
    // one), the album's artist and title, the track's length in microseconds (0: unknown).
    std::int32_t track = 0;
    std::string title;
    std::string artist;
    std::string album;
    std::int64_t length = 0;
    bool canPlay = false;
    bool canPause = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool operator==(const PlayerView&) const = default;
};

// The length of track `track` of the disc in the drive in microseconds, 0 when unknown.
using TrackLength = std::function<std::int64_t(std::int32_t track)>;

PlayerView view_player(bool reachable, const TrackLength& trackLength);

// A person could press the main window's buttons now: it runs and no dialog of the player
// (the album editor, a message box) is over it. Asked of the window layer.
bool main_window_reachable();

enum class MediaRequest { PlayPause, Play, Pause, Stop, Next, Previous };

// The main window command that `request` becomes in the state `view` shows, or nothing when
// it has no effect there: Play only starts or resumes, Pause only pauses, Stop never opens
// the door, and nothing reaches a window that a dialog covers.
std::optional<USHORT> command_for(MediaRequest request, const PlayerView& view);
