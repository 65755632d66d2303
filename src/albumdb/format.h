// Facts of the album data file layout shared by its readers and writers.
#pragma once

#include "common/text.h"
#include "state/state.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace albumdb {

inline constexpr char DATA_FILE[] = "spindle.dat";
inline constexpr char SCRATCH_FILE[] = "temp.dat";

// The album file as it was before the last compaction, beside it under its name and this.
inline constexpr char OLD_COPY_SUFFIX[] = ".old";

inline constexpr char LIVE_MARK = '#';
inline constexpr char DELETED_MARK = '%';

// The index keeps at least this many entries, unused ones 0; a file with more records makes
// it longer.
inline constexpr std::size_t INDEX_SIZE = 1000;
// A disc has at most 99 tracks: the play list needs one more entry for its end mark.
inline constexpr std::int32_t MAX_TRACKS = MAX_SONGS - 1;
// Compaction at exit starts above this many deleted records.
inline constexpr std::int32_t COMPACTION_THRESHOLD = 25;

// An identity line holds at most this many characters before its line end.
inline constexpr std::size_t IDENTITY_LIMIT = 30;

// A disc identity as the device gives it: the number of tracks and the length "mm:ss:ff"
// run together ("1245:32:12"). Only a mark followed by one of these starts a record: a
// "#" or "%" anywhere else is text, or no album file at all.
constexpr bool valid_identity(std::string_view text) {
    const auto digits = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
        }
        return true;
    };
    const std::size_t n = text.size();
    return n >= 7 && n <= IDENTITY_LIMIT && text[n - 6] == ':' && text[n - 3] == ':' &&
           digits(0, n - 6) && digits(n - 5, n - 3) && digits(n - 2, n);
}

// The identity line of indexed record `index` as it is stored, with its newline when it has
// one; empty for an index that names no record.
std::string_view identity_at(std::int32_t index);

// The number of songs on a count line, taken as a "%d" scan takes it (white space, an
// optional sign, digits). A line that holds no number, or a negative one, counts 0 songs;
// a huge one is held at the largest 32-bit value.
inline std::int32_t record_count(std::string_view line) {
    return std::max(0, common::leading_number(line).value);
}

} // namespace albumdb
