// An MP3 file decoded through libmpg123, which reads the LAME or Xing header itself: the file's
// exact length, and the encoder's delay and padding that it leaves out, so that the files of a
// rip follow each other without a gap. A rip of MP3s is thus played without FFmpeg's libraries.
#pragma once

#include "platform/mci/cdio/audio_decoder.h"

#include <memory>
#include <string>

// Any thread. True when `path` begins (after an ID3v2 tag, if one leads it) with the header of
// an MPEG audio layer III frame.
bool is_mp3_file(const std::string& path);

// Any thread. The decoder of the MP3 file `path`; null with the reason in `why` when it cannot
// be decoded, or null with `why` empty when it holds sound of another rate, which needs
// converting.
std::unique_ptr<AudioDecoder> open_mp3(const std::string& path, std::string& why);
