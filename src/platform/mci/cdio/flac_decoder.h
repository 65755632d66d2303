// A FLAC file decoded through libFLAC, the format's own library. FLAC is what most rips are
// kept in, and libFLAC is a small fraction of FFmpeg's libraries in memory.
#pragma once

#include "platform/mci/cdio/audio_decoder.h"

#include <memory>
#include <string>

// Any thread. True when `path` holds a FLAC stream (after an ID3v2 tag, if one leads it).
bool is_flac_file(const std::string& path);

// Any thread. The decoder of the FLAC file `path`; null with the reason in `why` when it cannot
// be decoded, or null with `why` empty when it holds sound of another rate or more than two
// channels, which needs converting.
std::unique_ptr<AudioDecoder> open_flac(const std::string& path, std::string& why);
