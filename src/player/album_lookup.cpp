#include "player/album_lookup.h"

#include "albumdb/albumdb.h"
#include "device/device.h"
#include "platform/lookup/lookup.h"
#include "platform/pm/stored_text.h"
#include "player/main_window.h"
#include "state/commands.h"
#include "state/state.h"

#include <cstring>
#include <string>
#include <utility>

namespace {

// Serial numbers of lookups, never reused: an answer is taken only by the lookup it answers.
std::uint64_t lookups_started = 0;
// The lookup of the disc last seen, 0 for none: dropped when that disc leaves, so that a
// swapped disc's lookup never waits behind those of discs gone before it.
LookupTicket disc_lookup = 0;

void album_found(std::uint64_t serial, const std::string& identity, const LookupAnswer& answer) {
    if (serial != pending_lookup) {
        return; // a newer disc, or a player started afresh
    }
    pending_lookup = 0;
    // The disc must still be the one asked about, and still without a record. Titles of a set
    // whose discs the answer could not tell apart would likely be another disc's: the user
    // chooses them in the album editor instead.
    if (answer.outcome != LookupAnswer::Outcome::Found || answer.albums.empty() ||
        answer.albums.front().edition.mediumInDoubt || identity != last_disc ||
        check_database(identity.c_str()) >= 0) {
        return;
    }
    std::strncpy(found_identity, identity.c_str(), IDENTITY_SIZE - 1);
    found_identity[IDENTITY_SIZE - 1] = '\0';
    found_albums = answer.albums;
    if (mother != NULLHANDLE) {
        send_command(mother, CMD_SHOW_FOUND);
    }
}

} // namespace

void look_up_new_disc(const char* identity, bool carriesTitles) {
    forget_disc_lookup();
    if (album >= 0 || carriesTitles) {
        return;
    }
    DiscIdentity names;
    if (!cd_disc_identity(names)) {
        return;
    }
    const std::uint64_t serial = ++lookups_started;
    pending_lookup = serial;
    disc_lookup =
        lookup_disc(names, [serial, disc = std::string(identity)](const LookupAnswer& answer) {
            album_found(serial, disc, answer);
        });
}

void forget_disc_lookup() {
    pending_lookup = 0;
    drop_lookup(std::exchange(disc_lookup, 0));
}

void show_found_album(HWND hwnd) {
    const FoundAlbum* found = found_album_for(last_disc);
    if (found == nullptr || album >= 0) {
        return;
    }
    if (!playing && !paused && listpos == 0) {
        load_album(last_disc); // titles and play order, as the next Play would load them
        return;
    }
    // A list in progress keeps its order; the titles show from now on.
    put_found_album(*found, tracks, songs, loaded_artist, loaded_album);
    const char* title = song_title(now_playing);
    if (playing && title[0] != '\0') {
        show_title(hwnd, shown_text(title).c_str());
    }
}
