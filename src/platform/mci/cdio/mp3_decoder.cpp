#include "platform/mci/cdio/mp3_decoder.h"

#include "platform/mci/cdio/file_head.h"

#include <mpg123.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr long SEEK_PREFRAMES = 10;

// The four bytes of an MPEG audio frame header: 11 bits of sync, the version (01 is reserved),
// the layer (01 is layer III), the bit rate (1111 is invalid) and the rate (11 is reserved).
bool is_layer3_header(const std::string& head) {
    if (head.size() < 4) {
        return false;
    }
    const auto byte = [&head](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    const unsigned version = (byte(1) >> 3) & 0x3;
    const unsigned layer = (byte(1) >> 1) & 0x3;
    const unsigned bitrate = byte(2) >> 4;
    const unsigned rate = (byte(2) >> 2) & 0x3;
    return byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0 && version != 1 && layer == 1 &&
           bitrate != 0xF && rate != 0x3;
}

// libmpg123 reads each frame's header and body with reads of their own, and a seek reads every
// frame before the one sought (to land on its exact sample), so the file is read through
// stdio's buffer: a system call for each 64 KiB, not two for each frame.
constexpr std::size_t READ_BUFFER = 64 * 1024;

mpg123_ssize_t read_file(void* file, void* into, std::size_t bytes) {
    const std::size_t got = std::fread(into, 1, bytes, static_cast<FILE*>(file));
    return got == 0 && std::ferror(static_cast<FILE*>(file)) != 0
               ? -1
               : static_cast<mpg123_ssize_t>(got);
}

off_t seek_file(void* file, off_t offset, int whence) {
    return fseeko(static_cast<FILE*>(file), offset, whence) == 0 ? ftello(static_cast<FILE*>(file))
                                                                 : -1;
}

void close_file(void* file) {
    std::fclose(static_cast<FILE*>(file));
}

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};

class Mp3Decoder final : public AudioDecoder {
  public:
    // True when the file is open and holds sound at the CD's rate; false with the reason in
    // `why`, or with `why` empty when its sound needs converting.
    bool open(const std::string& path, std::string& why);
    std::int64_t read(unsigned char* out, std::int64_t samples, std::string& why) override;
    bool seek(std::int64_t sample, std::string& why) override;
    std::int64_t declared_samples() const override { return declared_; }
    // libmpg123 counts what decoding gives, the delay and padding already left out.
    std::int64_t declared_padding() const override { return 0; }
    // Without a LAME header libmpg123 guesses the length from the file's size and bit rate.
    std::int64_t estimated_samples() const override { return estimated_; }

  private:
    // Whether the sound from here on is what was set up at the opening: CD sound.
    bool same_sound(std::string& why);
    std::string error_text() const { return mpg123_strerror(handle_.get()); }

    std::unique_ptr<mpg123_handle, HandleDeleter> handle_;
    std::int64_t declared_ = -1;
    std::int64_t estimated_ = -1;
};

bool Mp3Decoder::open(const std::string& path, std::string& why) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    int error = MPG123_OK;
    handle_.reset(mpg123_new(nullptr, &error));
    if (!handle_) {
        why = "its decoder cannot be set up: " + std::string(mpg123_plain_strerror(error));
        return false;
    }
    mpg123_handle* handle = handle_.get();
    // Gapless: the encoder's delay and padding, as the LAME header names them, are left out.
    // Quiet: a damaged file is reported by the rip, once. No resampling or mixing behind our
    // back: every frame is 16-bit stereo (a mono frame heard on both sides) at the rate its
    // header gives, which is checked below. What lies between frames and is none (zeros, a tag
    // at the end) is passed over to the next frame, as FFmpeg's reader does.
    mpg123_param(handle, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_STEREO, 0.0);
    // A frame takes part of its data from up to 511 bytes before it (seven frames at 32 kbit/s)
    // and overlaps the frame before: a seek decodes this many frames before the one it lands
    // in, so that the sound from there is what continuous play gives.
    mpg123_param(handle, MPG123_PREFRAMES, SEEK_PREFRAMES, 0.0);
    mpg123_format_none(handle);
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i) {
        mpg123_format(handle, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        why = "it cannot be opened: " + std::string(std::strerror(errno));
        return false;
    }
    std::setvbuf(file, nullptr, _IOFBF, READ_BUFFER);
    mpg123_replace_reader_handle(handle, read_file, seek_file, close_file);
    // From here the handle owns the file, and closes it when it closes (close_file).
    if (mpg123_open_handle(handle, file) != MPG123_OK ||
        mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK) {
        why = "it cannot be read as an MP3 file: " + error_text();
        return false;
    }
    if (rate != CD_RATE) {
        why.clear();
        return false;
    }
    // The length is stated only where the LAME header gives the encoder's delay and padding;
    // otherwise libmpg123 guesses it from the file's size.
    long delay = -1;
    double unused = 0;
    mpg123_getstate(handle, MPG123_ENC_DELAY, &delay, &unused);
    const off_t length = mpg123_length(handle);
    declared_ = delay >= 0 && length >= 0 ? std::int64_t{length} : -1;
    estimated_ = length > 0 ? std::int64_t{length} : -1;
    return true;
}

bool Mp3Decoder::same_sound(std::string& why) {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_.get(), &rate, &channels, &encoding) != MPG123_OK ||
        rate != CD_RATE || channels != 2 || encoding != MPG123_ENC_SIGNED_16) {
        why = "it is damaged: a frame holds other sound than the file began with";
        return false;
    }
    return true;
}

std::int64_t Mp3Decoder::read(unsigned char* out, std::int64_t samples, std::string& why) {
    why.clear();
    std::int64_t done = 0;
    while (done < samples) {
        std::size_t bytes = 0;
        const int status =
            mpg123_read(handle_.get(), out + done * SAMPLE_BYTES,
                        static_cast<std::size_t>((samples - done) * SAMPLE_BYTES), &bytes);
        done += static_cast<std::int64_t>(bytes) / SAMPLE_BYTES;
        if (status == MPG123_DONE) {
            break;
        }
        if (status == MPG123_NEW_FORMAT && !same_sound(why)) {
            return -1;
        }
        if (status != MPG123_OK && status != MPG123_NEW_FORMAT) {
            why = "its sound cannot be decoded: " + error_text();
            return -1;
        }
    }
    return done;
}

// libmpg123 lands on the sample asked for, having decoded the frames before it first.
bool Mp3Decoder::seek(std::int64_t sample, std::string& why) {
    why.clear();
    const off_t landed = mpg123_seek(handle_.get(), static_cast<off_t>(sample), SEEK_SET);
    if (landed < 0) {
        why = "it cannot be sought in: " + error_text();
        return false;
    }
    if (landed != sample) {
        why = "its sound cannot be decoded as far as sample " + std::to_string(sample);
        return false;
    }
    return true;
}

} // namespace

bool is_mp3_file(const std::string& path) {
    return is_layer3_header(head_after_id3_tag(path, 4));
}

std::unique_ptr<AudioDecoder> open_mp3(const std::string& path, std::string& why) {
    auto decoder = std::make_unique<Mp3Decoder>();
    if (!decoder->open(path, why)) {
        return nullptr;
    }
    return decoder;
}
