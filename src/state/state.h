// The player's state: module-level variables shared by every dialog procedure and function,
// all on the program's one thread. Each starts at zero (empty text, null handle) unless
// reset_player_state() gives it another value.
#pragma once

#include "platform/lookup/found_album.h"
#include "platform/pm/pm.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

inline constexpr int MAX_SONGS = 100;     // entries of the song table and the play lists
inline constexpr int TITLE_SIZE = 128;    // a title: 127 characters and a terminating zero
inline constexpr int ANSWER_SIZE = 128;   // device answers and the buffers built from them
inline constexpr int IDENTITY_SIZE = 128; // a disc identity, as long as any the device gives
inline constexpr int MIXER_SIZE = 256;    // the mixer path: 254 characters and a zero
inline constexpr int MENU_RECORDS = MAX_SONGS + 2; // entries, separator and "Open Mixer"
inline constexpr ULONG POLL_TIMER = 2000;
inline constexpr ULONG POLL_MILLISECONDS = 3000;
inline constexpr char DEFAULT_MIXER[] = "Mixa.Exe";

// Window-system handles.
inline HAB hab = 0;
inline HWND mother = NULLHANDLE; // the main window
inline HWND hmenu = NULLHANDLE;  // the track pop-up menu
inline LONG screenx = 0;
inline LONG screeny = 0;
inline ULONG rc = 0; // result of the last nested dialog run

// Disc and album data.
inline char songs[MAX_SONGS][TITLE_SIZE] = {};
// Track numbers in playing order; the first entry below 1 ends the list, and a list of 100
// entries has none, so every reader stops at the 100th entry.
inline std::int32_t playlist[MAX_SONGS] = {};
inline std::int32_t listpos = 0;
// The play-list entry at `index`; 0 (an end mark) outside the list's 100 slots.
inline std::int32_t entry_at(std::int32_t index) {
    return index >= 0 && index < MAX_SONGS ? playlist[index] : 0;
}
inline std::int32_t tracks = 0;
inline std::int32_t album = 0;
// The artist and album title that came with the songs: the record's, or for a disc without
// one the texts the disc carries. Shown to the desktop's media controls, not in the window.
inline char loaded_artist[TITLE_SIZE] = {};
inline char loaded_album[TITLE_SIZE] = {};
// The titles, artist and album title that the disc without a record carried when it was last
// looked at: when they change on the disc (its image's sheet edited), the new ones are shown.
inline char carried_songs[MAX_SONGS][TITLE_SIZE] = {};
inline char carried_artist[TITLE_SIZE] = {};
inline char carried_album[TITLE_SIZE] = {};
inline char last_disc[IDENTITY_SIZE] = {};
inline std::int8_t now_playing = 0;
inline char title_save[TITLE_SIZE] = {};
// The song title that the main window's title bar shows (UTF-8), or showed before a pause
// put "Paused..." there; empty while it shows the program's name. Set with show_title().
inline std::string shown_title;

// Playback flags.
inline bool playing = false;
inline bool paused = false;
inline bool delay = false;

// Options, kept in the settings file.
inline bool auto_play = false;
inline bool repeat = false;
inline bool shuffle = false;
inline bool autoeject = false;

// Album database: the open data file and its index. `records` holds the offset just after
// each record mark "#", in file order; it grows past 1000 entries when a file needs it.
inline std::FILE* datafile = nullptr;
inline std::vector<long> records;
inline std::int32_t total_records = 0;
inline std::int32_t deleted = 0;

// Album editor, meaningful while it is open.
inline std::int32_t templist[MAX_SONGS] = {};
inline std::int32_t current = 0;
inline bool new_record = false;
inline bool save = false;
inline bool change_care = false;
// The dialog shows the texts the disc carries, not stored yet: OK stores them even when
// nothing was typed (`save` stays 0 until the user changes something).
inline bool filled_from_disc = false;
// The titles being edited: the editor's own copy, so that the player reloading the song
// table underneath (a new disc, a repeat from the top) cannot take typed titles away.
inline char tempsongs[MAX_SONGS][TITLE_SIZE] = {};
// The disc the editor was opened for: it saves for that disc only.
inline char editing_identity[IDENTITY_SIZE] = {};

// Albums a lookup found for the disc `found_identity`, which has no record and carries no
// text of its own: shown as a disc's own texts are (the first of them), stored only by the
// album editor's OK. `pending_lookup` is the serial number of the lookup whose answer the
// player waits for, 0 for none.
inline char found_identity[IDENTITY_SIZE] = {};
inline std::vector<FoundAlbum> found_albums;
inline std::uint64_t pending_lookup = 0;

// Other.
inline MENUITEM mitems[MENU_RECORDS] = {};
inline bool minimized = false;
inline char mixer[MIXER_SIZE] = {};

// The title of track `track` (1-based) in a table of titles, empty when it has none or lies
// outside the table.
inline const char* title_in(const char (&table)[MAX_SONGS][TITLE_SIZE], std::int32_t track) {
    return track >= 1 && track <= MAX_SONGS ? table[track - 1] : "";
}
inline const char* song_title(std::int32_t track) {
    return title_in(songs, track);
}

// The album a lookup found for the disc with this identity, or null.
inline const FoundAlbum* found_album_for(const char* identity) {
    if (found_albums.empty() || identity == nullptr || std::strcmp(found_identity, identity) != 0) {
        return nullptr;
    }
    return &found_albums.front();
}

// Cuts a text at its first newline.
inline void strip(char* text) {
    if (text == nullptr) {
        return;
    }
    if (char* newline = std::strchr(text, '\n')) {
        *newline = '\0';
    }
}

// Fills a play list with the natural order of a disc of `count` tracks, 1 to n, and the
// end mark -1; a disc has at most 99 tracks, so the end mark always fits.
inline void fill_natural_order(std::int32_t (&list)[MAX_SONGS], std::int32_t count) {
    const std::int32_t n = count < 0 ? 0 : (count > MAX_SONGS - 1 ? MAX_SONGS - 1 : count);
    for (std::int32_t i = 0; i < n; ++i) {
        list[i] = i + 1;
    }
    list[n] = -1;
}

// Copies a disc identity; both buffers hold any identity the device gives, so none is cut.
inline void copy_identity(char (&to)[IDENTITY_SIZE], const char (&from)[IDENTITY_SIZE]) {
    std::memcpy(to, from, IDENTITY_SIZE);
    to[IDENTITY_SIZE - 1] = '\0';
}

// Puts every variable back to its value at program start. The data file, if open, is left
// to its owner: only the handle is forgotten.
inline void reset_player_state() {
    hab = 0;
    mother = hmenu = NULLHANDLE;
    screenx = screeny = 0;
    rc = 0;
    std::memset(songs, 0, sizeof songs);
    std::memset(playlist, 0, sizeof playlist);
    listpos = tracks = album = 0;
    std::memset(loaded_artist, 0, sizeof loaded_artist);
    std::memset(loaded_album, 0, sizeof loaded_album);
    std::memset(carried_songs, 0, sizeof carried_songs);
    std::memset(carried_artist, 0, sizeof carried_artist);
    std::memset(carried_album, 0, sizeof carried_album);
    std::memset(last_disc, 0, sizeof last_disc);
    now_playing = 0;
    std::memset(title_save, 0, sizeof title_save);
    shown_title.clear();
    playing = paused = delay = false;
    auto_play = repeat = shuffle = autoeject = false;
    datafile = nullptr;
    records.clear();
    total_records = deleted = 0;
    std::memset(templist, 0, sizeof templist);
    current = 0;
    new_record = save = change_care = filled_from_disc = false;
    std::memset(tempsongs, 0, sizeof tempsongs);
    std::memset(editing_identity, 0, sizeof editing_identity);
    std::memset(found_identity, 0, sizeof found_identity);
    found_albums.clear();
    pending_lookup = 0;
    for (MENUITEM& item : mitems) {
        item = MENUITEM{};
    }
    minimized = false;
    std::memset(mixer, 0, sizeof mixer);
}
