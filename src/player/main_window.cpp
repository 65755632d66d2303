#include "player/main_window.h"

#include "albumdb/albumdb.h"
#include "device/device.h"
#include "editor/editor.h"
#include "platform/mci/mci.h"
#include "player/album_lookup.h"
#include "player/popup_menu.h"
#include "player/sequencing.h"
#include "settings/settings.h"
#include "state/state.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr ULONG ICON_MAIN = 1;

// What a disc without a record was loaded with is what it carried; a disc with a record
// carried nothing that is shown.
void remember_carried_texts() {
    if (album == -1) {
        std::memcpy(carried_songs, songs, sizeof carried_songs);
        std::memcpy(carried_artist, loaded_artist, sizeof carried_artist);
        std::memcpy(carried_album, loaded_album, sizeof carried_album);
    } else {
        std::memset(carried_songs, 0, sizeof carried_songs);
        std::memset(carried_artist, 0, sizeof carried_artist);
        std::memset(carried_album, 0, sizeof carried_album);
    }
}

void initialise(HWND hwnd) {
    hmenu = WinLoadMenu(hwnd, 0, POPUP_MENU);
    mother = hwnd;
    WinSendMsg(hwnd, WM_SETICON, WinLoadPointer(HWND_DESKTOP, 0, ICON_MAIN), 0);
    minimized = false;
    clean_menu(hmenu);
    read_datafile_behind(); // the window shows without waiting for the index
    listpos = 0;
    playing = false;
    now_playing = 0;
    restore_winpos(hwnd);
    delay = false;
    send_device("open CDaudio shareable wait");
    send_device("set CDaudio time format tmsf wait");
    show_title(hwnd, PLAIN_TITLE);
    WinStartTimer(hab, hwnd, POLL_TIMER, POLL_MILLISECONDS);
    // A disc read in (or gone) is taken in at once, not at the next poll.
    mci_tell_disc_news(hwnd, WM_TIMER, MPFROMSHORT(POLL_TIMER));
}

// A new disc or an empty drive: nothing plays, the list starts again at its top, and a play
// sent through cd_play first gives the drive time to settle.
void reset_playback(HWND hwnd) {
    delay = true;
    playing = false;
    paused = false;
    listpos = 0;
    show_title(hwnd, PLAIN_TITLE);
}

// A disc without a record shows the titles it carries, which may change while it is in (a
// title fixed in the sheet of a disc image): new ones show from the next poll on, in the
// window's title too while a track plays. While the disc's titles stay as they were, nothing
// is set again.
void refresh_carried_texts(HWND hwnd) {
    char titles[MAX_SONGS][TITLE_SIZE] = {};
    char artist[TITLE_SIZE] = {};
    char album_title[TITLE_SIZE] = {};
    if (album != -1 || !cd_text(tracks, titles, artist, album_title)) {
        return;
    }
    if (std::memcmp(titles, carried_songs, sizeof titles) == 0 &&
        std::strcmp(artist, carried_artist) == 0 && std::strcmp(album_title, carried_album) == 0) {
        return;
    }
    std::memcpy(songs, titles, sizeof songs);
    std::memcpy(loaded_artist, artist, sizeof loaded_artist);
    std::memcpy(loaded_album, album_title, sizeof loaded_album);
    remember_carried_texts();
    if (playing && now_playing > 0) {
        show_song_title(hwnd, now_playing);
    }
}

// The disc in the drive has been measured (its news): it has an identity now, so its record is
// loaded and the album services asked, as for a new disc, but nothing stops. A list in
// progress goes on in its order with the record's titles, as a found album's would.
void take_measured_disc(HWND hwnd, const char (&identity)[IDENTITY_SIZE]) {
    copy_identity(last_disc, identity);
    const bool inProgress = playing || paused || listpos > 0;
    std::int32_t order[MAX_SONGS];
    std::memcpy(order, playlist, sizeof order);
    const bool carriesTitles = load_album(identity);
    if (inProgress) {
        std::memcpy(playlist, order, sizeof playlist);
        if (playing && now_playing > 0) {
            show_song_title(hwnd, now_playing);
        }
    }
    look_up_new_disc(identity, carriesTitles);
}

// Every 3 seconds, and when the drive has news: a different disc is loaded (and played when
// auto-play is on), an empty drive is forgotten, the same disc keeps everything but the titles it
// carries, and a disc measured since it came in takes its identity.
void poll_disc(HWND hwnd) {
    char identity[IDENTITY_SIZE];
    tracks = cd_string(identity);
    if (tracks != 0 && std::strcmp(identity, last_disc) == 0) {
        refresh_carried_texts(hwnd);
    } else if (tracks != 0 && measured_since(last_disc, identity, tracks)) {
        take_measured_disc(hwnd, identity);
    } else if (tracks != 0) {
        copy_identity(last_disc, identity);
        const bool carriesTitles = load_album(identity);
        look_up_new_disc(identity, carriesTitles);
        reset_playback(hwnd);
        if (auto_play) {
            send_command(hwnd, CMD_PLAY);
        }
    } else if (tracks == 0) {
        last_disc[0] = '\0';
        forget_disc_lookup();
        reset_playback(hwnd);
    }
}

// One press stops a playing disc; a press while stopped or paused opens the door, unless
// the stop came from the desktop's media controls.
void stop_command(HWND hwnd, bool mayOpenDoor) {
    show_title(hwnd, PLAIN_TITLE);
    if (!playing && mayOpenDoor) {
        send_device("set CDaudio door open");
    }
    cd_stop();
    listpos = 0;
}

// A disc named by a later start or by the desktop takes the drive's place, as a disc put into
// the drive would: the poll takes it in, and it plays from the top whatever auto-play says.
void open_disc(HWND hwnd, const char* disc) {
    send_command(hwnd, CMD_STOP_ONLY);
    cd_use_disc(disc);
    poll_disc(hwnd);
    if (!playing && tracks >= 1) {
        send_command(hwnd, CMD_PLAY);
    }
}

// An option set from outside the album editor is stored at once, as the editor's are when it
// closes.
void set_option(HWND hwnd, bool& option, bool on) {
    option = on;
    save_winpos(hwnd);
}

void album_command(HWND hwnd) {
    char identity[IDENTITY_SIZE];
    tracks = cd_string(identity);
    if (tracks < 1) {
        unable_to_process("There is no Audio CD in the drive.");
        return;
    }
    save = false;
    new_record = false;
    rc = WinDlgBox(HWND_DESKTOP, hwnd, AlbumDlgProc, 0, dialog::ALBUM, nullptr);
    if (rc == DID_ERROR) {
        DosBeep(ERROR_BEEP_HZ, ERROR_BEEP_MS);
    }
    // The editor may have stored a new album: play what is stored from now on.
    send_device("set CDaudio time format tmsf wait");
    tracks = cd_string(identity);
    if (tracks != 0) {
        load_album(identity);
    }
    if (playlist[0] < 1) {
        fill_natural_order(playlist, tracks); // an album stored with an empty order
    }
    save_winpos(hwnd);
}

// A playing track is not stopped: the player leaves, the music may go on.
void exit_command(HWND hwnd) {
    save_winpos(hwnd);
    send_device("release CDaudio wait");
    if (compaction_due()) {
        clean_datafile();
    }
    WinDismissDlg(hwnd, 0);
}

void command(HWND hwnd, USHORT id) {
    if (id == CMD_MIXER) {
        open_mixer();
        return;
    }
    if (id >= 1 && id <= LAST_ENTRY_ID) {
        jump_to_entry(hwnd, id);
        return;
    }
    switch (id) {
    case CMD_STOP: stop_command(hwnd, true); break;
    case CMD_STOP_ONLY: stop_command(hwnd, false); break;
    case CMD_PREVIOUS: previous_command(hwnd); break;
    case CMD_PLAY: play_command(hwnd); break;
    case CMD_NEXT: next_command(hwnd); break;
    case CMD_ALBUM: album_command(hwnd); break;
    case CMD_EXIT: exit_command(hwnd); break;
    case CMD_SHOW_FOUND: show_found_album(hwnd); break;
    case CMD_REPEAT_ON:
    case CMD_REPEAT_OFF: set_option(hwnd, repeat, id == CMD_REPEAT_ON); break;
    case CMD_SHUFFLE_ON:
    case CMD_SHUFFLE_OFF: set_option(hwnd, shuffle, id == CMD_SHUFFLE_ON); break;
    default: break;
    }
}

// Alt with one of six letters sends the matching command; every other key does nothing.
void alt_key(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    switch (alt_letter(mp1, mp2)) {
    case 'b': send_command(hwnd, CMD_PREVIOUS); break;
    case 'e': send_command(hwnd, CMD_ALBUM); break;
    case 'f': send_command(hwnd, CMD_NEXT); break;
    case 'p': send_command(hwnd, CMD_PLAY); break;
    case 's': send_command(hwnd, CMD_STOP); break;
    case 'x': send_command(hwnd, CMD_EXIT); break;
    default: break;
    }
}

// Minimised, the window hides its Exit button; restored, it shows it again.
void toggle_minimized(HWND hwnd) {
    WinShowWindow(WinWindowFromID(hwnd, CMD_EXIT), minimized ? TRUE : FALSE);
    minimized = !minimized;
}

} // namespace

// The window keeps polling and playing while a message box is up, so the same fault (a
// drive not ready through a storm of disc changes) would raise box upon box: a message
// already on the screen is not raised again until it is closed.
void unable_to_process(const char* text) {
    static std::vector<std::string> showing;
    if (std::find(showing.begin(), showing.end(), text) != showing.end()) {
        return;
    }
    showing.emplace_back(text);
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, "Unable to Process", 0,
                  MB_OK | MB_ICONEXCLAMATION | MB_MOVEABLE);
    showing.erase(std::find(showing.begin(), showing.end(), text));
}

bool find_disc_or_say_so(char (&identity)[IDENTITY_SIZE]) {
    tracks = cd_string(identity);
    if (tracks < 1) {
        unable_to_process("No Audio CD Found");
        clear_songlist();
        return false;
    }
    return true;
}

// A disc still measured has no record yet: it shows what it carries, in its natural order.
bool load_album(const char* identity) {
    album = identity_known(identity) ? check_database(identity) : -1;
    loaded_artist[0] = '\0';
    loaded_album[0] = '\0';
    const bool carried =
        get_album(album, DiscInDrive{tracks, identity}, loaded_artist, loaded_album);
    remember_carried_texts();
    return carried;
}

MRESULT MainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: initialise(hwnd); return 0;
    case WM_TIMER: poll_disc(hwnd); return 0;
    case WM_COMMAND: command(hwnd, SHORT1FROMMP(mp1)); return 0;
    case WM_CHAR: alt_key(hwnd, mp1, mp2); return 0;
    case WM_MINMAXFRAME: toggle_minimized(hwnd); return 0;
    case WM_CLOSE: exit_command(hwnd); return 0;
    case WM_BUTTON2DOWN: popup_menu(hwnd, mp1); return 0;
    case MM_MCINOTIFY: end_of_track(hwnd, mp1); return 0;
    case WM_OPEN_DISC: open_disc(hwnd, PVOIDFROMMP<const char>(mp1)); return 0;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}
