// The first bytes of a rip's audio file that tell its format: a FLAC stream or an MP3 frame may
// stand behind an ID3v2 tag, which taggers put in front of both.
#pragma once

#include <cstddef>
#include <string>

// Any thread. Up to `count` bytes of `path` from the end of the ID3v2 tag that leads it (from
// its start when none does); fewer when the file is shorter, none when it cannot be read.
std::string head_after_id3_tag(const std::string& path, std::size_t count);
