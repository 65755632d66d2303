#include "albumdb/albumdb.h"
#include "device/device.h"
#include "editor/editor.h"
#include "platform/lookup/lookup.h"
#include "platform/pm/stored_text.h"
#include "resources/ids.h"
#include "settings/dialogs.h"
#include "settings/settings.h"
#include "state/commands.h"
#include "state/state.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr SHORT TEXT_LIMIT = 100;
constexpr ULONG QUESTION = MB_YESNO | MB_ICONQUESTION | MB_MOVEABLE;
constexpr ULONG NOTICE = MB_OK | MB_ICONEXCLAMATION | MB_MOVEABLE;
constexpr char NOT_SAVED[] = "The album could not be written to spindle.dat (the disk may be "
                             "full, or another Spindle player is using the file).\n"
                             "Nothing was saved.";
constexpr char NOT_DELETED[] = "The album could not be deleted from spindle.dat (another "
                               "Spindle player may be using the file).";

// What the last lookup put into the dialog's fields: a field that still holds it is no text
// of the user's, and a later lookup may replace it. A field the user typed, or the stored
// album's text, is never replaced.
struct LookupFill {
    std::string artist;
    std::string album;
    std::vector<std::string> titles;
};
LookupFill filled;
// The editor's lookup whose answer it waits for, 0 for none, and the dialog it is for.
std::uint64_t editor_lookups = 0;
std::uint64_t awaited_lookup = 0;
HWND awaiting_dialog = NULLHANDLE;
LookupTicket awaited_ticket = 0;
constexpr char LOOK_UP_CAPTION[] = "Look Up";
constexpr char UNKNOWN_DISC[] = "MusicBrainz does not know this disc yet.\n"
                                "Open its page for adding the disc in your web browser?";
constexpr char NOTHING_FOUND[] = "No album was found for this disc.";
constexpr char NOT_REACHED[] = "MusicBrainz could not be reached, or gave no answer that "
                               "could be read.\nTry Find again later.";
constexpr char LOOKUPS_OFF[] = "Album lookups are turned off (SPINDLE_LOOKUP=off).";
constexpr char FIND[] = "Find";
// "Finding…" is wider than the button.
constexpr char FINDING[] = "Find\u2026";

// While the editor's lookup is under way its button says so and takes no second press.
void show_finding(HWND dlg, bool finding) {
    WinSetDlgItemText(dlg, id::LOOK_UP, finding ? FINDING : FIND);
    WinEnableWindow(WinWindowFromID(dlg, id::LOOK_UP), finding ? FALSE : TRUE);
}

// An answer nobody waits for any longer is not asked for: it would only hold up the next.
void stop_awaiting_lookup() {
    awaited_lookup = 0;
    drop_lookup(std::exchange(awaited_ticket, 0));
}

// The editor's own dialogs are modal to it: it takes no input until they close.
void run_nested(HWND dlg, ULONG templateId, PFNWP proc) {
    rc = WinDlgBox(HWND_DESKTOP, dlg, proc, 0, templateId, nullptr);
    if (rc == DID_ERROR) {
        DosBeep(ERROR_BEEP_HZ, ERROR_BEEP_MS);
    }
}

void set_check(HWND dlg, USHORT box, bool on) {
    WinSendDlgItemMsg(dlg, box, BM_SETCHECK, MPFROMSHORT(on ? 1 : 0), 0);
}

bool query_check(HWND dlg, USHORT box) {
    return WinSendDlgItemMsg(dlg, box, BM_QUERYCHECK, 0, 0) != 0;
}

// Song List: the titles of tracks 1, 2, 3 ... up to the first track without one, at most
// `count`. Returns the number of lines.
std::int32_t fill_song_list(HWND dlg, std::int32_t count) {
    WinSendDlgItemMsg(dlg, id::SONG_LIST, LM_DELETEALL, 0, 0);
    std::int32_t i = 0;
    for (; i < count && i < MAX_SONGS && tempsongs[i][0] != '\0'; ++i) {
        WinSendDlgItemMsg(dlg, id::SONG_LIST, LM_INSERTITEM, MPFROMSHORT(LIT_END),
                          MPFROMP(tempsongs[i]));
    }
    return i;
}

void load_known_album(HWND dlg, std::int32_t count) {
    char artist[TITLE_SIZE];
    char album_title[TITLE_SIZE];
    get_album(current, artist, album_title);
    set_stored_text(dlg, id::ARTIST, artist);
    set_stored_text(dlg, id::ALBUM, album_title);
    std::memcpy(tempsongs, songs, sizeof tempsongs);
    fill_song_list(dlg, count);
    std::int32_t i = 0;
    for (; i < count && i < MAX_SONGS && playlist[i] >= 1; ++i) {
        templist[i] = playlist[i];
    }
    if (i < MAX_SONGS) {
        templist[i] = 0;
    }
}

// A disc without a record starts from the texts it carries, if any. They are not stored
// yet: OK stores what the dialog shows, the user having accepted it; Exit drops them without
// asking, since nothing was typed.
void start_new_album(HWND dlg, std::int32_t count) {
    char artist[TITLE_SIZE] = "";
    char album_title[TITLE_SIZE] = "";
    std::memset(tempsongs, 0, sizeof tempsongs);
    const bool carried = cd_text(count, tempsongs, artist, album_title);
    const FoundAlbum* found = carried ? nullptr : found_album_for(editing_identity);
    if (found != nullptr) {
        put_found_album(*found, count, tempsongs, artist, album_title);
        filled = LookupFill{artist, album_title, {}};
        for (std::int32_t i = 0; i < count && i < MAX_SONGS; ++i) {
            filled.titles.emplace_back(tempsongs[i]);
        }
    }
    WinSetDlgItemText(dlg, id::ARTIST, artist);
    WinSetDlgItemText(dlg, id::ALBUM, album_title);
    new_record = true;
    fill_song_list(dlg, count);
    fill_natural_order(templist, count);
    if (found != nullptr) {
        put_found_order(*found, count, templist, 0);
    }
    filled_from_disc = carried || found != nullptr;
}

// Fills the dialog from the disc in the drive and its record, if it has one. Text changes
// made while filling do not count as edits.
void initialise(HWND dlg) {
    change_care = false;
    center_window(dlg);
    clear_songlist();
    const std::int32_t count = cd_string(editing_identity);
    current =
        count >= 1 && identity_known(editing_identity) ? check_database(editing_identity) : -1;
    save = false;
    filled_from_disc = false;
    filled = LookupFill{};
    stop_awaiting_lookup();
    show_finding(dlg, false);
    set_check(dlg, id::AUTO_PLAY, auto_play);
    set_check(dlg, id::REPEAT, repeat);
    set_check(dlg, id::SHUFFLE, shuffle);
    set_check(dlg, id::AUTO_EJECT, autoeject);
    WinSendDlgItemMsg(dlg, id::ARTIST, EM_SETTEXTLIMIT, MPFROMSHORT(TEXT_LIMIT), 0);
    WinSendDlgItemMsg(dlg, id::ALBUM, EM_SETTEXTLIMIT, MPFROMSHORT(TEXT_LIMIT), 0);
    if (current >= 0) {
        load_known_album(dlg, count);
    } else {
        start_new_album(dlg, count);
    }
    // One line per entry from the start, an untitled track as an empty line, so that
    // Remove and Swap act on the entries the user selected.
    show_order(dlg);
    change_care = true;
}

// After Edit Songs, however it ended: the titled tracks in their natural order.
void edit_songs(HWND dlg) {
    run_nested(dlg, dialog::EDIT_SONGS, EditDlgProc);
    const std::int32_t titled = fill_song_list(dlg, MAX_SONGS);
    for (std::int32_t i = 0; i < titled; ++i) {
        templist[i] = i + 1;
    }
    save = true;
    if (titled < MAX_SONGS) {
        templist[titled] = 0;
    }
    show_order(dlg);
}

// True when a field may take a looked-up text: it is empty, or holds what a lookup put there.
bool replaceable(std::string_view now, std::string_view put_by_lookup) {
    return now.empty() || now == put_by_lookup;
}

// Puts `text` into a field that holds no text of the user's; true when the field changed.
bool fill_field(HWND dlg, USHORT field, const char* text, std::string& put_by_lookup) {
    char now[TITLE_SIZE];
    WinQueryDlgItemText(dlg, field, sizeof now, now);
    if (text[0] == '\0' || !replaceable(now, put_by_lookup) || std::strcmp(text, now) == 0) {
        return false;
    }
    WinSetDlgItemText(dlg, field, text);
    put_by_lookup = text;
    return true;
}

// Fills the fields and titles that hold no text of the user's from a found album. What
// changes is stored by OK; a stored album so changed asks before Exit drops it.
void fill_from(HWND dlg, const FoundAlbum& found) {
    char identity[IDENTITY_SIZE];
    const std::int32_t count = std::clamp(cd_string(identity), 0, MAX_SONGS - 1);
    if (std::strcmp(identity, editing_identity) != 0) {
        return; // found for another disc than the one being edited
    }
    char titles[MAX_SONGS][TITLE_SIZE] = {};
    char artist[TITLE_SIZE] = "";
    char album_title[TITLE_SIZE] = "";
    put_found_album(found, count, titles, artist, album_title);

    const bool caring = change_care;
    change_care = false; // texts put in here are no edits of the user's
    bool changed = fill_field(dlg, id::ARTIST, artist, filled.artist);
    changed = fill_field(dlg, id::ALBUM, album_title, filled.album) || changed;
    change_care = caring;
    filled.titles.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        std::string& put_by_lookup = filled.titles[static_cast<std::size_t>(i)];
        if (titles[i][0] != '\0' && replaceable(tempsongs[i], put_by_lookup) &&
            std::strcmp(titles[i], tempsongs[i]) != 0) {
            std::memcpy(tempsongs[i], titles[i], TITLE_SIZE);
            put_by_lookup = tempsongs[i];
            changed = true;
        }
    }
    if (!changed) {
        return;
    }
    fill_song_list(dlg, count);
    show_order(dlg);
    if (new_record) {
        filled_from_disc = true;
    } else {
        save = true;
    }
}

// The user asked, so every outcome is told: an album found fills the dialog (one of several
// chosen first), and finding none says why.
void lookup_answered(HWND dlg, const DiscIdentity& disc, const LookupAnswer& answer) {
    switch (answer.outcome) {
    case LookupAnswer::Outcome::Found: {
        std::optional<std::size_t> choice = 0;
        if (answer.albums.size() > 1) {
            choice = choose_album(dlg, answer.albums);
        }
        if (choice && WinIsWindowVisible(dlg)) {
            fill_from(dlg, answer.albums[*choice]);
        }
        break;
    }
    case LookupAnswer::Outcome::Unknown:
        if (!answer.musicbrainzUnknown) {
            WinMessageBox(HWND_DESKTOP, dlg, NOTHING_FOUND, LOOK_UP_CAPTION, 0, NOTICE);
        } else if (WinMessageBox(HWND_DESKTOP, dlg, UNKNOWN_DISC, LOOK_UP_CAPTION, 0, QUESTION) ==
                   MBID_YES) {
            open_submission_page(disc.submission);
        }
        break;
    case LookupAnswer::Outcome::Failed:
        WinMessageBox(HWND_DESKTOP, dlg, NOT_REACHED, LOOK_UP_CAPTION, 0, NOTICE);
        break;
    case LookupAnswer::Outcome::Off:
        WinMessageBox(HWND_DESKTOP, dlg, LOOKUPS_OFF, LOOK_UP_CAPTION, 0, NOTICE);
        break;
    }
}

// Looks the disc up again; the dialog stays usable while the answer is awaited, which takes
// at most the lookup's own limit (10 s).
void look_up(HWND dlg) {
    char identity[IDENTITY_SIZE];
    DiscIdentity disc;
    if (cd_string(identity) < 1 || std::strcmp(identity, editing_identity) != 0 ||
        !cd_disc_identity(disc)) {
        return; // the disc being edited is no longer in the drive
    }
    stop_awaiting_lookup();
    const std::uint64_t serial = ++editor_lookups;
    awaited_lookup = serial;
    awaiting_dialog = dlg;
    show_finding(dlg, true);
    awaited_ticket = lookup_disc(disc, [serial, disc](const LookupAnswer& answer) {
        if (serial != awaited_lookup || !WinIsWindowVisible(awaiting_dialog)) {
            return; // the editor was closed or opened afresh
        }
        awaited_lookup = 0;
        awaited_ticket = 0;
        show_finding(awaiting_dialog, false);
        lookup_answered(awaiting_dialog, disc, answer);
    });
}

void delete_album(HWND dlg) {
    if (new_record) {
        WinMessageBox(HWND_DESKTOP, dlg, "This album has not been saved yet.\nNothing to delete.",
                      "Delete", 0, NOTICE);
        return;
    }
    if (WinMessageBox(HWND_DESKTOP, dlg, "Delete This Album?", "Verify Delete", 0, QUESTION) ==
            MBID_YES &&
        !delete_record(current)) {
        WinMessageBox(HWND_DESKTOP, dlg, NOT_DELETED, "Unable to Process", 0, NOTICE);
    }
    // Either way the dialog shows the file as it now is; unsaved edits are dropped.
    WinSendMsg(dlg, WM_INITDLG, 0, 0);
    show_title(mother, PLAIN_TITLE);
}

// A disc measured since the dialog opened is the disc being edited, now with its identity.
bool disc_still_in_drive() {
    char identity[IDENTITY_SIZE];
    const std::int32_t count = cd_string(identity);
    if (count < 1) {
        return false;
    }
    if (measured_since(editing_identity, identity, count)) {
        copy_identity(editing_identity, identity);
    }
    return std::strcmp(identity, editing_identity) == 0;
}

void ok_command(HWND dlg) {
    if ((save || filled_from_disc) && !identity_known(editing_identity) && disc_still_in_drive() &&
        !identity_known(editing_identity)) {
        // Stored under a count alone, the album would be no disc's: the edits wait for the
        // length, and the dialog stays.
        WinMessageBox(HWND_DESKTOP, dlg,
                      "The disc's length is still being measured.\n"
                      "Press OK again in a moment; nothing was saved.",
                      "Unable to Process", 0, NOTICE);
        return;
    }
    if (save || filled_from_disc) {
        if (!disc_still_in_drive()) {
            WinMessageBox(HWND_DESKTOP, dlg,
                          "The disc in the drive has changed since this album was opened.\n"
                          "Nothing was saved.",
                          "Unable to Process", 0, NOTICE);
            return;
        }
        std::memcpy(songs, tempsongs, sizeof songs);
        std::memcpy(playlist, templist, sizeof playlist);
        if (!(new_record ? save_record(dlg) : replace_record(dlg))) {
            WinMessageBox(HWND_DESKTOP, dlg, NOT_SAVED, "Unable to Process", 0, NOTICE);
            return;
        }
        // A playing disc stops, so that the stored order applies from the next Play; a
        // stopped one stays in the drive.
        send_command(mother, CMD_STOP_ONLY);
    }
    auto_play = query_check(dlg, id::AUTO_PLAY);
    shuffle = query_check(dlg, id::SHUFFLE);
    repeat = query_check(dlg, id::REPEAT);
    autoeject = query_check(dlg, id::AUTO_EJECT);
    stop_awaiting_lookup();
    WinDismissDlg(dlg, 0);
}

// Leaving drops the edits and the option changes; while nothing plays the song table is
// emptied too, for the main window to reload.
void exit_command(HWND dlg) {
    if (stay_for_changes()) {
        return;
    }
    if (!playing && !paused) {
        clear_songlist();
    }
    stop_awaiting_lookup();
    WinDismissDlg(dlg, 0);
}

void command(HWND dlg, USHORT cmd) {
    switch (cmd) {
    case id::MIXER_BUTTON: run_nested(dlg, dialog::MIXER, MixerDlgProc); break;
    case id::EDIT_SONGS: edit_songs(dlg); break;
    case id::DELETE_ALBUM: delete_album(dlg); break;
    case id::ABOUT: run_nested(dlg, dialog::ABOUT, AboutDlgProc); break;
    case id::LOOK_UP: look_up(dlg); break;
    case id::ADD_TO_ORDER: add_selected_songs(dlg); break;
    case id::REMOVE_FROM_ORDER: remove_selected_entries(dlg); break;
    case id::SWAP_IN_ORDER: swap_selected_entries(dlg); break;
    case id::OK: ok_command(dlg); break;
    case id::EXIT: exit_command(dlg); break;
    default: break;
    }
}

// Alt+O and Alt+X act as OK and Exit; Alt+A, D and E are kept from the controls.
MRESULT alt_key(HWND dlg, MPARAM mp1, MPARAM mp2) {
    switch (alt_letter(mp1, mp2)) {
    case 'o': send_command(dlg, id::OK); return 0;
    case 'x': send_command(dlg, id::EXIT); return 0;
    case 'a':
    case 'd':
    case 'e': return 0;
    default: break;
    }
    return WinDefDlgProc(dlg, WM_CHAR, mp1, mp2);
}

} // namespace

bool stay_for_changes() {
    return save && WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Exit And Lose Changes?",
                                 "Verification Request", 0, QUESTION) == MBID_NO;
}

MRESULT AlbumDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: initialise(hwnd); return 0;
    case WM_CONTROL:
        if (SHORT2FROMMP(mp1) == EN_CHANGE && change_care) {
            save = true;
        }
        return 0;
    case WM_COMMAND: command(hwnd, SHORT1FROMMP(mp1)); return 0;
    case WM_CHAR: return alt_key(hwnd, mp1, mp2);
    // The frame's close button, which the desktop may draw, leaves as Exit does.
    case WM_CLOSE: exit_command(hwnd); return 0;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}
