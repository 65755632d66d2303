#include "platform/mci/rip.h"

#include "platform/mci/bounded_file.h"
#include "platform/mci/cue_sheet.h"
#include "platform/trace.h"

#include <dlfcn.h>
#include <libcue.h>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t SAMPLES_PER_SECTOR = SECTOR_BYTES / SAMPLE_BYTES;
constexpr std::size_t MAX_TRACKS = 99;
constexpr std::size_t SHEET_LIMIT = 1024 * 1024; // a cue sheet is a page of text
// Names of raw images, which libcdio reads.
constexpr std::array<std::string_view, 3> RAW_EXTENSIONS = {".bin", ".img", ".raw"};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Windows-1252's signs for 0x80-0x9F, where Latin-1 has control characters; its five unused
// bytes are read as the replacement character.
constexpr std::array<char16_t, 32> WINDOWS_1252_HIGH = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

char16_t windows_1252(char16_t latin1) {
    return latin1 >= 0x80 && latin1 <= 0x9F ? WINDOWS_1252_HIGH[latin1 - 0x80] : latin1;
}

// A sheet's text as UTF-8. Text that is not UTF-8 was written by a program that used the
// Windows code page; a UTF-8 text with control characters of 0x80-0x9F was converted from it
// as if it were Latin-1. Either way the dashes and quotes it meant are shown.
std::string as_utf8(const char* text) {
    if (text == nullptr) {
        return {};
    }
    const QByteArray bytes(text);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString decoded = utf8.decode(bytes);
    if (utf8.hasError()) {
        decoded = QString::fromLatin1(bytes);
    }
    for (QChar& c : decoded) {
        c = QChar(windows_1252(c.unicode()));
    }
    return decoded.toStdString();
}

bool is_file_there(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The sheet's own folder, its symlinks followed: a sheet linked from elsewhere names the files
// beside the sheet itself.
fs::path folder_of(const fs::path& cue) {
    std::error_code error;
    const fs::path real = fs::canonical(cue, error);
    return (error ? fs::absolute(cue, error) : real).parent_path();
}

// The file of `folder` named `name` but for letter case; the first in name order when several
// match, so the choice is the same every time.
std::optional<fs::path> differing_in_case(const fs::path& folder, const std::string& name) {
    const std::string wanted = lower(name);
    std::optional<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (lower(path.filename().string()) == wanted && is_file_there(path) &&
            (!found || path < *found)) {
            found = path;
        }
    }
    return found;
}

// The file `name` in `folder`: exactly so named, or else differing only in letter case.
std::optional<fs::path> in_folder(const fs::path& folder, const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (is_file_there(folder / name)) {
        return folder / name;
    }
    return name.find('/') == std::string::npos ? differing_in_case(folder, name) : std::nullopt;
}

// The names to try for a FILE line, best first: as written, with Windows separators as ours,
// and its last component alone (a drive letter or folder of the ripping machine dropped).
std::vector<std::string> names_to_try(const std::string& name) {
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const bool windowsDrive = slashed.size() > 2 &&
                              std::isalpha(static_cast<unsigned char>(slashed[0])) &&
                              slashed[1] == ':' && slashed[2] == '/';
    std::vector<std::string> names;
    if (!windowsDrive) {
        names.push_back(slashed);
    }
    const std::size_t slash = slashed.rfind('/');
    if (slash != std::string::npos) {
        names.push_back(slashed.substr(slash + 1));
    }
    // A sheet in the Windows code page names files that are here in UTF-8.
    for (std::size_t i = 0, count = names.size(); i < count; ++i) {
        const std::string converted = as_utf8(names[i].c_str());
        if (converted != names[i]) {
            names.push_back(converted);
        }
    }
    return names;
}

} // namespace

fs::path sheet_file(const fs::path& cue, const std::string& name, bool ownName) {
    const fs::path folder = folder_of(cue);
    const fs::path written(name);
    if (written.is_absolute() && is_file_there(written)) {
        return written;
    }
    for (const std::string& tried : names_to_try(name)) {
        if (const std::optional<fs::path> found = in_folder(folder, tried)) {
            return *found;
        }
    }
    for (const char* extension : {".flac", ".wav", ".ape", ".wv", ".bin"}) {
        if (!ownName) {
            break;
        }
        const std::string own = cue.stem().string() + extension;
        if (const std::optional<fs::path> found = in_folder(folder, own)) {
            return *found;
        }
    }
    return written.is_absolute() ? written : folder / written;
}

namespace {

void report(const fs::path& file, std::string_view reason) {
    std::fprintf(stderr, "spindle: %s: %.*s\n", file.c_str(), static_cast<int>(reason.size()),
                 reason.data());
    trace_event("rip", {file.string(), reason});
}

std::int32_t sectors_of(std::int64_t samples) {
    return static_cast<std::int32_t>((samples + SAMPLES_PER_SECTOR - 1) / SAMPLES_PER_SECTOR);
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

// The sound of a file: its length as its header states it, its last part decoded; or, when
// the header does not state it exactly (MP3, Ogg, another rate), the whole file decoded.
// Nothing when it is damaged (the reason reported) or the load was abandoned.
std::optional<std::int64_t> measure(const fs::path& file, const Abandoned& abandoned) {
    DecodedFile decoder;
    std::string why;
    if (!decoder.open(file.string(), why)) {
        report(file, why);
        return std::nullopt;
    }
    const std::int64_t declared = decoder.declared_samples();
    const std::int64_t from = std::max<std::int64_t>(0, declared - CHECKED_TAIL);
    std::optional<std::int64_t> tail;
    if (decoder.seek(from, why)) {
        tail = decode_to_end(decoder, abandoned, why);
    }
    if (!tail) {
        if (!why.empty()) {
            report(file, "it is cut short or damaged at its end: " + why);
        }
        return std::nullopt;
    }
    const std::int64_t samples = from + *tail;
    if (declared > samples) {
        report(file, "it is cut short: its sound cannot be decoded past sample " +
                         std::to_string(samples) + " of its " + std::to_string(declared));
        return std::nullopt;
    }
    if (samples == 0) {
        report(file, "it holds no sound");
        return std::nullopt;
    }
    return samples;
}

// The files' sound laid one after another from the disc's first frame, each padded to a whole
// sector; nothing (the reason reported) when a file is missing or damaged.
std::shared_ptr<RipMap> map_files(const std::vector<fs::path>& files, const Abandoned& abandoned) {
    auto map = std::make_shared<RipMap>();
    std::int32_t frame = FIRST_SECTOR_FRAME;
    for (const fs::path& path : files) {
        if (abandoned && abandoned()) {
            return nullptr;
        }
        if (!is_file_there(path)) {
            report(path, "the file is not there");
            return nullptr;
        }
        const std::optional<std::int64_t> samples = measure(path, abandoned);
        if (!samples) {
            return nullptr;
        }
        map->files.push_back({path.string(), frame, *samples});
        frame += sectors_of(*samples);
    }
    return map;
}

// libcue reads keywords in upper case only, and its parser keeps its state in globals: one sheet
// is parsed at a time, whichever thread reads it.
Cd* parse_sheet(std::string_view sheet) {
    static std::mutex parsing;
    const std::string cleaned = cleaned_cue(sheet, {});
    const std::lock_guard held(parsing);
    return cue_parse_string(cleaned.c_str());
}

struct ParsedCd {
    Cd* cd = nullptr;
    ~ParsedCd() {
        if (cd != nullptr) {
            cd_delete(cd);
        }
    }
};

// The files of the sheet in disc order, each named once for the tracks that follow it.
std::vector<std::string> file_names(const Cd* cd) {
    std::vector<std::string> names;
    for (int i = 1; i <= cd_get_ntrack(cd); ++i) {
        const char* name = track_get_filename(cd_get_track(cd, i));
        if (name != nullptr && (names.empty() || names.back() != name)) {
            names.emplace_back(name);
        }
    }
    return names;
}

// libcdio exports a cdtext_get of its own, of another meaning, which the dynamic linker may bind
// our calls to: libcue's is looked up in libcue itself.
using CueTextGetter = const char* (*)(enum Pti, const Cdtext*);
CueTextGetter cue_text_getter() {
    static const CueTextGetter getter = []() -> CueTextGetter {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&cue_parse_string), &info) == 0) {
            return nullptr;
        }
        void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (library == nullptr) {
            return nullptr;
        }
        void* symbol = dlsym(library, "cdtext_get");
        dlclose(library); // it stays loaded: the program is linked with it
        return reinterpret_cast<CueTextGetter>(symbol);
    }();
    return getter;
}

std::string cue_text(enum Pti field, const Cdtext* text) {
    const CueTextGetter getter = cue_text_getter();
    return text == nullptr || getter == nullptr ? std::string() : as_utf8(getter(field, text));
}

DiscText text_of(const Cd* cd) {
    DiscText text;
    const Cdtext* album = cd_get_cdtext(cd);
    text.performer = cue_text(PTI_PERFORMER, album);
    text.title = cue_text(PTI_TITLE, album);
    for (int i = 1; i <= cd_get_ntrack(cd); ++i) {
        text.tracks.push_back(cue_text(PTI_TITLE, track_get_cdtext(cd_get_track(cd, i))));
    }
    return text;
}

// The tracks laid over the files: a track starts at its INDEX 01 in its file, and runs to the
// next track's start; the last to the end of the last file.
std::optional<DiscLayout> layout_of(const Cd* cd, const RipMap& map, const fs::path& cue) {
    DiscLayout layout;
    std::size_t file = 0;
    const char* previousName = nullptr;
    for (int i = 1; i <= cd_get_ntrack(cd) && layout.audio.size() < MAX_TRACKS; ++i) {
        const Track* track = cd_get_track(cd, i);
        const char* name = track_get_filename(track);
        if (previousName != nullptr && std::strcmp(name, previousName) != 0) {
            ++file;
        }
        previousName = name;
        const RipFile& in = map.files.at(file);
        const long index1 = track_get_index(track, 1);
        const std::int32_t start = in.firstFrame + static_cast<std::int32_t>(index1);
        const std::int32_t fileEnd = in.firstFrame + sectors_of(in.samples);
        if (index1 < 0 || start >= fileEnd ||
            (!layout.toc.tracks.empty() && start <= layout.toc.tracks.back().start)) {
            report(cue, "track " + std::to_string(i) + " does not start inside its file " + name);
            return std::nullopt;
        }
        layout.toc.tracks.push_back({start, 0});
        layout.audio.push_back(track_get_mode(track) == MODE_AUDIO);
        layout.preemphasis.push_back(track_is_set_flag(track, FLAG_PRE_EMPHASIS) != 0);
    }
    const RipFile& last = map.files.back();
    layout.toc.leadout = last.firstFrame + sectors_of(last.samples);
    fill_track_lengths(layout);
    return layout;
}

} // namespace

bool is_decoded_rip(const fs::path& cue) {
    const std::optional<std::string> sheet = read_bounded_file(cue, SHEET_LIMIT);
    const std::string name = sheet ? cue_file_name(*sheet) : std::string();
    if (name.empty()) {
        return false;
    }
    const auto is_raw = [](const fs::path& file) {
        const std::string extension = lower(file.extension().string());
        return std::find(RAW_EXTENSIONS.begin(), RAW_EXTENSIONS.end(), extension) !=
               RAW_EXTENSIONS.end();
    };
    if (is_raw(name)) {
        return false;
    }
    // A sheet made elsewhere may name a file that is not here, beside an image that is.
    const fs::path found = sheet_file(cue, name, false);
    fs::path beside = cue;
    beside.replace_extension(".bin");
    return is_file_there(found) ? !is_raw(found) : !is_file_there(beside);
}

RipLoad load_rip(const fs::path& cue, const Abandoned& abandoned) {
    RipLoad loaded;
    std::optional<std::string> sheet = read_bounded_file(cue, SHEET_LIMIT);
    if (!sheet) {
        report(cue, "the cue sheet cannot be read");
        return loaded;
    }
    const ParsedCd parsed{parse_sheet(*sheet)};
    if (parsed.cd == nullptr || cd_get_ntrack(parsed.cd) == 0) {
        report(cue, "the cue sheet cannot be parsed");
        return loaded;
    }
    const std::vector<std::string> names = file_names(parsed.cd);
    for (const std::string& name : names) {
        loaded.files.push_back(sheet_file(cue, name, names.size() == 1));
    }
    std::shared_ptr<RipMap> map = map_files(loaded.files, abandoned);
    if (!map) {
        return loaded;
    }
    std::optional<DiscLayout> layout = layout_of(parsed.cd, *map, cue);
    if (!layout) {
        return loaded;
    }
    DiscText text = text_of(parsed.cd);
    text.tracks.resize(layout->toc.tracks.size());
    loaded.rip =
        Rip{std::move(*layout), text.empty() ? std::nullopt : std::optional(text), std::move(map)};
    return loaded;
}

// --- Reading sectors ------------------------------------------------------------------------

RipReader::RipReader(std::shared_ptr<const RipMap> map) : map_(std::move(map)) {}

bool RipReader::read_from_file(std::size_t file, std::int64_t sample, std::int64_t samples,
                               unsigned char* out) {
    const RipFile& in = map_->files[file];
    std::string why;
    if (open_ != file) {
        open_.reset();
        if (!decoder_.open(in.path, why)) {
            report(in.path, why);
            return false;
        }
        open_ = file;
    }
    if (!decoder_.seek(sample, why)) {
        report(in.path, why);
        open_.reset();
        return false;
    }
    for (std::int64_t done = 0; done < samples;) {
        const std::int64_t got = decoder_.read(out + done * SAMPLE_BYTES, samples - done, why);
        if (got <= 0) {
            report(in.path, got < 0 ? why : "it ends early");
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
        const std::int32_t last = std::min(end, in.firstFrame + sectors_of(in.samples));
        if (first >= last) {
            continue;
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
