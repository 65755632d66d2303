#include "player/sequencing.h"

#include "albumdb/albumdb.h"
#include "device/device.h"
#include "platform/mci/mci.h"
#include "platform/pm/stored_text.h"
#include "player/main_window.h"
#include "state/commands.h"
#include "state/state.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <utility>

namespace {

// The entry at `index` is the last when the entry after it ends the list.
bool is_last(std::int32_t index) {
    return entry_at(index + 1) < 1;
}

// Plays track p to the start of the next one, or to the end of the disc: the disc's last
// track has no track after it to stop at.
void format_play(char (&command)[ANSWER_SIZE], std::int32_t p, bool to_end) {
    if (to_end) {
        std::snprintf(command, sizeof command, "play CDaudio from %d notify", p);
    } else {
        std::snprintf(command, sizeof command, "play CDaudio from %d to %d notify", p, p + 1);
    }
}

void start_playing(std::int32_t track) {
    playing = true;
    now_playing = static_cast<std::int8_t>(track);
}

// The track that the end of the entry at `index` will play, as end_of_track moves on: the
// next entry, or under repeat the first (unless a new shuffle decides it); 0 when none.
std::int32_t track_after(std::int32_t index) {
    if (!is_last(index)) {
        return entry_at(index + 1);
    }
    if (autoeject || !repeat || shuffle) {
        return 0;
    }
    return playlist[0];
}

// The device hears which track comes after the one just sent, so that a drive can read it
// ahead: a play list that jumps across the disc then follows on without a gap.
void cue_next_track() {
    const std::int32_t next = track_after(listpos);
    if (next >= 1) {
        cd_cue(next);
    }
}

// Position 0, nothing playing or paused: reload the stored album (shuffled when asked for)
// and play its first entry at once. The disc is the one Play has just asked for: the device
// is not asked again.
void start_from_top(HWND hwnd, const char (&identity)[IDENTITY_SIZE]) {
    send_device("open CDaudio shareable wait");
    send_device("set CDaudio time format tmsf wait");
    copy_identity(last_disc, identity);
    listpos = 0;
    load_album(identity);
    if (shuffle) {
        shuffle_playlist();
    }
    const std::int32_t p = playlist[0];
    if (p < 1) {
        return;
    }
    char command[ANSWER_SIZE];
    format_play(command, p, p >= tracks);
    delay = false;
    start_playing(p);
    send_device(command, hwnd);
    cue_next_track();
    show_song_title(hwnd, p);
}

// Position above 0: play the entry there, on the disc of `tracks` tracks that Play has just
// asked for. Only a track that is neither the list's last nor
// the disc's last goes through cd_play, which waits for a drive that has just found a disc.
void continue_at_position(HWND hwnd) {
    const std::int32_t p = entry_at(listpos);
    if (p < 1) {
        return;
    }
    start_playing(p);
    if (is_last(listpos) || p == tracks) {
        char command[ANSWER_SIZE];
        format_play(command, p, p == tracks);
        send_device(command, hwnd);
    } else {
        cd_play(p, p + 1, hwnd);
    }
    cue_next_track();
    show_song_title(hwnd, p);
}

// A play that failed after it had started (no sound server, a disc that cannot be read)
// is over: the player stops, shows nothing as playing and says why, once for this play. The
// position stays, so the next Play tries the same entry again.
void play_failed(HWND hwnd) {
    cd_stop();
    show_title(hwnd, PLAIN_TITLE);
    char reason[ANSWER_SIZE];
    cd_failure(reason);
    unable_to_process(reason[0] != '\0' ? reason : "The disc could not be played.");
}

std::mt19937& random_engine() {
    // Seeded once, from the processor time used so far: reseeding at every shuffle could
    // repeat an order when two shuffles fall within one tick of the clock.
    static std::mt19937 engine(static_cast<std::mt19937::result_type>(std::clock() + 5));
    return engine;
}

// A whole number from 0 to 32767.
int next_random() {
    return static_cast<int>(random_engine()() & 0x7FFF);
}

int random_index(std::int32_t n) {
    const int index = static_cast<int>(n * (next_random() / 32767.0));
    return index == n ? n - 1 : index;
}

} // namespace

void show_song_title(HWND hwnd, std::int32_t track) {
    const char* title = song_title(track);
    if (title[0] != '\0') {
        show_title(hwnd, shown_text(title).c_str());
    }
}

// The disc is asked for once, here: what follows plays the disc found.
void play_command(HWND hwnd) {
    char answer[ANSWER_SIZE];
    query_device("status cdaudio ready", answer);
    if (std::strcmp(answer, "TRUE") != 0) {
        unable_to_process("CDAudio Device Not Ready");
        return;
    }
    char identity[IDENTITY_SIZE];
    tracks = cd_string(identity);
    if (tracks < 1) {
        return;
    }
    if (playing) {
        cd_pause();
        WinQueryWindowText(hwnd, TITLE_SIZE, title_save);
        WinSetWindowText(hwnd, "Paused...");
    } else if (paused) {
        cd_resume();
        show_title(hwnd, title_save);
    } else if (listpos == 0) {
        start_from_top(hwnd, identity);
    } else {
        continue_at_position(hwnd);
    }
}

void previous_command(HWND hwnd) {
    if (listpos > 0) {
        cd_stop();
        --listpos;
        send_command(hwnd, CMD_PLAY);
    }
}

void next_command(HWND hwnd) {
    if (entry_at(listpos + 1) >= 1) {
        cd_stop();
        ++listpos;
        send_command(hwnd, CMD_PLAY);
    }
}

// Only a play that ran to its end moves the list on: a stopped, replaced or failed play
// leaves it where it is.
void end_of_track(HWND hwnd, MPARAM mp1) {
    const USHORT code = SHORT1FROMMP(mp1);
    if (code == MCI_NOTIFY_ERROR) {
        play_failed(hwnd);
        return;
    }
    if (code != MCI_NOTIFY_SUCCESSFUL) {
        return;
    }
    cd_stop();
    if (autoeject && is_last(listpos)) {
        send_device("set CDaudio door open");
    } else if (repeat && is_last(listpos)) {
        listpos = 0;
        send_command(hwnd, CMD_PLAY);
    } else if (entry_at(listpos) >= 1) {
        ++listpos;
        send_command(hwnd, CMD_PLAY);
    }
}

void shuffle_playlist() {
    std::int32_t n = 0;
    while (n < MAX_SONGS && playlist[n] >= 1) {
        ++n;
    }
    if (n < 2) {
        return;
    }
    for (std::int32_t i = 0; i < 100 * n; ++i) {
        const int a = random_index(n);
        const int b = random_index(n);
        std::swap(playlist[a], playlist[b]);
    }
}
