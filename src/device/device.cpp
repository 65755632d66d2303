#include "device/device.h"

#include "common/text.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/mci.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace {

// The wait before a play when a new disc (or an empty drive) has just been seen.
constexpr ULONG DELAY_MILLISECONDS = 2000;

// Asks for one of the disc's texts and copies it into `to`, cut to fit without splitting a
// UTF-8 sequence; empty when the disc has none or the device gives none.
void query_text(const char* command, char (&to)[TITLE_SIZE]) {
    char answer[TEXT_ANSWER_SIZE] = "";
    if (mciSendString(command, answer, sizeof answer, NULLHANDLE, 0) != 0) {
        answer[0] = '\0';
    }
    answer[sizeof answer - 1] = '\0';
    const std::size_t length = common::utf8_fit(answer, TITLE_SIZE - 1);
    std::memcpy(to, answer, length);
    to[length] = '\0';
}

} // namespace

void send_device(const char* command, HWND notify) {
    char answer[ANSWER_SIZE];
    mciSendString(command, answer, sizeof answer, notify, 0);
}

void query_device(const char* command, char (&answer)[ANSWER_SIZE]) {
    answer[0] = '\0';
    mciSendString(command, answer, sizeof answer, NULLHANDLE, 0);
    answer[ANSWER_SIZE - 1] = '\0';
}

void cd_play(std::int32_t first, std::int32_t end, HWND notify) {
    if (delay) {
        DosSleep(DELAY_MILLISECONDS);
    }
    delay = false;
    char command[ANSWER_SIZE];
    std::snprintf(command, sizeof command, "play CDaudio from %d to %d notify", first, end);
    send_device(command, notify);
    paused = false;
    playing = true;
}

void cd_cue(std::int32_t track) {
    char command[ANSWER_SIZE];
    if (track == tracks) {
        std::snprintf(command, sizeof command, "cue CDaudio from %d wait", track);
    } else {
        std::snprintf(command, sizeof command, "cue CDaudio from %d to %d wait", track, track + 1);
    }
    send_device(command);
}

void cd_stop() {
    playing = false;
    paused = false;
    now_playing = 0;
    send_device("stop CDaudio wait");
}

void cd_use_disc(const char* disc) {
    mci_use_drive(drive_from_environment(disc));
}

void cd_pause() {
    playing = false;
    paused = true;
    send_device("pause CDaudio wait");
}

void cd_resume() {
    playing = true;
    paused = false;
    send_device("resume CDaudio wait");
}

void cd_failure(char (&reason)[ANSWER_SIZE]) {
    query_device("status CDaudio error wait", reason);
}

namespace {

// Where the number of tracks that begins `identity` ends.
const char* after_count(const char* identity) {
    while (*identity >= '0' && *identity <= '9') {
        ++identity;
    }
    return identity;
}

} // namespace

bool identity_known(const char* identity) {
    const char* length = after_count(identity);
    return length != identity && *length != '\n' && *length != '\0';
}

bool measured_since(const char* before, const char* now, std::int32_t count) {
    return identity_known(now) && before == std::to_string(count) + "\n";
}

// The identity is the two answers side by side and a newline. One that would not fit whole
// is refused (count 0, identity "\n") rather than cut: a cut identity could make two
// different discs equal, and a refused one is simply no disc to the callers.
std::int32_t cd_string(char (&identity)[IDENTITY_SIZE]) {
    char answer[ANSWER_SIZE];
    query_device("set CDaudio time format tmsf wait", answer);
    query_device("status CDaudio number of tracks wait", answer);
    std::int32_t count = common::leading_number(answer).value;
    const std::size_t countLength = std::strlen(answer);
    std::memcpy(identity, answer, countLength);

    query_device("status CDaudio length wait", answer);
    const std::size_t lengthLength = std::strlen(answer);
    if (countLength + lengthLength + 1 < IDENTITY_SIZE) {
        std::memcpy(identity + countLength, answer, lengthLength);
        std::strcpy(identity + countLength + lengthLength, "\n");
    } else {
        count = 0;
        std::strcpy(identity, "\n");
    }
    return count;
}

bool cd_text(std::int32_t count, char (&titles)[MAX_SONGS][TITLE_SIZE], char (&artist)[TITLE_SIZE],
             char (&album_title)[TITLE_SIZE]) {
    char answer[ANSWER_SIZE];
    query_device("status CDaudio text wait", answer);
    if (std::strcmp(answer, "TRUE") != 0) {
        return false;
    }
    query_text("info CDaudio performer wait", artist);
    query_text("info CDaudio title wait", album_title);
    const std::int32_t n = count < 0 ? 0 : (count > MAX_SONGS - 1 ? MAX_SONGS - 1 : count);
    for (std::int32_t track = 1; track <= n; ++track) {
        char command[ANSWER_SIZE];
        std::snprintf(command, sizeof command, "info CDaudio title track %d wait", track);
        query_text(command, titles[track - 1]);
    }
    return true;
}

bool cd_disc_identity(DiscIdentity& identity) {
    std::optional<DiscIdentity> asked = mci_disc_identity();
    if (!asked) {
        return false;
    }
    identity = std::move(*asked);
    return true;
}
