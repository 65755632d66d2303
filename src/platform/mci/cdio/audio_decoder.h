// What every decoder of a rip's audio files gives: the sound of a CD, 44.1 kHz, 16-bit,
// stereo, little-endian, whatever the file holds. The decoders live in different binaries
// (FFmpeg's in a module loaded only when a rip needs it), so this interface is all inline.
#pragma once

#include <cstdint>
#include <string>

// Samples of 1/44100 s, two channels of 16 bits each.
inline constexpr std::int64_t SAMPLE_BYTES = 4;
inline constexpr int CD_RATE = 44100;

// Used on one thread at a time.
class AudioDecoder {
  public:
    virtual ~AudioDecoder() = default;
    // Reads up to `samples` samples into `out`: how many were read, 0 at the end of the file,
    // -1 (with the reason in `why`) when the file cannot be decoded further.
    virtual std::int64_t read(unsigned char* out, std::int64_t samples, std::string& why) = 0;
    // Makes the next read start at sample `sample` of the file.
    virtual bool seek(std::int64_t sample, std::string& why) = 0;
    // The samples the file says it holds at 44.1 kHz: a lossless file's count, a lossy file's
    // from its header (an MP3's LAME or Xing header, an Ogg stream's last granule position);
    // -1 when it does not say, or says only what its bit rate suggests.
    virtual std::int64_t declared_samples() const = 0;
    // How many fewer samples than declared_samples() decoding may give: 0 for a lossless file;
    // for a lossy one the encoder's delay and the padding of its last frames, which the decoder
    // leaves out (so that files follow each other without a gap) but the header counts.
    virtual std::int64_t declared_padding() const = 0;
    // What the file's length looks like at 44.1 kHz when it does not state it (a length worked
    // out from its size and bit rate): near enough to show and start playing the disc at once,
    // never a disc's identity. -1 when there is not even that.
    virtual std::int64_t estimated_samples() const { return -1; }
};

// The entry point of the FFmpeg decoder module: the decoder of `path`, or null with the reason
// in `why` when it holds no sound that can be decoded.
using OpenWithFfmpeg = AudioDecoder* (*)(const char* path, std::string* why);
inline constexpr const char* OPEN_WITH_FFMPEG = "spindle_open_with_ffmpeg";
