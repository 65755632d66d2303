// Asks MusicBrainz's web service which releases hold a disc.
#pragma once

#include "platform/lookup/found_album.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One release whose medium matches the disc: its texts for the disc's tracks.
struct FoundRelease {
    std::string id;                  // MusicBrainz release id
    std::string artist;              // the release's artist credit, as MusicBrainz joins it
    std::string album;               // the release's title
    std::vector<std::string> titles; // the matching medium's track titles, track 1 first
    Edition edition{};               // what tells it from the other releases of the disc
};

struct MusicBrainzAnswer {
    enum class Outcome { Found, Unknown, Failed };
    Outcome outcome = Outcome::Failed;
    std::vector<FoundRelease> releases; // Found: one or more, in the service's order
    std::string reason;                 // Unknown or Failed: why, for the trace
};

using MusicBrainzDone = std::function<void(const MusicBrainzAnswer&)>;

// Names a lookup, to drop it.
using MusicBrainzTicket = std::uint64_t;

// Looks up the disc whose MusicBrainz disc ID is `discId`; `toc` is its table of contents as
// libdiscid's discid_get_toc_string gives it ("1 12 267257 150 22767 ..."), sent for a fuzzy
// match when the ID is unknown; `trackCount` chooses the medium of each release, and in an
// answer by table of contents the offsets of `toc` tell the media of a set apart. Never blocks:
// `done` is called exactly once, later, on the window thread. Requests are spaced at least one
// second apart and abandoned after 10 s. The service's address is SPINDLE_MUSICBRAINZ_URL when
// set (for mirrors and tests), else https://musicbrainz.org. Lookups are sent in the order
// they were asked.
MusicBrainzTicket musicbrainz_lookup(const std::string& discId, const std::string& toc,
                                     int trackCount, MusicBrainzDone done);

enum class MusicBrainzDropped {
    NotSent,   // it was still waiting for its turn, which goes to the next lookup
    Abandoned, // its request was on the network and is given up
    Closed,    // it had been answered, or dropped, before
};
// Drops a lookup whose answer is no longer wanted (its disc has left the drive): its `done`
// is not called. Called on the window thread.
MusicBrainzDropped musicbrainz_drop(MusicBrainzTicket ticket);

// The client above as lookups reach it (lookup.h): linked into a program that links
// spindle_musicbrainz (the tests), or loaded by the player from its MusicBrainz module, so that
// Qt Network and the libraries it brings are loaded only when a disc is first looked up.
struct MusicBrainzClient {
    MusicBrainzTicket (*lookup)(const std::string& discId, const std::string& toc, int trackCount,
                                MusicBrainzDone done) = nullptr;
    MusicBrainzDropped (*drop)(MusicBrainzTicket ticket) = nullptr;
};

// The client of a program that links it.
inline MusicBrainzClient linked_musicbrainz_client() {
    return {&musicbrainz_lookup, &musicbrainz_drop};
}

// The entry point of the MusicBrainz module: its client.
using MusicBrainzModuleClient = MusicBrainzClient (*)();
inline constexpr const char* MUSICBRAINZ_MODULE_CLIENT = "spindle_musicbrainz_client";
