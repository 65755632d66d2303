#include "platform/mci/cdio/rip.h"

#include "common/bounded_file.h"
#include "common/text.h"
#include "platform/mci/cdio/rip_sound.h"
#include "platform/mci/cdio/sheet_conventions.h"
#include "platform/mci/cdio/sheet_reader.h"
#include "platform/trace.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_TRACKS = 99;
constexpr std::size_t SHEET_LIMIT = 1024 * 1024; // a cue sheet is a page of text
// Names of raw images: sectors of samples as they are on the disc, with no header.
constexpr std::array<std::string_view, 4> RAW_EXTENSIONS = {".bin", ".img", ".raw", ".cdr"};
// Names of files that hold sound in a container or compressed, whatever the sheet calls them.
constexpr std::array<std::string_view, 14> AUDIO_EXTENSIONS = {
    ".wav", ".flac", ".ape", ".wv",  ".aiff", ".aif",  ".aifc",
    ".tta", ".m4a",  ".ogg", ".oga", ".mp3",  ".opus", ".wma"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool names_audio_file(const fs::path& file) {
    return is_one_of(AUDIO_EXTENSIONS, common::ascii_lower(file.extension().string()));
}

void insert_silence(RipMap& map, std::int32_t at, std::int32_t frames) {
    if (frames <= 0) {
        return;
    }
    std::vector<RipFile>& parts = map.files;
    std::size_t i = 0;
    while (i < parts.size() && parts[i].end() <= at) {
        ++i;
    }
    if (i < parts.size() && parts[i].firstFrame < at) { // `at` falls inside a part: split it
        RipFile tail = parts[i];
        const std::int64_t head = std::int64_t{at - tail.firstFrame} * SAMPLES_PER_SECTOR;
        parts[i].samples = head;
        tail.firstFrame = at;
        tail.offset += head;
        tail.samples -= head;
        parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(++i), tail);
    }
    for (std::size_t k = i; k < parts.size(); ++k) {
        parts[k].firstFrame += frames;
    }
    parts.insert(
        parts.begin() + static_cast<std::ptrdiff_t>(i),
        RipFile{{}, RipFile::Kind::Silence, at, 0, std::int64_t{frames} * SAMPLES_PER_SECTOR});
}

bool RipMap::provisional() const {
    return std::any_of(files.begin(), files.end(), [](const RipFile& f) { return f.estimated; });
}

std::int32_t same_sound_in(const RipMap& from, const RipMap& to, std::int32_t frame) {
    if (from.files.size() != to.files.size()) {
        return frame; // not the same files laid out: nothing to follow
    }
    for (std::size_t i = 0; i < from.files.size() && i < to.files.size(); ++i) {
        const RipFile& was = from.files[i];
        if (frame < was.end() || i + 1 == from.files.size()) {
            const RipFile& is = to.files[i];
            return is.firstFrame + std::clamp(frame - was.firstFrame, 0, is.sectors());
        }
    }
    return frame;
}

void report_disc_problem(const fs::path& file, std::string_view reason) {
    std::fprintf(stderr, "spindle: %s: %.*s\n", file.c_str(), static_cast<int>(reason.size()),
                 reason.data());
    trace_event("rip", {file.string(), reason});
}

namespace {

// How a file's sound is read. A raw image is sectors of samples as on the disc, little-endian,
// or big-endian when the sheet calls it MOTOROLA; anything else is decoded. A file named as
// an image is raw whatever type the sheet gives it; one named as a container (a WAV called
// BINARY by some ripping programs) is decoded, its header never heard.
RipFile::Kind kind_of(const fs::path& file, std::string_view type) {
    const std::string extension = common::ascii_lower(file.extension().string());
    const bool rawType = type == "BINARY" || type == "MOTOROLA";
    if (!is_one_of(RAW_EXTENSIONS, extension) &&
        (!rawType || is_one_of(AUDIO_EXTENSIONS, extension))) {
        return RipFile::Kind::Decoded;
    }
    return type == "MOTOROLA" ? RipFile::Kind::RawBigEndian : RipFile::Kind::RawLittleEndian;
}

// The files of the sheet in disc order, each named once for the tracks that follow it.
std::vector<std::string> file_names(const ParsedSheet& sheet) {
    std::vector<std::string> names;
    for (const ParsedSheet::Track& track : sheet.tracks) {
        if (names.empty() || names.back() != track.file) {
            names.push_back(track.file);
        }
    }
    return names;
}

DiscText text_of(const ParsedSheet& sheet) {
    DiscText text;
    text.performer = sheet_text_as_utf8(sheet.performer.c_str());
    text.title = sheet_text_as_utf8(sheet.title.c_str());
    for (const ParsedSheet::Track& track : sheet.tracks) {
        text.tracks.push_back(sheet_text_as_utf8(track.title.c_str()));
    }
    return text;
}

// The disc frame where a track's sound ends in its file `in` (whose sheet track is `track`, the
// next one `next`): at the next track's first index when that lies further on in the same file,
// else at the file's end. Where POSTGAP's silence is heard.
std::int32_t sound_end(const RipFile& in, std::int32_t start, const ParsedSheet::Track* next,
                       const std::string& name) {
    const std::int32_t fileEnd = in.end();
    if (next == nullptr || next->file != name) {
        return fileEnd;
    }
    const long index =
        next->index0 >= 0 && next->index0 < next->index1 ? next->index0 : next->index1;
    if (index < 0 || index >= in.sectors()) {
        return fileEnd;
    }
    return std::max(start, in.firstFrame + static_cast<std::int32_t>(index));
}

// The silence before the first file of a later session, whose track starts `index1` frames
// into it after `pregap` frames of PREGAP: the gap between the sessions on the disc, less the
// pregap that the file and the sheet give already. A dump leaves the gap out.
std::int32_t session_gap(long index1, std::int32_t pregap) {
    return std::max<std::int32_t>(0,
                                  SESSION_GAP_FRAMES - static_cast<std::int32_t>(index1) - pregap);
}

// True when a PREGAP or POSTGAP is no longer than a disc could hold.
bool gap_fits(std::int64_t frames) {
    return frames >= 0 && frames <= MAX_DISC_FRAMES;
}

// The tracks laid over the files: a track starts at its INDEX 01 in its file, and runs to the
// next track's start; the last to the end of the last file. A raw image cut short holds the
// tracks that start before its end, as a disc image read by a drive would. The silence that the
// sheet adds goes into `map` where a CD player hears it: a PREGAP before its track's INDEX 01, a
// POSTGAP after its track's sound; and before a later session's first file (as REM SESSION
// lines give them), the gap between the sessions, so that the tracks lie where they lie on the
// disc. `extras` has one entry for each of the sheet's tracks, or none when libcue saw other
// tracks than the lines that we count.
std::optional<DiscLayout> layout_of(const ParsedSheet& sheet,
                                    const std::vector<TrackExtras>& extras, RipMap& map,
                                    const fs::path& cue) {
    const RipMap files = map; // where each file lies before any silence is put in
    DiscLayout layout;
    std::int32_t added = 0; // the frames of silence put in before the point reached
    std::int32_t previous = -1;
    std::size_t file = 0;
    for (std::size_t i = 0; i < sheet.tracks.size() && layout.audio.size() < MAX_TRACKS; ++i) {
        const ParsedSheet::Track& track = sheet.tracks[i];
        const std::string& name = track.file;
        const bool firstOfFile = i == 0 || name != sheet.tracks[i - 1].file;
        if (i > 0 && firstOfFile) {
            ++file;
        }
        const RipFile& in = files.files.at(file);
        const long index1 = track.index1;
        const std::int32_t fileEnd = in.end();
        // An INDEX at or past its file's end starts nowhere in it, however large (the sum
        // would wrap).
        const std::int32_t start = index1 >= 0 && index1 < in.sectors()
                                       ? in.firstFrame + static_cast<std::int32_t>(index1)
                                       : fileEnd;
        const bool cutShort = in.kind != RipFile::Kind::Decoded && file + 1 == files.files.size();
        if (index1 >= 0 && start >= fileEnd && cutShort && !layout.toc.tracks.empty()) {
            break;
        }
        if (index1 < 0 || start >= fileEnd || start <= previous) {
            report_disc_problem(cue, "track " + std::to_string(i + 1) +
                                         " does not start inside its file " + name);
            return std::nullopt;
        }
        const TrackExtras extra = extras.size() == sheet.tracks.size() ? extras[i] : TrackExtras{};
        const TrackExtras before =
            i > 0 && extras.size() == sheet.tracks.size() ? extras[i - 1] : extra;
        if (!gap_fits(extra.pregap) || !gap_fits(extra.postgap)) {
            report_disc_problem(cue, "track " + std::to_string(i + 1) +
                                         " has a PREGAP or POSTGAP longer than a disc");
            return std::nullopt;
        }
        previous = start;
        const auto pregap = static_cast<std::int32_t>(extra.pregap);
        if (firstOfFile && extra.session > before.session) {
            const std::int32_t gap = session_gap(index1, pregap);
            insert_silence(map, in.firstFrame + added, gap);
            added += gap;
        }
        insert_silence(map, start + added, pregap);
        added += pregap;
        layout.toc.tracks.push_back({start + added, 0});
        layout.audio.push_back(track.audio);
        layout.preemphasis.push_back(track.preemphasis);
        const ParsedSheet::Track* next =
            i + 1 < sheet.tracks.size() ? &sheet.tracks[i + 1] : nullptr;
        insert_silence(map, sound_end(in, start, next, name) + added,
                       static_cast<std::int32_t>(extra.postgap));
        added += static_cast<std::int32_t>(extra.postgap);
    }
    layout.toc.leadout = map.files.back().end();
    if (layout.toc.leadout > MAX_DISC_FRAMES) {
        report_disc_problem(cue, "the rip would be longer than a disc can be (99:59:74)");
        return std::nullopt;
    }
    if (!finish_layout(layout)) {
        report_disc_problem(cue, "the cue sheet holds no track of sound");
        return std::nullopt;
    }
    return layout;
}

// What libcue finds in the cleaned sheet of `cue`; nothing (the reason reported) when the sheet
// holds no track, more tracks than a disc can, or cannot be parsed.
std::optional<ParsedSheet> read_sheet(const std::string& cleaned, const fs::path& cue) {
    const std::size_t tracks = track_lines(cleaned);
    if (tracks > MAX_TRACKS) {
        report_disc_problem(cue, "the cue sheet holds " + std::to_string(tracks) +
                                     " tracks, more than a disc can");
        return std::nullopt;
    }
    std::string why;
    std::optional<ParsedSheet> parsed = read_sheet_apart(cleaned, why);
    if (parsed && !parsed->tracks.empty()) {
        return parsed;
    }
    if (parsed) {
        why = parsed->firstError.empty() ? "it holds no track" : parsed->firstError;
    }
    report_disc_problem(cue, "the cue sheet cannot be parsed: " + why);
    return std::nullopt;
}

} // namespace

RipLoad load_rip(const fs::path& cue, const Abandoned& abandoned, RipLengths lengths) {
    RipLoad loaded;
    std::optional<std::string> sheet = read_bounded_file(cue, SHEET_LIMIT);
    if (!sheet) {
        report_disc_problem(cue, "the cue sheet cannot be read");
        return loaded;
    }
    const std::string cleaned = cleaned_sheet(*sheet);
    const std::optional<ParsedSheet> parsed = read_sheet(cleaned, cue);
    if (!parsed) {
        return loaded;
    }
    const std::map<std::string, std::string> types = file_types(cleaned);
    const std::vector<std::string> names = file_names(*parsed);
    std::vector<RipFile::Kind> kinds;
    for (const std::string& name : names) {
        loaded.files.push_back(sheet_file(cue, name, names.size() == 1));
        const auto type = types.find(name);
        kinds.push_back(kind_of(loaded.files.back(), type == types.end() ? "" : type->second));
    }
    std::shared_ptr<RipMap> map = map_files(loaded.files, kinds, abandoned, lengths);
    if (!map) {
        return loaded;
    }
    std::optional<DiscLayout> layout = layout_of(*parsed, track_extras(cleaned), *map, cue);
    if (!layout) {
        return loaded;
    }
    DiscText text = text_of(*parsed);
    text.tracks.resize(layout->toc.tracks.size());
    loaded.rip =
        Rip{std::move(*layout), text.empty() ? std::nullopt : std::optional(text), std::move(map)};
    return loaded;
}
