// The names the album services know a disc by, worked out from its table of contents alone,
// so that every kind of disc (a drive, an image, a rip, the simulated drive) has them.
#pragma once

#include "platform/mci/cd_drive.h"

#include <optional>
#include <string>

struct DiscIds {
    std::string musicbrainz; // the MusicBrainz disc ID, 28 characters
    std::string toc;         // "first last lead-out offset1 offset2 ..." in frames
    std::string submission;  // the web page where MusicBrainz is told of an unknown disc
    std::string cddb;        // the freedb/CDDB disc ID, 8 lower-case hex digits
};

// Nothing when the table cannot name a disc: no track, more than 99, or offsets out of
// order. Track offsets and the lead-out are disc frames, the first track of a pressed disc
// starting at frame 150.
std::optional<DiscIds> disc_ids(const DiscToc& toc);

// The freedb/CDDB disc ID: the sum of the digits of every track's start in whole seconds,
// modulo 255, in the top byte; the playing time in whole seconds from track 1 to the
// lead-out in the middle two; the number of tracks in the low byte.
std::string cddb_disc_id(const DiscToc& toc);
