// One audio file of a rip (FLAC, WAV, AIFF, ...) decoded through FFmpeg's libraries into the
// sound of a CD: 44.1 kHz, 16-bit, stereo, little-endian. Whatever the file holds is converted
// to that; a container's header is never heard, since the container's own reader skips it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct SwrContext;
struct AVPacket;
struct AVFrame;

// Samples of 1/44100 s, two channels of 16 bits each.
inline constexpr std::int64_t SAMPLE_BYTES = 4;

// Used on one thread at a time: a load's thread while a rip is measured, then the player's
// worker.
class DecodedFile {
  public:
    DecodedFile() = default;
    ~DecodedFile();
    DecodedFile(const DecodedFile&) = delete;
    DecodedFile& operator=(const DecodedFile&) = delete;

    // Opens `path`; false with the reason in `why` when it holds no sound that can be decoded.
    bool open(const std::string& path, std::string& why);
    // Reads up to `samples` samples into `out`: how many were read, 0 at the end of the file,
    // -1 (with the reason in `why`) when the file cannot be decoded further.
    std::int64_t read(unsigned char* out, std::int64_t samples, std::string& why);
    // Makes the next read start at sample `sample` of the file.
    bool seek(std::int64_t sample, std::string& why);
    // The samples the file says it holds (exactly, for a lossless file at 44.1 kHz); -1 when it
    // does not say or cannot say exactly.
    std::int64_t declared_samples() const;

  private:
    void close();
    bool start_converter(std::string& why);
    // Decodes the next piece of sound into pending_; false at the end (why empty) or on error.
    bool decode_more(std::string& why);
    bool convert(const AVFrame* frame, std::string& why);
    bool seek_in_container(std::int64_t sample, std::string& why);

    std::string path_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* converter_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    bool drained_ = false; // the decoder has given all it had

    std::vector<unsigned char> pending_; // decoded sound not read yet
    std::size_t pendingAt_ = 0;
    std::int64_t position_ = 0;   // the sample of the file that the next read gives
    bool placeAfterSeek_ = false; // the next decoded piece says where the seek landed
    std::int64_t seekTarget_ = 0;
};
