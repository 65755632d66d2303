// The searches of the index scan that run a processor's widest instructions: the data file's
// every byte passes through them, so they keep the scan close to the cost of reading it.
#pragma once

#include <cstddef>
#include <string_view>

namespace albumdb {

using MarkFinder = const char* (*)(const char*, const char*);

// The first record mark ("#" or "%") in [p, end), or end: the widest search the processor
// can run, chosen once as the program starts.
extern const MarkFinder next_mark;

// The line end at or after `i` in `chunk`, or npos. An identity line is short: the 32 bytes
// from `i` are looked at together before the search of the rest of the chunk.
std::size_t identity_line_end(std::string_view chunk, std::size_t i);

} // namespace albumdb
