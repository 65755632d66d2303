// The sound of a rip's files: each measured when the rip is read in, and read as sectors when
// it plays.
#pragma once

#include "common/unique_fd.h"
#include "platform/mci/cdio/decoded_file.h"
#include "platform/mci/cdio/rip.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

// A file's sound: how many samples, and whether that is only a guess.
struct FileLength {
    std::int64_t samples = 0;
    bool estimated = false;
};

// A load's thread. The samples of `file`'s sound, measured as map_files measures each file (with
// RipLengths::Estimated, a file that does not state its length only opened and its length
// guessed); nothing when it is missing or damaged (the reason reported) or the load was
// abandoned.
std::optional<FileLength> measure_file(const std::filesystem::path& file, RipFile::Kind kind,
                                       const Abandoned& abandoned,
                                       RipLengths lengths = RipLengths::Measured);

// A load's thread. The files' sound laid one after another from the disc's first frame, a
// decoded file padded to a whole sector: a raw image measured by its size, an audio file by the
// length it states (an MP3's by its LAME or Xing header), with its last part decoded, which
// also finds where a lossy file's padding ends (a file that does not state its length is
// decoded whole, or with RipLengths::Estimated only opened and its length guessed), so that a
// file cut short or not audio is no disc rather than noise. Nothing when a file is missing or
// damaged (the reason reported), or the load was abandoned.
std::shared_ptr<RipMap> map_files(const std::vector<std::filesystem::path>& files,
                                  const std::vector<RipFile::Kind>& kinds,
                                  const Abandoned& abandoned,
                                  RipLengths lengths = RipLengths::Measured);

// The player's worker. Reads a rip's sectors: each file read or decoded from where it is asked for,
// silence where no file lies.
class RipReader {
  public:
    explicit RipReader(std::shared_ptr<const RipMap> map);
    // Reads `count` sectors from `frame` as in SectorReader::read; the silence after a file's
    // last sample is read as silence, as is what a provisional map guessed past a file's end.
    bool read(std::int32_t frame, std::int32_t count, unsigned char* out);

  private:
    bool read_from_file(std::size_t file, std::int64_t sample, std::int64_t samples,
                        unsigned char* out);

    bool read_raw(std::size_t file, std::int64_t sample, std::int64_t samples, unsigned char* out);

    std::shared_ptr<const RipMap> map_;
    DecodedFile decoder_;
    UniqueFd raw_;                    // a raw image's descriptor
    std::optional<std::string> open_; // the file that decoder_ or raw_ holds
};
