// One audio file of a rip (FLAC, MP3, WAV, AIFF, ...) decoded into the sound of a CD: 44.1 kHz,
// 16-bit, stereo, little-endian. FLAC at 44.1 kHz goes through libFLAC, MP3 at 44.1 kHz through
// libmpg123; every other format, and FLAC or MP3 that needs converting, through FFmpeg's
// libraries, which live in a module of their own that is loaded the first time a rip needs it:
// they and the libraries they pull in take more memory than the rest of the player, and most
// rips never need them.
#pragma once

#include "platform/mci/cdio/audio_decoder.h"

#include <cstdint>
#include <memory>
#include <string>

// Used on one thread at a time: a load's thread while a rip is measured, then the player's
// worker.
class DecodedFile {
  public:
    // Opens `path`; false with the reason in `why` when it holds no sound that can be decoded.
    bool open(const std::string& path, std::string& why);
    // Reads up to `samples` samples into `out`: how many were read, 0 at the end of the file,
    // -1 (with the reason in `why`) when the file cannot be decoded further.
    std::int64_t read(unsigned char* out, std::int64_t samples, std::string& why);
    // Makes the next read start at sample `sample` of the file.
    bool seek(std::int64_t sample, std::string& why);
    // As AudioDecoder::declared_samples() and declared_padding().
    std::int64_t declared_samples() const;
    std::int64_t declared_padding() const;
    // As AudioDecoder::estimated_samples().
    std::int64_t estimated_samples() const;

  private:
    std::unique_ptr<AudioDecoder> decoder_;
};
