// The media command interface: text commands to the "CDaudio" device.
#pragma once

#include "platform/mci/disc_id.h"
#include "platform/pm/pm.h"

#include <cstdint>
#include <optional>

// Notify codes in the low 16 bits of MM_MCINOTIFY's mp1 (the high 16 bits carry the user
// parameter of the command).
inline constexpr USHORT MCI_NOTIFY_SUCCESSFUL = 0x0000;
inline constexpr USHORT MCI_NOTIFY_SUPERSEDED = 0x0002;
inline constexpr USHORT MCI_NOTIFY_ABORTED = 0x0004;
inline constexpr USHORT MCI_NOTIFY_ERROR = 0x0008;

// Result codes of mciSendString; 0 when the command was carried out.
inline constexpr ULONG MCIERR_UNRECOGNIZED_COMMAND = 1;
inline constexpr ULONG MCIERR_INVALID_DEVICE_NAME = 2;
inline constexpr ULONG MCIERR_DEVICE_NOT_READY = 3;
inline constexpr ULONG MCIERR_OUTOFRANGE = 4;
inline constexpr ULONG MCIERR_ANSWER_TOO_LONG = 5; // carried out, but its answer did not fit
inline constexpr ULONG MCIERR_DRIVE_REFUSED = 6;

// Besides the transport and status commands, the device answers what a disc carries itself
// (CD-TEXT on a disc, the TITLE and PERFORMER lines of a cue sheet), as UTF-8 on one line
// (line ends and other control characters become blanks):
//   "status CDaudio text"          "TRUE" when the disc carries any text, else "FALSE"
//   "info CDaudio title"           the album's title, empty when the disc carries none
//   "info CDaudio performer"       the album's performer, empty when none
//   "info CDaudio title track N"   the title of track N, empty when none
// and the names the album services know the disc by, worked out from its table of contents:
//   "info CDaudio musicbrainz id"          the MusicBrainz disc ID
//   "info CDaudio musicbrainz toc"         the table as MusicBrainz takes it ("1 12 267257 150
//   ...") "info CDaudio musicbrainz submission"  the web page that tells MusicBrainz of the disc
//   "info CDaudio cddb id"                 the freedb/CDDB disc ID, 8 hex digits, of the
//                                          whole table (an enhanced CD's data included)
//   "info CDaudio cddb toc"                that whole table, as "musicbrainz toc" gives the
//                                          sound's
// The player asks for all of them at once, typed, with mci_disc_identity().
// Without a readable disc they fail with MCIERR_DEVICE_NOT_READY; a track the disc does not
// have gives MCIERR_OUTOFRANGE. A text longer than the answer buffer fails whole
// (MCIERR_ANSWER_TOO_LONG): ask with a buffer of TEXT_ANSWER_SIZE.
inline constexpr USHORT TEXT_ANSWER_SIZE = 4096;

// "seek CDaudio to N" moves the play in progress, playing or paused, to position N (in the
// time format, as "play ... from N"): it goes on from there to its own end, and that end is
// notified as the play's would have been. N must lie within the play's range; with no play
// in progress the command fails with MCIERR_NO_PLAY.
inline constexpr ULONG MCIERR_NO_PLAY = 7;

// A disc whose lengths are still being measured (a rip whose files do not state them) plays
// and answers its number of tracks, its texts and its position at once, but it has no identity
// yet: "status CDaudio length" and the names of the disc fail with MCIERR_NOT_MEASURED until
// the drive has measured it, which it tells as news of the disc (mci_tell_disc_news).
inline constexpr ULONG MCIERR_NOT_MEASURED = 8;

// "cue CDaudio from N [to M]" names the play most likely sent next, once the play in progress
// ends by itself (the player's next entry), in the form of "play ... from N [to M]": a drive
// reads its sound ahead while the end of the play in progress is heard, so that it follows
// without a gap wherever it lies on the disc. It changes nothing else; a stop or any other
// play forgets it, a seek within the play in progress keeps it. It fails as the play would (no
// disc, a position outside it).

// "setaudio CDaudio volume to N" sets the loudness of the sound, N thousandths of full (0 to
// 1000; outside that MCIERR_OUTOFRANGE), for the rest of the session, whatever drive is
// behind the device; "status CDaudio volume" answers it as a decimal, 1000 until it is set.
// The volume is not stored: the next run starts at the sound server's choice.
inline constexpr std::int32_t FULL_VOLUME = 1000;

// A play sent with "notify" that fails once it has started (the disc cannot be read, no sound
// can be heard) notifies MCI_NOTIFY_ERROR; "status CDaudio error" then answers why, in words
// that tell a person what to do, until the next play. Empty while the newest play has not
// failed. The answer fits a buffer of ANSWER_SIZE (128).

// The drive behind the device reads a disc in off the window thread (seconds for a drive) and
// notices a disc gone by itself: `message` with `mp1` is posted to `window` as soon as it has, so
// the window can look at the device at once rather than at its next poll. "close CDaudio" ends
// it; a null window asks for no news.
void mci_tell_disc_news(HWND window, ULONG message, MPARAM mp1);

// Carries out one command string. The answer text goes into `answer` (at most answerSize - 1
// characters and a terminating zero); a command that fails, or whose answer does not fit,
// leaves an empty answer. A "notify" command reports its completion later by posting
// MM_MCINOTIFY to `callback`.
ULONG mciSendString(const char* command, char* answer, USHORT answerSize, HWND callback,
                    USHORT user);

// The names the album services know the disc in the drive by, all at once: what the "info
// CDaudio musicbrainz ..." and "info CDaudio cddb ..." commands answer one by one, as the
// value they are worked out as. Nothing without a readable disc they can name. Traced as one
// request to the device: "mci", "identity CDaudio", the MusicBrainz ID and the CDDB ID.
std::optional<DiscIdentity> mci_disc_identity();
