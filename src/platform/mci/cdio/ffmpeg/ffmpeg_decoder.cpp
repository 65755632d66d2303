// A rip's audio file in any format but FLAC (WAV, AIFF, APE, WavPack, TTA, ALAC, Ogg, MP3, ...)
// decoded through FFmpeg's libraries. A container's header is never heard, since the
// container's own reader skips it. Built as a module of its own, loaded when a rip first needs it.
#include "platform/mci/cdio/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace {

constexpr AVRational CD_TIME_BASE{1, CD_RATE};
// Skipping forward this far is quicker by decoding than by a seek in the container.
constexpr std::int64_t DECODE_AHEAD_LIMIT = 10 * CD_RATE;
// A seek lands this far before the sample asked for and decodes up to it: a lossy frame is
// only decoded as in continuous play once the decoder has seen the frames before it. An MP3
// frame takes part of its data from up to 511 bytes before it (five frames at 32 kbit/s) and
// overlaps the frame before; ten frames of 1,152 samples cover that at any bit rate.
constexpr std::int64_t SEEK_PREROLL = 10 * 1152;
// The sound that real audio files hold. A header outside these bounds is hostile or broken: a
// rate of 1 Hz would make every sample of the file 44,100 of the CD's, and a frame of a few
// thousand samples hundreds of megabytes.
constexpr int LOWEST_RATE = 8000;
constexpr int HIGHEST_RATE = 768000;
constexpr int MOST_CHANNELS = 8;

bool plausible_sound(int rate, int channels) {
    return rate >= LOWEST_RATE && rate <= HIGHEST_RATE && channels >= 1 &&
           channels <= MOST_CHANNELS;
}

std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg's own messages would reach the terminal for every damaged file; the reason a file is
// refused is reported once, by whoever refuses it.
void quiet_ffmpeg() {
    static std::once_flag quieted;
    std::call_once(quieted, [] { av_log_set_level(AV_LOG_QUIET); });
}

} // namespace

class FfmpegDecoder final : public AudioDecoder {
  public:
    FfmpegDecoder() = default;
    ~FfmpegDecoder() override;
    FfmpegDecoder(const FfmpegDecoder&) = delete;
    FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

    // Opens `path`; false with the reason in `why` when it holds no sound that can be decoded.
    bool open(const std::string& path, std::string& why);
    std::int64_t read(unsigned char* out, std::int64_t samples, std::string& why) override;
    bool seek(std::int64_t sample, std::string& why) override;
    std::int64_t declared_samples() const override;
    std::int64_t declared_padding() const override;
    std::int64_t estimated_samples() const override;

  private:
    void close();
    // Sets the converter up for sound of this layout, format and rate.
    bool start_converter(const AVChannelLayout& layout, AVSampleFormat format, int rate,
                         std::string& why);
    // Sets the converter up again when a frame's sound is not what it was set up for: a header
    // may promise other sound than its frames hold.
    bool follow_frame(const AVFrame& frame, std::string& why);
    // Decodes the next piece of sound into pending_; false at the end (why empty) or on error.
    bool decode_more(std::string& why);
    bool convert(const AVFrame* frame, std::string& why);
    bool seek_in_container(std::int64_t sample, std::string& why);

    std::string path_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* converter_ = nullptr;
    AVChannelLayout converterLayout_{}; // what the converter was set up for
    AVSampleFormat converterFormat_ = AV_SAMPLE_FMT_NONE;
    int converterRate_ = 0;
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

FfmpegDecoder::~FfmpegDecoder() {
    close();
}

void FfmpegDecoder::close() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    swr_free(&converter_);
    av_channel_layout_uninit(&converterLayout_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    stream_ = -1;
    drained_ = false;
    pending_.clear();
    pendingAt_ = 0;
    position_ = 0;
    placeAfterSeek_ = false;
    seekTarget_ = 0;
}

bool FfmpegDecoder::open(const std::string& path, std::string& why) {
    quiet_ffmpeg();
    close();
    path_ = path;
    int rc = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    if (rc >= 0) {
        rc = avformat_find_stream_info(format_, nullptr);
    }
    if (rc < 0) {
        why = "it cannot be read as a sound file: " + error_text(rc);
        return false;
    }
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream_ < 0 || decoder == nullptr) {
        why = "it holds no sound that can be decoded";
        return false;
    }
    codec_ = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec_, format_->streams[stream_]->codecpar);
    // A damaged frame is an error, never sound: a player must not guess.
    codec_->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
    if ((rc = avcodec_open2(codec_, decoder, nullptr)) < 0) {
        why = "its sound cannot be decoded: " + error_text(rc);
        return false;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    return start_converter(codec_->ch_layout, codec_->sample_fmt, codec_->sample_rate, why);
}

bool FfmpegDecoder::start_converter(const AVChannelLayout& layout, AVSampleFormat format, int rate,
                                    std::string& why) {
    swr_free(&converter_);
    av_channel_layout_uninit(&converterLayout_);
    if (!plausible_sound(rate, layout.nb_channels)) {
        why = "it claims sound no audio file holds (" + std::to_string(layout.nb_channels) +
              " channels at " + std::to_string(rate) + " Hz)";
        return false;
    }
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // FFmpeg 5 takes the layout as non-const, but only reads it.
    const int rc =
        swr_alloc_set_opts2(&converter_, &stereo, AV_SAMPLE_FMT_S16, CD_RATE,
                            const_cast<AVChannelLayout*>(&layout), format, rate, 0, nullptr);
    // A mono recording is heard the same on both sides, at its own level (the converter would
    // lower it by 3 dB, as for a centre speaker).
    static constexpr double BOTH_SIDES[] = {1.0, 1.0};
    if (rc >= 0 && layout.nb_channels == 1) {
        swr_set_matrix(converter_, BOTH_SIDES, 1);
    }
    if (rc < 0 || swr_init(converter_) < 0 ||
        av_channel_layout_copy(&converterLayout_, &layout) < 0) {
        why = "its sound cannot be converted to CD sound";
        return false;
    }
    converterFormat_ = format;
    converterRate_ = rate;
    return true;
}

bool FfmpegDecoder::follow_frame(const AVFrame& frame, std::string& why) {
    if (av_channel_layout_compare(&frame.ch_layout, &converterLayout_) == 0 &&
        frame.format == converterFormat_ && frame.sample_rate == converterRate_) {
        return true;
    }
    return start_converter(frame.ch_layout, static_cast<AVSampleFormat>(frame.format),
                           frame.sample_rate, why);
}

std::int64_t FfmpegDecoder::declared_samples() const {
    if (format_ == nullptr) {
        return -1;
    }
    const AVStream* stream = format_->streams[stream_];
    // A length guessed from the bit rate (a FLAC whose header leaves it out, an MP3 with no
    // Xing header) is no length; nor is one at another rate, which converting changes.
    const bool stated = codec_->sample_rate == CD_RATE &&
                        format_->duration_estimation_method == AVFMT_DURATION_FROM_STREAM;
    if (!stated || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) {
        return -1;
    }
    return av_rescale_q(stream->duration, stream->time_base, CD_TIME_BASE);
}

// FFmpeg's own guess: the stream's duration however it was found, else the container's (an MP3
// without a Xing header: its size over its first frame's bit rate).
std::int64_t FfmpegDecoder::estimated_samples() const {
    if (format_ == nullptr) {
        return -1;
    }
    const AVStream* stream = format_->streams[stream_];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        return av_rescale_q(stream->duration, stream->time_base, CD_TIME_BASE);
    }
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
        return av_rescale_q(format_->duration, AV_TIME_BASE_Q, CD_TIME_BASE);
    }
    return -1;
}

// An MP3's stated length counts whole frames; its decoder drops the encoder's delay at the
// start (the stream's start time) and the padding of the last frames that the LAME header
// names (at most two frames), which FFmpeg only tells in the last packet. An Ogg stream's last
// granule position counts what is heard.
std::int64_t FfmpegDecoder::declared_padding() const {
    if (format_ == nullptr) {
        return 0;
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec_->codec_id);
    if (descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0) {
        return 0;
    }
    const AVStream* stream = format_->streams[stream_];
    const std::int64_t delay =
        stream->start_time == AV_NOPTS_VALUE || stream->start_time <= 0
            ? 0
            : av_rescale_q(stream->start_time, stream->time_base, CD_TIME_BASE);
    return delay + 2 * std::int64_t{stream->codecpar->frame_size};
}

bool FfmpegDecoder::convert(const AVFrame* frame, std::string& why) {
    if (frame != nullptr && !follow_frame(*frame, why)) {
        return false;
    }
    const int room = swr_get_out_samples(converter_, frame == nullptr ? 0 : frame->nb_samples);
    if (room < 0) {
        why = error_text(room);
        return false;
    }
    // What was read is dropped first, so the buffer only grows by what is new.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_));
    pendingAt_ = 0;
    const std::size_t before = pending_.size();
    pending_.resize(before + static_cast<std::size_t>(room) * SAMPLE_BYTES);
    std::uint8_t* out = pending_.data() + before;
    const int made = frame == nullptr
                         ? swr_convert(converter_, &out, room, nullptr, 0)
                         : swr_convert(converter_, &out, room,
                                       const_cast<const std::uint8_t**>(frame->extended_data),
                                       frame->nb_samples);
    if (made < 0) {
        why = error_text(made);
        return false;
    }
    pending_.resize(before + static_cast<std::size_t>(made) * SAMPLE_BYTES);
    return true;
}

// After a seek in the container, the first piece decoded tells where it landed: the sound
// before the sample asked for is dropped.
bool FfmpegDecoder::decode_more(std::string& why) {
    while (true) {
        int rc = avcodec_receive_frame(codec_, frame_);
        if (rc == 0) {
            if (placeAfterSeek_) {
                placeAfterSeek_ = false;
                const std::int64_t stamp = frame_->best_effort_timestamp;
                const AVStream* stream = format_->streams[stream_];
                const std::int64_t start =
                    stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
                if (stamp == AV_NOPTS_VALUE) {
                    why = "it cannot be sought in";
                    av_frame_unref(frame_);
                    return false;
                }
                // A frame stamped before the stream's start is its first: the decoder has
                // dropped the encoder's delay from it.
                position_ = std::max<std::int64_t>(
                    0, av_rescale_q(stamp - start, stream->time_base, CD_TIME_BASE));
                if (position_ > seekTarget_) {
                    why = "a seek in it went past the sound asked for";
                    av_frame_unref(frame_);
                    return false;
                }
            }
            const bool converted = convert(frame_, why);
            av_frame_unref(frame_);
            return converted;
        }
        if (rc == AVERROR_EOF) {
            drained_ = true;
            return convert(nullptr, why) && pending_.size() > pendingAt_;
        }
        if (rc != AVERROR(EAGAIN)) {
            why = "its sound cannot be decoded: " + error_text(rc);
            return false;
        }
        rc = av_read_frame(format_, packet_);
        if (rc == AVERROR_EOF) {
            rc = avcodec_send_packet(codec_, nullptr);
        } else if (rc >= 0) {
            if (packet_->stream_index == stream_) {
                rc = avcodec_send_packet(codec_, packet_);
            }
            av_packet_unref(packet_);
        }
        if (rc < 0 && rc != AVERROR_EOF) {
            why = "its sound cannot be decoded: " + error_text(rc);
            return false;
        }
    }
}

std::int64_t FfmpegDecoder::read(unsigned char* out, std::int64_t samples, std::string& why) {
    why.clear();
    if (format_ == nullptr) {
        why = "it is not open";
        return -1;
    }
    std::int64_t done = 0;
    while (done < samples) {
        if (pending_.size() == pendingAt_) {
            if (drained_ || !decode_more(why)) {
                if (!why.empty()) {
                    return -1;
                }
                break;
            }
            continue;
        }
        const std::int64_t ready =
            static_cast<std::int64_t>(pending_.size() - pendingAt_) / SAMPLE_BYTES;
        const std::int64_t taken = std::min(ready, samples - done);
        const std::size_t bytes = static_cast<std::size_t>(taken * SAMPLE_BYTES);
        if (position_ >= seekTarget_) {
            std::memcpy(out + done * SAMPLE_BYTES, pending_.data() + pendingAt_, bytes);
            done += taken;
        } else {
            // Before the sample sought: dropped, a piece at a time.
            const std::int64_t dropped = std::min(taken, seekTarget_ - position_);
            pendingAt_ += static_cast<std::size_t>(dropped * SAMPLE_BYTES);
            position_ += dropped;
            continue;
        }
        pendingAt_ += bytes;
        position_ += taken;
    }
    return done;
}

// Lands before `sample` (SEEK_PREROLL) and leaves the rest to read(), which decodes and drops
// up to it: the first sample heard is the one continuous play gives there.
bool FfmpegDecoder::seek_in_container(std::int64_t sample, std::string& why) {
    const std::int64_t from = sample - SEEK_PREROLL;
    if (from <= 0) { // the decoder drops the encoder's delay only when it starts at the start
        const std::string path = path_;
        if (!open(path, why)) {
            return false;
        }
        seekTarget_ = sample;
        return true;
    }
    const AVStream* stream = format_->streams[stream_];
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const std::int64_t stamp = av_rescale_q(from, CD_TIME_BASE, stream->time_base) + start;
    const int rc = av_seek_frame(format_, stream_, stamp, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        why = error_text(rc);
        return false;
    }
    avcodec_flush_buffers(codec_);
    pending_.clear();
    pendingAt_ = 0;
    drained_ = false;
    placeAfterSeek_ = true;
    seekTarget_ = sample;
    // Nothing of the sound before the seek is left in the converter.
    AVChannelLayout layout{};
    if (av_channel_layout_copy(&layout, &converterLayout_) < 0) {
        why = "there is no memory to decode it";
        return false;
    }
    const bool started = start_converter(layout, converterFormat_, converterRate_, why);
    av_channel_layout_uninit(&layout);
    return started;
}

bool FfmpegDecoder::seek(std::int64_t sample, std::string& why) {
    why.clear();
    if (format_ == nullptr) {
        why = "it is not open";
        return false;
    }
    if (sample >= position_ && sample - position_ <= DECODE_AHEAD_LIMIT) {
        seekTarget_ = sample; // decoded and dropped up to there
        return true;
    }
    return seek_in_container(sample, why);
}

extern "C" __attribute__((visibility("default"))) AudioDecoder*
spindle_open_with_ffmpeg(const char* path, std::string* why) {
    auto decoder = std::make_unique<FfmpegDecoder>();
    if (!decoder->open(path, *why)) {
        return nullptr;
    }
    return decoder.release();
}
static_assert(std::is_same_v<decltype(&spindle_open_with_ffmpeg), OpenWithFfmpeg>);
