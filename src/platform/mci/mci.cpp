/*
 * Carries a command text to the device and its answer back to the caller. run() checks the device
 * name, lets the drive refuse the text, parses it and has cdaudio_execute() act on it; the first
 * check that fails sets the result code. mciSendString() then fits the answer to the buffer,
 * traces the exchange and posts the notices.
 */
#include "platform/mci/mci.h"

#include "platform/mci/cdaudio.h"
#include "platform/mci/command.h"
#include "platform/mci/drive_choice.h"
#include "platform/trace.h"

#include <cstring>
#include <string_view>

namespace {

// Routes a command text to its device: "CDaudio" is the only one.
Outcome run(std::string_view text, HWND callback, USHORT user) {
    const std::string_view device = command_device(text);
    if (device.empty()) {
        return Outcome{MCIERR_UNRECOGNIZED_COMMAND, {}, {}};
    }
    if (!same_name(device, CDAUDIO)) {
        return Outcome{MCIERR_INVALID_DEVICE_NAME, {}, {}};
    }
    // The drive sees the raw text before it is parsed, so its refusal wins over a syntax error.
    if (!cdaudio_drive().accept_command(text)) {
        return Outcome{MCIERR_DRIVE_REFUSED, {}, {}};
    }
    const std::optional<Command> command = parse_command(text);
    if (!command) {
        return Outcome{MCIERR_UNRECOGNIZED_COMMAND, {}, {}};
    }
    return cdaudio_execute(*command, callback, user);
}

} // namespace

std::optional<DiscIdentity> mci_disc_identity() {
    std::optional<DiscIdentity> ids = cdaudio_identity();
    trace_event("mci", {"identity CDaudio", ids ? ids->musicbrainz + " " + ids->cddb : ""});
    return ids;
}

ULONG mciSendString(const char* command, char* answer, USHORT answerSize, HWND callback,
                    USHORT user) {
    const std::string_view text = command == nullptr ? std::string_view{} : command;
    Outcome outcome = run(text, callback, user);
    // An answer is given whole or not at all: a cut one ("1" of "12") would mislead.
    const std::size_t room = answer == nullptr || answerSize == 0 ? 0 : answerSize - 1u;
    // With answerSize 3, room is 2: "12" fits, "123" does not. Without a buffer only an empty
    // answer passes.
    if (outcome.answer.size() > room) {
        outcome.rc = MCIERR_ANSWER_TOO_LONG;
        outcome.answer.clear();
    }
    if (answer != nullptr && answerSize > 0) {
        std::memcpy(answer, outcome.answer.data(), outcome.answer.size());
        answer[outcome.answer.size()] = '\0';
    }
    trace_event("mci", {text, outcome.answer});
    // Posted even when the answer did not fit, since the command has already been executed.
    for (const Notice& notice : outcome.notices) {
        cdaudio_post(notice);
    }
    return outcome.rc;
}
