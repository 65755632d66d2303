// The media command interface: text commands to the "CDaudio" device.
#pragma once

#include "platform/pm/pm.h"

// Notify codes in the low 16 bits of MM_MCINOTIFY's mp1.
inline constexpr USHORT MCI_NOTIFY_SUCCESSFUL = 0x0000;
inline constexpr USHORT MCI_NOTIFY_SUPERSEDED = 0x0002;
inline constexpr USHORT MCI_NOTIFY_ABORTED = 0x0004;
inline constexpr USHORT MCI_NOTIFY_ERROR = 0x0008;

// Carries out one command string. The answer text goes into `answer` (at most answerSize - 1
// characters and a terminating zero). A "notify" command reports its completion later by
// posting MM_MCINOTIFY to `callback`. Returns 0 when the command was carried out.
ULONG mciSendString(const char* command, char* answer, USHORT answerSize, HWND callback,
                    USHORT user);
