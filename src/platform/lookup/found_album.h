// An album found for a disc by a lookup: what the player shows and the album editor offers
// until the user stores it. Plain data, for the logic as well as the platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What tells one release of a disc from another (two pressings share artist, album and
// titles), as the album service gives it: each text empty and each number 0 where not given.
struct Edition {
    std::string date;           // "2003-09-29", "1993"
    std::string country;        // "DE"
    std::string labels;         // each label with its catalogue number: "DGC DGCD-24425, ..."
    std::string disambiguation; // the service's own note telling the release apart
    std::string format;         // of the disc's medium: "CD", "Enhanced CD"
    std::string mediumTitle;    // the disc's own title in a set of several
    std::int32_t medium = 0;    // the disc's place among the release's media, 1 first
    std::int32_t media = 0;     // how many media the release has
    // Other media of the release fit the disc as well, and none was told apart by its table
    // of contents: the user chooses, nothing is taken on trust.
    bool mediumInDoubt = false;
    bool operator==(const Edition&) const = default;
};

struct FoundAlbum {
    std::string artist;
    std::string album;
    std::vector<std::string> titles; // track 1 first, UTF-8, one line each
    std::vector<std::int32_t> order; // a play order of track numbers; empty for none given
    Edition edition{};               // empty for an album from a local file
    bool operator==(const FoundAlbum&) const = default;
};
