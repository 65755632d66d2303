// The CD device commands and the disc identity: the thin layer through which the player
// drives the drive, keeping the playback flags in step with every command.
#pragma once

#include "platform/mci/disc_id.h"
#include "platform/pm/pm.h"
#include "state/state.h"

#include <cstdint>

// Sends a device command whose answer is not needed; a play names the window to notify.
void send_device(const char* command, HWND notify = NULLHANDLE);
// Sends a status query; `answer` always holds a terminated text afterwards, empty when the
// query failed.
void query_device(const char* command, char (&answer)[ANSWER_SIZE]);

// Plays from track `first` up to the start of track `end`, notifying `notify` when done.
// Waits 2 seconds first when `delay` is set, and clears it.
void cd_play(std::int32_t first, std::int32_t end, HWND notify);
void cd_stop();
// Tells the device which track the player will play next, once the one playing ends by
// itself, so that a drive can read it ahead while the end of this one is heard: "cue CDaudio
// from %d to %d wait" with the track and the one after it, or "cue CDaudio from %d wait" for
// the disc's last track (`tracks`), as its play will be sent.
void cd_cue(std::int32_t track);
// Puts the disc that `disc` names (SPINDLE_CDAUDIO's forms: a drive, an image, sim:FILE)
// behind the device in place of the drive it had, as if the device had just started.
void cd_use_disc(const char* disc);
void cd_pause();
void cd_resume();

// Why the newest play failed once it had started (its completion said so), in words that
// tell a person what to do; empty when the device gives no reason.
void cd_failure(char (&reason)[ANSWER_SIZE]);

// Fills `identity` with the disc identity (number-of-tracks answer, length answer, one
// newline) and returns the number of tracks, 0 when there is no audio disc.
std::int32_t cd_string(char (&identity)[IDENTITY_SIZE]);

// A disc whose lengths the drive is still measuring (a rip whose files do not state theirs)
// answers its number of tracks but no length: its identity is the count alone, which names no
// album. True when `identity` names one: a count and a length.
bool identity_known(const char* identity);
// True when `now`, the identity of a disc of `count` tracks, is that of the disc that `before`
// was the count-alone identity of, measured since: the same number of tracks, now with a length.
bool measured_since(const char* before, const char* now, std::int32_t count);

// The texts the disc in the drive carries itself (CD-TEXT, a cue sheet's TITLE and PERFORMER
// lines): its performer into `artist`, its title into `album_title` and the titles of
// tracks 1 to `count` into `titles` (the song table, or the editor's copy of it), each cut
// to fit its buffer (never inside a character). What the disc does not carry comes back
// empty. False when it carries nothing, and then nothing is changed.
bool cd_text(std::int32_t count, char (&titles)[MAX_SONGS][TITLE_SIZE], char (&artist)[TITLE_SIZE],
             char (&album_title)[TITLE_SIZE]);

// The names the album services know the disc in the drive by, asked of the device once.
// False when there is no disc or the drive cannot name it; `identity` is then left as it was.
bool cd_disc_identity(DiscIdentity& identity);
