// The names the album services know a disc by, worked out from its table of contents alone,
// so that every kind of disc (a drive, an image, a rip, the simulated drive) has them. One
// value, handed from the drive to the lookup as it is.
#pragma once

#include "platform/mci/cd_drive.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DiscIdentity {
    DiscToc table;           // what the names were worked out from: the sound, a data session
    std::string musicbrainz; // the MusicBrainz disc ID, 28 characters
    std::string toc;         // the sound's table as MusicBrainz takes it: "first last lead-out
                             // offset1 offset2 ..." in frames
    std::string submission;  // the web page where MusicBrainz is told of an unknown disc
    std::string cddb;        // the freedb/CDDB disc ID of the whole table, 8 lower-case hex digits
    std::string cddbToc;     // the whole table as `toc` gives the sound's: an enhanced CD's
                             // data session included
    std::string cddbSound;   // the freedb/CDDB disc ID of the sound alone; `cddb` for a disc
                             // of one session

    // The first frames of the tracks that `cddb` counts: the sound's, then a data session's.
    std::vector<std::int32_t> whole_offsets() const;
    // The first frames of the sound's tracks, track 1 first.
    std::vector<std::int32_t> sound_offsets() const;
    bool operator==(const DiscIdentity&) const = default;
};

// Nothing when the table cannot name a disc: no track, more than 99, or offsets out of
// order. Track offsets and the lead-out are disc frames, the first track of a pressed disc
// starting at frame 150. MusicBrainz names a disc by its sound alone; freedb, and the rippers
// that keep its files, by its whole table: an enhanced CD has two tables, and two CDDB IDs.
std::optional<DiscIdentity> disc_identity(const DiscToc& toc);
