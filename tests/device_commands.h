// Sending a command to the media device from a test, and reading its answer.
#pragma once

#include "platform/mci/mci.h"

#include <ostream>
#include <string>

namespace support {

// What the device answered to a command: its error code and the text it wrote.
struct Reply {
    ULONG rc;
    std::string answer;
    bool operator==(const Reply&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Reply& reply) {
    return out << reply.rc << " \"" << reply.answer << '"';
}

// Sends `command` with an answer buffer of `answerSize` characters, by default room for the
// longest text the device answers. The buffer is filled with junk beforehand, so that an
// answer left unwritten shows.
inline Reply send_command(const std::string& command, HWND window = NULLHANDLE, USHORT user = 0,
                          USHORT answerSize = TEXT_ANSWER_SIZE) {
    std::string answer(answerSize, '?');
    if (!answer.empty()) {
        answer.back() = '\0';
    }
    const ULONG rc = mciSendString(command.c_str(), answer.data(), answerSize, window, user);
    return {rc, answer.c_str()};
}

} // namespace support
