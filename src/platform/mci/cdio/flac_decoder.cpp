#include "platform/mci/cdio/flac_decoder.h"

#include "platform/mci/cdio/file_head.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

std::string damage_text(FLAC__StreamDecoderErrorStatus status) {
    switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
        return "it is damaged: the decoder lost its place in it";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
        return "it is damaged: a frame's header is corrupt";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
        return "it is damaged: a frame fails its checksum";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
        return "it holds a stream the decoder cannot parse";
    default: return "it is damaged";
    }
}

struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

// Where the last frames of a stream end, as libFLAC decodes them from near the file's end.
struct LastFrames {
    const FLAC__StreamMetadata_StreamInfo* info = nullptr;
    bool troubled = false; // damage or lost sync since the frame before
    std::int64_t end = -1; // the sample after the last sound frame decoded
};

FLAC__StreamDecoderWriteStatus on_last_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const[], void* self) {
    auto& last = *static_cast<LastFrames*>(self);
    const FLAC__FrameHeader& header = frame->header;
    // A frame found just after a jump or damage may be a false start: only one that follows
    // a sound frame is believed.
    if (!last.troubled) {
        const FLAC__uint64 first =
            header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                ? header.number.sample_number
                : FLAC__uint64{header.number.frame_number} * last.info->min_blocksize;
        last.end = static_cast<std::int64_t>(first + header.blocksize);
    }
    last.troubled = false;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_last_frames_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self) {
    static_cast<LastFrames*>(self)->troubled = true;
}

// The samples of a stream whose header leaves its length unsaid (written as it was encoded, to
// a pipe): where its last frames say they end, each frame's header giving its first sample.
// libFLAC decodes the frames of the file's last stretch, after skipping to it; -1 when it finds
// none there. A guess only: damage further in is found when the file is decoded whole.
std::int64_t samples_by_last_frames(const std::string& path,
                                    const FLAC__StreamMetadata_StreamInfo& info) {
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!decoder || file == nullptr) {
        if (file != nullptr) {
            std::fclose(file);
        }
        return -1;
    }
    LastFrames last{&info};
    // libFLAC closes the file when the decoder goes.
    if (FLAC__stream_decoder_init_FILE(decoder.get(), file, on_last_frame, nullptr,
                                       on_last_frames_error,
                                       &last) != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
        !FLAC__stream_decoder_process_until_end_of_metadata(decoder.get())) {
        return -1;
    }
    FLAC__uint64 sound = 0;
    FLAC__stream_decoder_get_decode_position(decoder.get(), &sound);
    // Enough for the last three frames, however the stream was encoded.
    const std::int64_t frameBytes =
        info.max_framesize > 0
            ? info.max_framesize
            : std::int64_t{info.max_blocksize} * info.channels * info.bits_per_sample / 8 + 32;
    if (::fseeko(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const std::int64_t tail =
        std::max(static_cast<std::int64_t>(sound), std::int64_t{::ftello(file)} - 3 * frameBytes);
    if (::fseeko(file, static_cast<off_t>(tail), SEEK_SET) != 0 ||
        !FLAC__stream_decoder_flush(decoder.get())) {
        return -1;
    }
    last.troubled = tail > static_cast<std::int64_t>(sound); // landed inside a frame, likely
    while (FLAC__stream_decoder_get_state(decoder.get()) != FLAC__STREAM_DECODER_END_OF_STREAM &&
           FLAC__stream_decoder_process_single(decoder.get())) {
    }
    return last.end;
}

class FlacDecoder final : public AudioDecoder {
  public:
    // True when the file is open and holds CD sound; false with the reason in `why`, or with
    // `why` empty when its sound needs converting.
    bool open(const std::string& path, std::string& why);
    std::int64_t read(unsigned char* out, std::int64_t samples, std::string& why) override;
    bool seek(std::int64_t sample, std::string& why) override;
    std::int64_t declared_samples() const override;
    std::int64_t declared_padding() const override { return 0; }
    std::int64_t estimated_samples() const override;

  private:
    static FLAC__StreamDecoderWriteStatus on_frame(const FLAC__StreamDecoder*,
                                                   const FLAC__Frame* frame,
                                                   const FLAC__int32* const channels[], void* self);
    static void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                            void* self);
    static void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                         void* self);

    void append(const FLAC__Frame& frame, const FLAC__int32* const channels[]);
    // Decodes frames until there is sound to read: false at the end (why empty) or on damage.
    bool decode_more(std::string& why);
    std::int64_t ready() const {
        return static_cast<std::int64_t>(pending_.size() - pendingAt_) / SAMPLE_BYTES;
    }

    std::string path_;
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder_;
    FLAC__StreamMetadata_StreamInfo info_{};
    mutable std::optional<std::int64_t> estimate_; // worked out when first asked
    bool haveInfo_ = false;
    std::string damage_; // what the decoder reported, when it did

    std::vector<unsigned char> pending_; // decoded sound not read yet
    std::size_t pendingAt_ = 0;
    std::int64_t position_ = 0; // the sample of the file that the next read gives
};

bool FlacDecoder::open(const std::string& path, std::string& why) {
    path_ = path;
    decoder_.reset(FLAC__stream_decoder_new());
    if (!decoder_) {
        why = "there is no memory to decode it";
        return false;
    }
    const FLAC__StreamDecoderInitStatus status = FLAC__stream_decoder_init_file(
        decoder_.get(), path.c_str(), on_frame, on_metadata, on_error, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        why = "it cannot be opened: " + std::string(std::strerror(errno));
        return false;
    }
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_.get()) || !haveInfo_ ||
        !damage_.empty()) {
        why = damage_.empty() ? "it cannot be read as a FLAC file" : damage_;
        return false;
    }
    if (info_.sample_rate != CD_RATE || info_.channels > 2) {
        why.clear();
        return false;
    }
    return true;
}

void FlacDecoder::on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                              void* self) {
    auto& decoder = *static_cast<FlacDecoder*>(self);
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
        decoder.info_ = metadata->data.stream_info;
        decoder.haveInfo_ = true;
    }
}

void FlacDecoder::on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                           void* self) {
    auto& decoder = *static_cast<FlacDecoder*>(self);
    if (decoder.damage_.empty()) {
        decoder.damage_ = damage_text(status);
    }
}

// libFLAC hands a damaged frame on as silence after reporting it: a player must not guess, so
// once damage is reported nothing more is taken. A frame whose sound is not the sound its
// header promised (another rate, more channels, other bits) is damage too.
FLAC__StreamDecoderWriteStatus FlacDecoder::on_frame(const FLAC__StreamDecoder*,
                                                     const FLAC__Frame* frame,
                                                     const FLAC__int32* const channels[],
                                                     void* self) {
    auto& decoder = *static_cast<FlacDecoder*>(self);
    const FLAC__FrameHeader& header = frame->header;
    if (decoder.damage_.empty() && (header.sample_rate != decoder.info_.sample_rate ||
                                    header.channels != decoder.info_.channels ||
                                    header.bits_per_sample != decoder.info_.bits_per_sample)) {
        decoder.damage_ = "it is damaged: a frame holds other sound than its header says";
    }
    if (!decoder.damage_.empty()) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    decoder.append(*frame, channels);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// The frame's samples as 16-bit little-endian stereo: deeper samples are cut to their top 16
// bits, shallower ones raised to full scale, a mono frame heard the same on both sides.
void FlacDecoder::append(const FLAC__Frame& frame, const FLAC__int32* const channels[]) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_));
    pendingAt_ = 0;
    const unsigned bits = frame.header.bits_per_sample;
    const auto to16 = [bits](FLAC__int32 sample) {
        return static_cast<std::uint16_t>(bits > 16 ? sample >> (bits - 16)
                                                    : sample * (1 << (16 - bits)));
    };
    const FLAC__int32* left = channels[0];
    const FLAC__int32* right = frame.header.channels > 1 ? channels[1] : channels[0];
    const std::size_t start = pending_.size();
    pending_.resize(start + frame.header.blocksize * SAMPLE_BYTES);
    unsigned char* out = pending_.data() + start;
    for (unsigned i = 0; i < frame.header.blocksize; ++i, out += SAMPLE_BYTES) {
        const std::uint16_t l = to16(left[i]);
        const std::uint16_t r = to16(right[i]);
        out[0] = static_cast<unsigned char>(l);
        out[1] = static_cast<unsigned char>(l >> 8);
        out[2] = static_cast<unsigned char>(r);
        out[3] = static_cast<unsigned char>(r >> 8);
    }
}

bool FlacDecoder::decode_more(std::string& why) {
    while (ready() == 0) {
        if (FLAC__stream_decoder_get_state(decoder_.get()) == FLAC__STREAM_DECODER_END_OF_STREAM) {
            return false;
        }
        const bool decoded = FLAC__stream_decoder_process_single(decoder_.get());
        if (!damage_.empty() || !decoded) {
            why = damage_.empty() ? "its sound cannot be decoded" : damage_;
            return false;
        }
    }
    return true;
}

std::int64_t FlacDecoder::read(unsigned char* out, std::int64_t samples, std::string& why) {
    why.clear();
    std::int64_t done = 0;
    while (done < samples && (ready() > 0 || decode_more(why))) {
        const std::int64_t taken = std::min(ready(), samples - done);
        const auto bytes = static_cast<std::size_t>(taken * SAMPLE_BYTES);
        std::memcpy(out + done * SAMPLE_BYTES, pending_.data() + pendingAt_, bytes);
        pendingAt_ += bytes;
        position_ += taken;
        done += taken;
    }
    return why.empty() ? done : -1;
}

bool FlacDecoder::seek(std::int64_t sample, std::string& why) {
    why.clear();
    if (sample >= position_ && sample - position_ <= ready()) { // already decoded
        pendingAt_ += static_cast<std::size_t>((sample - position_) * SAMPLE_BYTES);
        position_ = sample;
        return true;
    }
    pending_.clear();
    pendingAt_ = 0;
    position_ = sample;
    // The seek hands on the frame that holds `sample`, cut to start there.
    if (!FLAC__stream_decoder_seek_absolute(decoder_.get(), static_cast<FLAC__uint64>(sample))) {
        why = damage_.empty()
                  ? "its sound cannot be decoded as far as sample " + std::to_string(sample)
                  : damage_;
        FLAC__stream_decoder_flush(decoder_.get()); // decoding may only go on after a flush
        return false;
    }
    why = damage_;
    return damage_.empty();
}

std::int64_t FlacDecoder::declared_samples() const {
    return info_.total_samples == 0 ? -1 : static_cast<std::int64_t>(info_.total_samples);
}

std::int64_t FlacDecoder::estimated_samples() const {
    if (info_.total_samples != 0) {
        return -1; // stated
    }
    if (!estimate_) {
        estimate_ = samples_by_last_frames(path_, info_);
    }
    return *estimate_;
}

} // namespace

bool is_flac_file(const std::string& path) {
    return head_after_id3_tag(path, 4) == "fLaC";
}

std::unique_ptr<AudioDecoder> open_flac(const std::string& path, std::string& why) {
    auto decoder = std::make_unique<FlacDecoder>();
    if (!decoder->open(path, why)) {
        return nullptr;
    }
    return decoder;
}
