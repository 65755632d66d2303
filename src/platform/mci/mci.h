// The media command interface: text commands to the "CDaudio" device.
#pragma once

#include "platform/pm/pm.h"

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

// Carries out one command string. The answer text goes into `answer` (at most answerSize - 1
// characters and a terminating zero); a command that fails, or whose answer does not fit,
// leaves an empty answer. A "notify" command reports its completion later by posting
// MM_MCINOTIFY to `callback`.
ULONG mciSendString(const char* command, char* answer, USHORT answerSize, HWND callback,
                    USHORT user);
