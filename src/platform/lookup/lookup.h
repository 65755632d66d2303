// Album titles without typing: a disc is looked up in the CDDB files other programs left in
// ~/.cddb, then on MusicBrainz. No Qt here: the player and the album editor call it.
#pragma once

#include "platform/lookup/found_album.h"
#include "platform/lookup/musicbrainz.h"

#include <functional>
#include <string>
#include <vector>

struct LookupAnswer {
    enum class Outcome {
        Found,   // `albums` holds one or more, the first the likeliest
        Unknown, // no service knows the disc
        Failed,  // a service could not be asked (no network, a bad answer, too slow)
        Off,     // lookups are turned off
    };
    Outcome outcome = Outcome::Failed;
    std::vector<FoundAlbum> albums;
    bool musicbrainzUnknown = false; // MusicBrainz itself answered that it does not know it
};

using LookupDone = std::function<void(const LookupAnswer&)>;

// Looks the disc up: the local CDDB files first, then MusicBrainz. Never blocks: `done` is
// called exactly once, later, on the window thread. Each lookup leaves one "lookup" line in
// the trace with its outcome.
void lookup_disc(const DiscKeys& keys, LookupDone done);

// False when SPINDLE_LOOKUP is "off": no file is read and no service asked.
bool lookups_enabled();

// Opens MusicBrainz's page for telling it of a disc in the user's web browser.
bool open_submission_page(const std::string& url);

// What asks MusicBrainz: musicbrainz_lookup, or for tests a function that answers by hand.
// An empty function puts musicbrainz_lookup back.
using MusicBrainzAsk = std::function<void(const std::string& discId, const std::string& toc,
                                          int trackCount, MusicBrainzDone done)>;
void set_musicbrainz_ask(MusicBrainzAsk ask);
