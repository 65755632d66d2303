// A cdrdao .toc as a rip: its tracks' parts laid one after another from the disc's first frame,
// each file found beside the .toc and measured once (or its length guessed, when it does not
// state it and the rip is read in provisional).
#include "common/bounded_file.h"
#include "platform/mci/cdio/rip.h"
#include "platform/mci/cdio/rip_sound.h"
#include "platform/mci/cdio/sheet_conventions.h"
#include "platform/mci/cdio/toc_sheet.h"

#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t TOC_LIMIT = 1024 * 1024; // a .toc is a page of text

// A file that the .toc names, as found and measured.
struct NamedFile {
    fs::path path;
    RipFile::Kind kind = RipFile::Kind::Decoded;
    std::int64_t bytes = 0;   // a raw or data file's size
    std::int64_t samples = 0; // a decoded file's sound
    bool estimated = false;   // `samples` is a guess, in whole sectors
};

// cdrdao reads WAVE files (and, built with them, MP3 and Ogg) by their header; any other file is
// raw samples, big-endian unless the .toc says SWAP.
RipFile::Kind kind_of(const fs::path& file, bool swap) {
    if (names_audio_file(file)) {
        return RipFile::Kind::Decoded;
    }
    return swap ? RipFile::Kind::RawLittleEndian : RipFile::Kind::RawBigEndian;
}

class TocLoader {
  public:
    TocLoader(const fs::path& toc, const Abandoned& abandoned, RipLengths lengths, RipLoad& loaded)
        : toc_(toc), abandoned_(abandoned), lengths_(lengths), loaded_(loaded) {}

    // The disc; nothing when a file is missing or too short, or the .toc lays out no disc (the
    // reason reported).
    std::optional<Rip> rip(const TocSheet& sheet);

  private:
    const NamedFile* file(const std::string& name, RipFile::Kind kind);
    bool lay_part(std::size_t track, const TocSheet::Track& in, const TocSheet::Part& part,
                  bool lastOfDisc);
    bool refuse(std::size_t track, const std::string& why) {
        report_disc_problem(toc_, "track " + std::to_string(track + 1) + ": " + why);
        return false;
    }

    const fs::path& toc_;
    const Abandoned& abandoned_;
    RipLengths lengths_;
    RipLoad& loaded_;
    std::map<std::string, NamedFile> files_; // by the name written
    std::shared_ptr<RipMap> map_ = std::make_shared<RipMap>();
    std::int32_t frame_ = FIRST_SECTOR_FRAME; // where the next part goes
};

// The file `name`, found and measured the first time it is named; null when it cannot be.
const NamedFile* TocLoader::file(const std::string& name, RipFile::Kind kind) {
    if (const auto known = files_.find(name); known != files_.end()) {
        return &known->second;
    }
    NamedFile found{sheet_file(toc_, name, false), kind};
    loaded_.files.push_back(found.path);
    if (kind == RipFile::Kind::Decoded) {
        const std::optional<FileLength> length =
            measure_file(found.path, kind, abandoned_, lengths_);
        if (!length) {
            return nullptr;
        }
        // A guess is no closer than a sector: so taken, the parts that run to the file's end
        // still lie sector by sector, as the measured file's must.
        found.samples =
            length->estimated ? sectors_of(length->samples) * SAMPLES_PER_SECTOR : length->samples;
        found.estimated = length->estimated;
    } else {
        std::error_code error;
        const std::uintmax_t bytes = fs::file_size(found.path, error);
        if (error || !fs::is_regular_file(found.path, error)) {
            report_disc_problem(toc_, "its file " + name + " is not there");
            return nullptr;
        }
        found.bytes = static_cast<std::int64_t>(bytes);
    }
    return &files_.emplace(name, std::move(found)).first->second;
}

bool TocLoader::lay_part(std::size_t track, const TocSheet::Track& in, const TocSheet::Part& part,
                         bool lastOfDisc) {
    RipFile laid{{}, RipFile::Kind::Silence, frame_, 0, part.length.value_or(0)};
    if (part.kind == TocSheet::Part::Kind::Audio) {
        const RipFile::Kind kind = kind_of(part.file, part.swap);
        const NamedFile* source = file(part.file, kind);
        if (source == nullptr) {
            return false;
        }
        if (kind != RipFile::Kind::Decoded && part.byteOffset % SAMPLE_BYTES != 0) {
            return refuse(track, "the offset into " + part.file + " is not a whole sample");
        }
        const std::int64_t held = kind == RipFile::Kind::Decoded
                                      ? source->samples
                                      : (source->bytes - part.byteOffset) / SAMPLE_BYTES;
        laid.path = source->path.string();
        laid.kind = kind;
        laid.offset = part.byteOffset / SAMPLE_BYTES + part.start;
        laid.samples = part.length.value_or(held - laid.offset);
        laid.estimated = source->estimated;
        // A part beyond a guessed end may still lie in the file: its measurement tells.
        const bool beyondEnd = laid.offset + laid.samples > held && !source->estimated;
        if (beyondEnd || laid.samples < 0) {
            return refuse(track, "its file " + part.file + " ends before the part of it named");
        }
    } else if (part.kind == TocSheet::Part::Kind::Data && !part.length) {
        const NamedFile* source = file(part.file, RipFile::Kind::RawBigEndian);
        if (source == nullptr) {
            return false;
        }
        const std::int64_t sectors =
            (source->bytes - part.byteOffset + in.blockBytes - 1) / in.blockBytes;
        laid.samples = std::max<std::int64_t>(0, sectors) * SAMPLES_PER_SECTOR;
    }
    if (laid.samples == 0) {
        return true;
    }
    // Parts follow each other sector by sector: only the disc's last may end inside one.
    if (laid.samples % SAMPLES_PER_SECTOR != 0 && !lastOfDisc) {
        return refuse(track, "a part of it does not fill whole sectors");
    }
    if (laid.samples > std::int64_t{MAX_DISC_FRAMES - frame_} * SAMPLES_PER_SECTOR) {
        return refuse(track, "the disc would be longer than a disc can be (99:59:74)");
    }
    map_->files.push_back(laid);
    frame_ = laid.end();
    return true;
}

std::optional<Rip> TocLoader::rip(const TocSheet& sheet) {
    DiscLayout layout;
    DiscText text{
        sheet_text_as_utf8(sheet.performer.c_str()), sheet_text_as_utf8(sheet.title.c_str()), {}};
    for (std::size_t t = 0; t < sheet.tracks.size(); ++t) {
        const TocSheet::Track& track = sheet.tracks[t];
        const std::int32_t begin = frame_;
        for (std::size_t p = 0; p < track.parts.size(); ++p) {
            const bool lastOfDisc = t + 1 == sheet.tracks.size() && p + 1 == track.parts.size();
            if (!lay_part(t, track, track.parts[p], lastOfDisc)) {
                return std::nullopt;
            }
        }
        if (track.start % SAMPLES_PER_SECTOR != 0) {
            refuse(t, "its START is not on a sector");
            return std::nullopt;
        }
        const std::int64_t start = begin + track.start / SAMPLES_PER_SECTOR;
        if (start >= frame_) {
            refuse(t, frame_ == begin ? "it holds no sound" : "its START lies at or past its end");
            return std::nullopt;
        }
        layout.toc.tracks.push_back({static_cast<std::int32_t>(start), 0});
        layout.audio.push_back(track.audio);
        layout.preemphasis.push_back(track.preemphasis);
        text.tracks.push_back(sheet_text_as_utf8(track.title.c_str()));
    }
    layout.toc.leadout = frame_;
    if (!finish_layout(layout)) {
        report_disc_problem(toc_, "it holds no track of sound");
        return std::nullopt;
    }
    text.tracks.resize(layout.toc.tracks.size());
    return Rip{std::move(layout), text.empty() ? std::nullopt : std::optional(text), map_};
}

} // namespace

RipLoad load_toc_rip(const fs::path& toc, const Abandoned& abandoned, RipLengths lengths) {
    RipLoad loaded;
    const std::optional<std::string> text = read_bounded_file(toc, TOC_LIMIT);
    if (!text) {
        report_disc_problem(toc, "the table of contents cannot be read");
        return loaded;
    }
    std::string why;
    const std::optional<TocSheet> sheet = read_toc_sheet(*text, why);
    if (!sheet) {
        report_disc_problem(toc, "it is no cdrdao table of contents that can be played: " + why);
        return loaded;
    }
    loaded.rip = TocLoader(toc, abandoned, lengths, loaded).rip(*sheet);
    return loaded;
}
