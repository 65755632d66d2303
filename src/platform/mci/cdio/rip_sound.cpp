#include "platform/mci/cdio/rip_sound.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The sound of a raw image: its whole sectors (a part of a sector at its end, left by a copy
// cut short, is no sector of the disc).
std::optional<std::int64_t> measure_raw(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t bytes = fs::file_size(file, error);
    if (error) {
        report_disc_problem(file, "it cannot be read: " + error.message());
        return std::nullopt;
    }
    const auto sectors = static_cast<std::int64_t>(bytes / SECTOR_BYTES);
    if (sectors == 0) {
        report_disc_problem(file, "it holds no sound: it is shorter than a sector");
        return std::nullopt;
    }
    return sectors * SAMPLES_PER_SECTOR;
}

// A file whose header states its length is checked by decoding its last part only: a file cut
// short, or damaged at its end, fails there. Damage further in is found as it is played.
constexpr std::int64_t CHECKED_TAIL = SAMPLES_PER_SECTOR * 75; // a second

// Decodes from where `decoder` stands to the end: the samples read, or nothing when the sound
// cannot be decoded (the reason in `why`, empty when the load was abandoned).
std::optional<std::int64_t> decode_to_end(DecodedFile& decoder, const Abandoned& abandoned,
                                          std::string& why) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(SAMPLES_PER_SECTOR * 75) *
                                      SAMPLE_BYTES);
    const auto chunk = static_cast<std::int64_t>(buffer.size()) / SAMPLE_BYTES;
    std::int64_t samples = 0;
    for (std::int64_t got = 0; (got = decoder.read(buffer.data(), chunk, why)) != 0;) {
        if (got < 0) {
            return std::nullopt;
        }
        if (abandoned && abandoned()) {
            why.clear();
            return std::nullopt;
        }
        samples += got;
    }
    return samples;
}

// The sound of a file: its length as its header states it, its last part decoded (which
// also finds where a lossy file's padding ends); or, when the header does not state it (an MP3
// with no Xing header, another rate), the whole file decoded, or with RipLengths::Estimated the
// length its decoder guesses. Nothing when it is damaged (the reason reported) or the load was
// abandoned.
std::optional<FileLength> measure(const fs::path& file, const Abandoned& abandoned,
                                  RipLengths lengths) {
    DecodedFile decoder;
    std::string why;
    if (!decoder.open(file.string(), why)) {
        report_disc_problem(file, why);
        return std::nullopt;
    }
    const std::int64_t declared = decoder.declared_samples();
    if (declared < 0 && lengths == RipLengths::Estimated && decoder.estimated_samples() > 0) {
        return FileLength{decoder.estimated_samples(), true};
    }
    const std::int64_t from = std::max<std::int64_t>(0, declared - CHECKED_TAIL);
    std::optional<std::int64_t> tail;
    if (decoder.seek(from, why)) {
        tail = decode_to_end(decoder, abandoned, why);
    }
    if (!tail) {
        if (!why.empty()) {
            report_disc_problem(file, "it is cut short or damaged at its end: " + why);
        }
        return std::nullopt;
    }
    const std::int64_t samples = from + *tail;
    if (declared - decoder.declared_padding() > samples) {
        report_disc_problem(file, "it is cut short: its sound cannot be decoded past sample " +
                                      std::to_string(samples) + " of its " +
                                      std::to_string(declared));
        return std::nullopt;
    }
    if (samples == 0) {
        report_disc_problem(file, "it holds no sound");
        return std::nullopt;
    }
    return FileLength{samples, false};
}

} // namespace

std::optional<FileLength> measure_file(const fs::path& file, RipFile::Kind kind,
                                       const Abandoned& abandoned, RipLengths lengths) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        report_disc_problem(file, "the file is not there");
        return std::nullopt;
    }
    if (kind != RipFile::Kind::Decoded) {
        const std::optional<std::int64_t> samples = measure_raw(file);
        return samples ? std::optional(FileLength{*samples, false}) : std::nullopt;
    }
    return measure(file, abandoned, lengths);
}

std::shared_ptr<RipMap> map_files(const std::vector<fs::path>& files,
                                  const std::vector<RipFile::Kind>& kinds,
                                  const Abandoned& abandoned, RipLengths lengths) {
    auto map = std::make_shared<RipMap>();
    std::int32_t frame = FIRST_SECTOR_FRAME;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (abandoned && abandoned()) {
            return nullptr;
        }
        const fs::path& path = files[i];
        const std::optional<FileLength> length = measure_file(path, kinds[i], abandoned, lengths);
        if (!length) {
            return nullptr;
        }
        if (length->samples > (MAX_DISC_FRAMES - frame) * SAMPLES_PER_SECTOR) {
            report_disc_problem(path, "the rip would be longer than a disc can be (99:59:74)");
            return nullptr;
        }
        map->files.push_back(
            {path.string(), kinds[i], frame, 0, length->samples, length->estimated});
        frame += sectors_of(length->samples);
    }
    return map;
}

// --- Reading sectors ------------------------------------------------------------------------

RipReader::RipReader(std::shared_ptr<const RipMap> map) : map_(std::move(map)) {}

// A raw image read as it lies: a read that comes short (the file cut meanwhile) fails, so that
// what is missing is never heard as what the buffer held.
bool RipReader::read_raw(std::size_t file, std::int64_t sample, std::int64_t samples,
                         unsigned char* out) {
    const RipFile& in = map_->files[file];
    if (open_ != in.path) {
        open_.reset();
        raw_.reset(::open(in.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!raw_) {
            report_disc_problem(in.path,
                                std::string("it cannot be opened: ") + std::strerror(errno));
            return false;
        }
        open_ = in.path;
    }
    const auto bytes = static_cast<std::size_t>(samples * SAMPLE_BYTES);
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t got = ::pread(raw_.get().fd, out + done, bytes - done,
                                    static_cast<off_t>((in.offset + sample) * SAMPLE_BYTES + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            report_disc_problem(in.path,
                                got < 0 ? std::string(std::strerror(errno)) : "it ends early");
            open_.reset();
            raw_.reset();
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    if (in.kind == RipFile::Kind::RawBigEndian) {
        for (std::size_t b = 0; b + 1 < bytes; b += 2) {
            std::swap(out[b], out[b + 1]);
        }
    }
    return true;
}

bool RipReader::read_from_file(std::size_t file, std::int64_t sample, std::int64_t samples,
                               unsigned char* out) {
    const RipFile& in = map_->files[file];
    if (in.kind != RipFile::Kind::Decoded) {
        return read_raw(file, sample, samples, out);
    }
    std::string why;
    if (open_ != in.path) {
        open_.reset();
        raw_.reset();
        if (!decoder_.open(in.path, why)) {
            report_disc_problem(in.path, why);
            return false;
        }
        open_ = in.path;
    }
    if (!decoder_.seek(in.offset + sample, why)) {
        report_disc_problem(in.path, why);
        open_.reset();
        return false;
    }
    for (std::int64_t done = 0; done < samples;) {
        const std::int64_t got = decoder_.read(out + done * SAMPLE_BYTES, samples - done, why);
        if (got == 0 && in.estimated) {
            return true; // a guess past the file's end: silence until the next part
        }
        if (got <= 0) {
            report_disc_problem(in.path, got < 0 ? why : "it ends early");
            open_.reset();
            return false;
        }
        done += got;
    }
    return true;
}

bool RipReader::read(std::int32_t frame, std::int32_t count, unsigned char* out) {
    if (count <= 0) {
        return false;
    }
    std::memset(out, 0, static_cast<std::size_t>(count) * SECTOR_BYTES);
    const std::int32_t end = frame + count;
    for (std::size_t file = 0; file < map_->files.size(); ++file) {
        const RipFile& in = map_->files[file];
        const std::int32_t first = std::max(frame, in.firstFrame);
        const std::int32_t last = std::min(end, in.firstFrame + in.sectors());
        if (first >= last || in.kind == RipFile::Kind::Silence) {
            continue; // silence is what the buffer holds already
        }
        // The samples of [first, last) that the file holds; the rest of a sector is silence.
        const std::int64_t sample = (first - in.firstFrame) * SAMPLES_PER_SECTOR;
        const std::int64_t samples =
            std::min<std::int64_t>((last - first) * SAMPLES_PER_SECTOR, in.samples - sample);
        unsigned char* into = out + static_cast<std::size_t>(first - frame) * SECTOR_BYTES;
        if (!read_from_file(file, sample, samples, into)) {
            return false;
        }
    }
    return true;
}
