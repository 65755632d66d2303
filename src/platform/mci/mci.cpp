#include "platform/mci/mci.h"

// No device yet: every command is refused with an empty answer.
ULONG mciSendString(const char* /*command*/, char* answer, USHORT answerSize, HWND /*callback*/,
                    USHORT /*user*/) {
    if (answer != nullptr && answerSize > 0) {
        answer[0] = '\0';
    }
    return 1;
}
