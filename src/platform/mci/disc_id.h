// The names the album services know a disc by, worked out from its table of contents alone,
// so that every kind of disc (a drive, an image, a rip, the simulated drive) has them.
#pragma once

#include "platform/mci/cd_drive.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct DiscIds {
    std::string musicbrainz; // the MusicBrainz disc ID, 28 characters
    std::string toc;         // "first last lead-out offset1 offset2 ..." in frames
    std::string submission;  // the web page where MusicBrainz is told of an unknown disc
    std::string cddb;        // the freedb/CDDB disc ID of the whole table, 8 lower-case hex digits
    std::string cddbToc;     // the whole table as `toc` gives the sound's: an enhanced CD's
                             // data session included
};

// Nothing when the table cannot name a disc: no track, more than 99, or offsets out of
// order. Track offsets and the lead-out are disc frames, the first track of a pressed disc
// starting at frame 150. MusicBrainz names a disc by its sound alone; freedb, and the rippers
// that keep its files, by its whole table: an enhanced CD has two tables, and two CDDB IDs.
std::optional<DiscIds> disc_ids(const DiscToc& toc);

// The freedb/CDDB disc ID of tracks starting at `offsets` up to `leadout`: the sum of the
// digits of every track's start in whole seconds, modulo 255, in the top byte; the time in
// whole seconds from track 1 to the lead-out in the middle two; the number of tracks in the
// low byte.
std::string cddb_disc_id(std::span<const std::int32_t> offsets, std::int32_t leadout);
