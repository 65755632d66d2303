// Album titles without typing: a disc is looked up in the CDDB files other programs left in
// ~/.cddb, then on MusicBrainz. No Qt here: the player and the album editor call it.
#pragma once

#include "platform/lookup/found_album.h"
#include "platform/lookup/musicbrainz.h"
#include "platform/mci/disc_id.h"

#include <cstdint>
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
// Names a lookup, to drop it; never 0.
using LookupTicket = std::uint64_t;

// Looks the disc up: the local CDDB files first, then MusicBrainz. Never blocks: `done` is
// called exactly once, later, on the window thread, unless the lookup is dropped first. Each
// lookup leaves one "lookup" line in the trace with its outcome.
LookupTicket lookup_disc(const DiscIdentity& keys, LookupDone done);

// Drops a lookup whose disc has left the drive: its `done` is never called, and a lookup
// still waiting for MusicBrainz is taken out of the queue (or given up on the network), so
// the disc in the drive is asked about next. Its trace line says "dropped". A lookup that
// has been answered is left alone. Called on the window thread.
void drop_lookup(LookupTicket ticket);

// False when SPINDLE_LOOKUP is "off": no file is read and no service asked.
bool lookups_enabled();

// Opens MusicBrainz's page for telling it of a disc in the user's web browser.
bool open_submission_page(const std::string& url);

// Where lookups find MusicBrainz's client, asked each time one is needed (the player's loads
// its module the first time): a program that looks discs up installs it before the first
// lookup. Without a client, or when `client` gives an empty one, MusicBrainz's part of a
// lookup fails, and says why in the trace.
void install_musicbrainz_client(MusicBrainzClient (*client)());

// What asks MusicBrainz: the installed client, or for tests a function that answers by hand
// (a dropped lookup's question may still be answered: the answer is not given). An empty
// function puts the client back.
using MusicBrainzAsk = std::function<void(const std::string& discId, const std::string& toc,
                                          int trackCount, MusicBrainzDone done)>;
void set_musicbrainz_ask(MusicBrainzAsk ask);
