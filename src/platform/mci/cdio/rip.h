// A disc made from a cue sheet or a cdrdao .toc: its FILE lines name raw images (.bin, samples as
// on the disc, little-endian, or big-endian when the sheet calls them MOTOROLA or a .toc does not
// say SWAP) or audio files in FLAC, WAV or any other format that FFmpeg decodes (see
// decoded_file.h), one per track, one for the whole disc, or anything between. The sheet gives the
// tracks, their starts and pregaps, the silence it adds (PREGAP, POSTGAP, SILENCE, ZERO) and the
// texts; the files give the sound and, in sum with that silence, the disc's length: one part after
// another, a decoded file padded with silence to a whole sector, a raw image counted in whole
// sectors.
#pragma once

#include "platform/mci/cd_drive.h"
#include "platform/mci/cdio/audio_decoder.h"
#include "platform/mci/cdio/disc_source.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::int64_t SAMPLES_PER_SECTOR = SECTOR_BYTES / SAMPLE_BYTES;
// The last frame a disc's time can name is 99:59:74; nothing of a rip lies beyond it.
inline constexpr std::int32_t MAX_DISC_FRAMES = 100 * 60 * 75;

// The whole sectors that `samples` fill, the last one padded with silence.
constexpr std::int32_t sectors_of(std::int64_t samples) {
    return static_cast<std::int32_t>((samples + SAMPLES_PER_SECTOR - 1) / SAMPLES_PER_SECTOR);
}

// Where a part of the disc's sound lies: a stretch of a file, or silence that no file holds.
struct RipFile {
    enum class Kind { Decoded, RawLittleEndian, RawBigEndian, Silence };
    std::string path; // empty for silence
    Kind kind = Kind::Decoded;
    std::int32_t firstFrame = 0; // the disc frame of its first sample
    std::int64_t offset = 0;     // the sample of the file that it starts with
    std::int64_t samples = 0;    // of 44.1 kHz stereo
    // The file does not state its length: `samples`, or whether the file holds them all, is a
    // guess (its decoder's, estimated_samples()) until the file has been decoded whole.
    bool estimated = false;

    std::int32_t sectors() const { return sectors_of(samples); }
    std::int32_t end() const { return firstFrame + sectors(); }
};
struct RipMap {
    std::vector<RipFile> files; // the parts, in disc order, one after another

    // Some file's length is a guess: the tracks lie about where they will, and the disc's
    // identity is not known until the files have been measured.
    bool provisional() const;
};

// Any thread. Where the sound at frame `frame` of `from` lies in `to`, a map of the same files
// laid out again (a provisional map and the same rip measured): the same sample of the same
// part, or the end of that part in `to` when `from` guessed it longer than it is.
std::int32_t same_sound_in(const RipMap& from, const RipMap& to, std::int32_t frame);

// Any thread. Puts `frames` of silence into `map` at the disc frame `at` (inside a part, at a
// boundary between parts, or at the map's end): what lay from `at` on comes that much later.
void insert_silence(RipMap& map, std::int32_t at, std::int32_t frames);

struct Rip {
    DiscLayout layout;
    std::optional<DiscText> text;
    std::shared_ptr<const RipMap> map;
};

// What reading a rip's sheet gave: the disc, or nothing (the reason reported); and the files it
// names, found or not, so that a change to any of them is noticed.
struct RipLoad {
    std::optional<Rip> rip;
    std::vector<std::filesystem::path> files;
};

// Any thread. True when `file` is named as a file of sound in a container or compressed (.wav,
// .flac, ...), which is decoded rather than read as raw samples.
bool names_audio_file(const std::filesystem::path& file);

// Any thread. Says on stderr and in the trace (a "rip" line) why the disc image file `file` is no
// disc.
void report_disc_problem(const std::filesystem::path& file, std::string_view reason);

// Asked now and then while a rip is read: true when what is read is no longer wanted (the disc
// was taken out or changed meanwhile).
using Abandoned = std::function<bool()>;

// How the length of a file that does not state it is found: decoded whole (seconds for an hour of
// MP3), or guessed at once (from an MP3's size and bit rate, from a FLAC stream's last frames),
// the map then provisional.
enum class RipLengths { Measured, Estimated };

// A load's thread. Reads the rip of the cue sheet `cue`: a raw image is measured by its size; an
// audio file by the length it states (a lossless header, an MP3's LAME or Xing header, an Ogg
// stream's last page), with its last part decoded (a file that does not state its length is
// decoded whole, or its length guessed as `lengths` says), so that a file cut short or not audio
// is no disc rather than noise. A failure is reported on stderr and in the trace with the file
// and the reason; an abandoned load gives no disc and reports nothing.
RipLoad load_rip(const std::filesystem::path& cue, const Abandoned& abandoned = {},
                 RipLengths lengths = RipLengths::Measured);

// A load's thread. Reads the rip of the cdrdao table of contents `toc` (toc_sheet.h) as load_rip
// reads a cue sheet's: its files measured (or guessed, as `lengths` says), a failure reported
// with the file and the reason.
RipLoad load_toc_rip(const std::filesystem::path& toc, const Abandoned& abandoned = {},
                     RipLengths lengths = RipLengths::Measured);
