// Reads MusicBrainz's answer to a disc lookup: the releases with a medium that fits the disc.
#pragma once

#include "platform/lookup/musicbrainz.h"

#include <cstddef>
#include <string>
#include <string_view>

// Fitting releases past this many are passed over: nobody chooses among more, and an answer
// that lists tens of thousands must not cost memory and time in proportion.
inline constexpr std::size_t MOST_RELEASES = 200;

MusicBrainzAnswer musicbrainz_failed(std::string reason);
MusicBrainzAnswer musicbrainz_unknown(std::string reason);

// The answer that `document` gives for the disc `discId` of `trackCount` tracks whose table of
// contents is `toc` ("first last lead-out offset1 ..."; `discId` is empty for a lookup by the
// table alone, and `toc` may be empty). The document is read in one pass that keeps only the
// fields it gives back, so reading takes little memory beyond the document.
MusicBrainzAnswer read_musicbrainz_answer(std::string_view document, const std::string& discId,
                                          const std::string& toc, int trackCount);
