// The "CDaudio" device: carries out parsed commands on the drive behind it, keeps the time
// format and the play awaited with notification, and owns the completion codes.
#pragma once

#include "platform/mci/command.h"
#include "platform/mci/disc_id.h"
#include "platform/pm/pm.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CdDrive;

inline constexpr std::string_view CDAUDIO = "CDaudio";

// A completion to post to a window as MM_MCINOTIFY.
struct Notice {
    HWND window;
    USHORT user;
    USHORT code;
};

struct Outcome {
    ULONG rc = 0;
    std::string answer;
    // Completions that this command caused, posted once the command has been answered.
    std::vector<Notice> notices;
};

Outcome cdaudio_execute(const Command& command, HWND callback, USHORT user);

// The names of the disc in the drive, as one value; nothing without a disc they can name.
std::optional<DiscIdentity> cdaudio_identity();

// Posts a completion through the window system's queue and traces it.
void cdaudio_post(const Notice& notice);

// Back to the start-up state: time format tmsf, no play awaited (one that was is forgotten
// without notification). The volume stays: it is the session's, not the drive's.
void cdaudio_reset();
// Gives a drive newly put behind the device the volume set in this session, if any.
void cdaudio_give_volume(CdDrive& drive);
// Forgets the volume set, as at start-up.
void cdaudio_forget_volume();
// The drive behind the device has news of its disc that it found by itself (CdDrive::
// on_disc_news): a disc read in, or gone. The window that asked for news (mci_tell_disc_news())
// hears it from its queue, once however many come first.
void cdaudio_disc_news();
