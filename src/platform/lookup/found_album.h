// An album found for a disc by a lookup: what the player shows and the album editor offers
// until the user stores it. Plain data, for the logic as well as the platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FoundAlbum {
    std::string artist;
    std::string album;
    std::vector<std::string> titles; // track 1 first, UTF-8, one line each
    std::vector<std::int32_t> order; // a play order of track numbers; empty for none given
    bool operator==(const FoundAlbum&) const = default;
};

// The names a disc is known by to the album services, as the media commands give them.
struct DiscKeys {
    std::string musicbrainz; // the MusicBrainz disc ID
    std::string toc;         // "first last lead-out offset1 ..." in frames
    std::string submission;  // where MusicBrainz is told of a disc it does not know
    std::string cddb;        // the freedb/CDDB disc ID of the whole table
    std::string cddbToc;     // that table: an enhanced CD's data session after its sound
};
