// Facts of the album data file layout shared by its readers and writers.
#pragma once

#include "player/state.h"

#include <cstdint>
#include <string_view>

namespace albumdb {

inline constexpr char DATA_FILE[] = "spindle.dat";
inline constexpr char SCRATCH_FILE[] = "temp.dat";

inline constexpr char LIVE_MARK = '#';
inline constexpr char DELETED_MARK = '%';

// The index keeps at least this many entries, unused ones 0; a file with more marks makes
// it longer.
inline constexpr std::size_t INDEX_SIZE = 1000;
// A disc has at most 99 tracks: the play list needs one more entry for its end mark.
inline constexpr std::int32_t MAX_TRACKS = MAX_SONGS - 1;
// Compaction at exit starts above this many deleted records.
inline constexpr std::int32_t COMPACTION_THRESHOLD = 25;

// The number of songs on a count line, taken as a "%d" scan takes it (white space, an
// optional sign, digits). A line that holds no number, or a negative one, counts 0 songs;
// a huge one is held at the largest 32-bit value.
constexpr std::int32_t record_count(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\v' ||
                               line[i] == '\f' || line[i] == '\r' || line[i] == '\n')) {
        ++i;
    }
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    constexpr std::int64_t largest = 0x7FFFFFFF;
    std::int64_t count = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        count = count * 10 + (line[i] - '0');
        if (count > largest) {
            count = largest;
        }
    }
    return negative ? 0 : static_cast<std::int32_t>(count);
}

} // namespace albumdb
