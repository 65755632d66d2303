// A disc made from a cue sheet: its FILE lines name raw images (.bin, samples as on the disc,
// little-endian, or big-endian when the sheet calls them MOTOROLA) or audio files in FLAC, WAV
// or any other format that FFmpeg decodes, one per track, one for the whole disc, or anything
// between. The sheet gives the tracks, their starts and pregaps and the texts; the files give
// the sound and, in sum, the disc's length: one after another, a decoded file padded with
// silence to a whole sector, a raw image counted in whole sectors.
#pragma once

#include "platform/mci/cd_drive.h"
#include "platform/mci/cdio/decoded_file.h"
#include "platform/mci/cdio/disc_source.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where each file's sound lies on the disc.
struct RipFile {
    enum class Kind { Decoded, RawLittleEndian, RawBigEndian };
    std::string path;
    Kind kind = Kind::Decoded;
    std::int32_t firstFrame = 0; // the disc frame of its first sample
    std::int64_t samples = 0;    // of 44.1 kHz stereo
};
struct RipMap {
    std::vector<RipFile> files; // in disc order
};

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

// Any thread. Says on stderr and in the trace (a "rip" line) why the disc image file `file` is no
// disc.
void report_disc_problem(const std::filesystem::path& file, std::string_view reason);

// Any thread. The file that a FILE line `name` of the sheet `cue` means, as ripping programs write
// them: relative to the sheet's own folder (its symlinks followed) or absolute, in another letter
// case, a Windows path whose last component is beside the sheet; as the last resort (`ownName`,
// for a sheet of one file), the sheet's own base name with .flac, .wav, .ape, .wv or .bin. When
// nothing is found, the name as written, to report.
std::filesystem::path sheet_file(const std::filesystem::path& cue, const std::string& name,
                                 bool ownName);

// Asked now and then while a rip is read: true when what is read is no longer wanted (the disc
// was taken out or changed meanwhile).
using Abandoned = std::function<bool()>;

// A load's thread. Reads the rip of the cue sheet `cue`: a raw image is measured by its size; an
// audio file by the length it states, with its last part decoded (a file that does not state its
// length is decoded whole), so that a file cut short or not audio is no disc rather than noise. A
// failure is reported on stderr and in the trace with the file and the reason; an abandoned load
// gives no disc and reports nothing.
RipLoad load_rip(const std::filesystem::path& cue, const Abandoned& abandoned = {});

// The player's worker. Reads a rip's sectors: each file read or decoded from where it is asked for.
class RipReader {
  public:
    explicit RipReader(std::shared_ptr<const RipMap> map);
    ~RipReader();
    RipReader(const RipReader&) = delete;
    RipReader& operator=(const RipReader&) = delete;
    // Reads `count` sectors from `frame` as in SectorReader::read; the silence after a file's
    // last sample is read as silence.
    bool read(std::int32_t frame, std::int32_t count, unsigned char* out);

  private:
    bool read_from_file(std::size_t file, std::int64_t sample, std::int64_t samples,
                        unsigned char* out);

    bool read_raw(std::size_t file, std::int64_t sample, std::int64_t samples, unsigned char* out);
    void close_raw();

    std::shared_ptr<const RipMap> map_;
    DecodedFile decoder_;
    int raw_ = -1;                    // a raw image's descriptor
    std::optional<std::size_t> open_; // the file that decoder_ or raw_ holds
};
