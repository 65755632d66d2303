#include "platform/mci/cdio/rip.h"

#include "platform/mci/bounded_file.h"
#include "platform/trace.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libcue.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t SAMPLES_PER_SECTOR = SECTOR_BYTES / SAMPLE_BYTES;
constexpr std::size_t MAX_TRACKS = 99;
constexpr std::size_t SHEET_LIMIT = 1024 * 1024; // a cue sheet is a page of text
// Names of raw images: sectors of samples as they are on the disc, with no header.
constexpr std::array<std::string_view, 4> RAW_EXTENSIONS = {".bin", ".img", ".raw", ".cdr"};
// Names of files that hold sound in a container or compressed, whatever the sheet calls them.
constexpr std::array<std::string_view, 14> AUDIO_EXTENSIONS = {
    ".wav", ".flac", ".ape", ".wv",  ".aiff", ".aif",  ".aifc",
    ".tta", ".m4a",  ".ogg", ".oga", ".mp3",  ".opus", ".wma"};
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view BLANKS = " \t\r";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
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

void report_disc_problem(const fs::path& file, std::string_view reason) {
    std::fprintf(stderr, "spindle: %s: %.*s\n", file.c_str(), static_cast<int>(reason.size()),
                 reason.data());
    trace_event("rip", {file.string(), reason});
}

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
    // The extension written first: a sheet that names an image is not given a rip beside it.
    const std::string writtenExtension = written.extension().string();
    const std::vector<std::string> extensions = {writtenExtension, ".flac", ".wav",
                                                 ".ape",           ".wv",   ".bin"};
    for (std::size_t i = 0; ownName && i < extensions.size(); ++i) {
        if (const std::optional<fs::path> found =
                in_folder(folder, cue.stem().string() + extensions[i])) {
            return *found;
        }
    }
    return written.is_absolute() ? written : folder / written;
}

namespace {

std::int32_t sectors_of(std::int64_t samples) {
    return static_cast<std::int32_t>((samples + SAMPLES_PER_SECTOR - 1) / SAMPLES_PER_SECTOR);
}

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

// The sound of a file: its length as its header states it, its last part decoded; or, when
// the header does not state it exactly (MP3, Ogg, another rate), the whole file decoded.
// Nothing when it is damaged (the reason reported) or the load was abandoned.
std::optional<std::int64_t> measure(const fs::path& file, const Abandoned& abandoned) {
    DecodedFile decoder;
    std::string why;
    if (!decoder.open(file.string(), why)) {
        report_disc_problem(file, why);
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
            report_disc_problem(file, "it is cut short or damaged at its end: " + why);
        }
        return std::nullopt;
    }
    const std::int64_t samples = from + *tail;
    if (declared > samples) {
        report_disc_problem(file, "it is cut short: its sound cannot be decoded past sample " +
                                      std::to_string(samples) + " of its " +
                                      std::to_string(declared));
        return std::nullopt;
    }
    if (samples == 0) {
        report_disc_problem(file, "it holds no sound");
        return std::nullopt;
    }
    return samples;
}

// --- The sheet's lines -----------------------------------------------------------------------

std::string_view trim_front(std::string_view text) {
    const std::size_t start = text.find_first_not_of(BLANKS);
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// The first word of a line and what follows it (blanks before it skipped).
std::pair<std::string_view, std::string_view> split_keyword(std::string_view line) {
    const std::string_view text = trim_front(line);
    const std::size_t end = std::min(text.find_first_of(BLANKS), text.size());
    return {text.substr(0, end), text.substr(end)};
}

// The file name of a FILE line's arguments: quoted, or the first word.
std::string file_argument(std::string_view rest) {
    rest = trim_front(rest);
    if (rest.starts_with('"')) {
        const std::size_t close = rest.find('"', 1);
        return std::string(rest.substr(1, close == std::string_view::npos ? rest.npos : close - 1));
    }
    return std::string(rest.substr(0, std::min(rest.find_first_of(BLANKS), rest.size())));
}

// The last word of a line (a FILE line's file type).
std::string_view last_word(std::string_view text) {
    text = text.substr(0, text.find_last_not_of(BLANKS) + 1);
    const std::size_t blank = text.find_last_of(BLANKS);
    return blank == std::string_view::npos ? text : text.substr(blank + 1);
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

// The sheet as libcue reads it: no byte-order mark, keywords in upper case (libcue knows no
// other), FILE names quoted and their types in upper case.
std::string cleaned_sheet(std::string_view sheet) {
    if (sheet.starts_with(BYTE_ORDER_MARK)) {
        sheet.remove_prefix(BYTE_ORDER_MARK.size());
    }
    std::string result;
    for (std::string_view line : lines_of(sheet)) {
        const auto [keyword, rest] = split_keyword(line);
        const std::string word = upper(keyword);
        const std::string_view indent = line.substr(0, line.size() - trim_front(line).size());
        if (word == "FILE") {
            result.append("FILE \"").append(file_argument(rest)).append("\" ");
            result.append(upper(last_word(rest))).push_back('\n');
            continue;
        }
        // Track modes and flags are keywords too ("audio", "dcp"); titles keep their case.
        const bool allKeywords = word == "TRACK" || word == "FLAGS";
        result.append(indent).append(word).append(allKeywords ? upper(rest) : std::string(rest));
        result.push_back('\n');
    }
    return result;
}

// The type that the sheet's FILE lines give each file name (BINARY, MOTOROLA, WAVE, ...), from
// the cleaned sheet; libcue keeps it to itself.
std::map<std::string, std::string> file_types(std::string_view cleaned) {
    std::map<std::string, std::string> types;
    for (std::string_view line : lines_of(cleaned)) {
        const auto [keyword, rest] = split_keyword(line);
        if (keyword == "FILE") {
            types.try_emplace(file_argument(rest), std::string(last_word(rest)));
        }
    }
    return types;
}

// How a file's sound is read. A raw image is sectors of samples as on the disc, little-endian,
// or big-endian when the sheet calls it MOTOROLA; anything else is decoded. A file named as
// an image is raw whatever type the sheet gives it; one named as a container (a WAV called
// BINARY by some ripping programs) is decoded, its header never heard.
RipFile::Kind kind_of(const fs::path& file, std::string_view type) {
    const std::string extension = lower(file.extension().string());
    const bool rawType = type == "BINARY" || type == "MOTOROLA";
    if (!is_one_of(RAW_EXTENSIONS, extension) &&
        (!rawType || is_one_of(AUDIO_EXTENSIONS, extension))) {
        return RipFile::Kind::Decoded;
    }
    return type == "MOTOROLA" ? RipFile::Kind::RawBigEndian : RipFile::Kind::RawLittleEndian;
}

// The files' sound laid one after another from the disc's first frame, a decoded file padded
// to a whole sector; nothing (the reason reported) when a file is missing or damaged, or the
// load was abandoned.
std::shared_ptr<RipMap> map_files(const std::vector<fs::path>& files,
                                  const std::vector<RipFile::Kind>& kinds,
                                  const Abandoned& abandoned) {
    auto map = std::make_shared<RipMap>();
    std::int32_t frame = FIRST_SECTOR_FRAME;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (abandoned && abandoned()) {
            return nullptr;
        }
        const fs::path& path = files[i];
        if (!is_file_there(path)) {
            report_disc_problem(path, "the file is not there");
            return nullptr;
        }
        const std::optional<std::int64_t> samples =
            kinds[i] == RipFile::Kind::Decoded ? measure(path, abandoned) : measure_raw(path);
        if (!samples) {
            return nullptr;
        }
        map->files.push_back({path.string(), kinds[i], frame, *samples});
        frame += sectors_of(*samples);
    }
    return map;
}

// libcue's parser keeps its state in globals: one sheet is parsed at a time, whichever thread
// reads it.
Cd* parse_sheet(const std::string& cleaned) {
    static std::mutex parsing;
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

std::string name_of(const Track* track) {
    const char* name = track_get_filename(track);
    return name == nullptr ? std::string() : std::string(name);
}

// The files of the sheet in disc order, each named once for the tracks that follow it.
std::vector<std::string> file_names(const Cd* cd) {
    std::vector<std::string> names;
    for (int i = 1; i <= cd_get_ntrack(cd); ++i) {
        const std::string name = name_of(cd_get_track(cd, i));
        if (i == 1 || names.back() != name) {
            names.push_back(name);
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
// next track's start; the last to the end of the last file. A raw image cut short holds the
// tracks that start before its end, as a disc image read by a drive would.
std::optional<DiscLayout> layout_of(const Cd* cd, const RipMap& map, const fs::path& cue) {
    DiscLayout layout;
    std::size_t file = 0;
    std::string previousName;
    for (int i = 1; i <= cd_get_ntrack(cd) && layout.audio.size() < MAX_TRACKS; ++i) {
        const Track* track = cd_get_track(cd, i);
        const std::string name = name_of(track);
        if (i > 1 && name != previousName) {
            ++file;
        }
        previousName = name;
        const RipFile& in = map.files.at(file);
        const long index1 = track_get_index(track, 1);
        const std::int32_t start = in.firstFrame + static_cast<std::int32_t>(index1);
        const std::int32_t fileEnd = in.firstFrame + sectors_of(in.samples);
        const bool cutShort = in.kind != RipFile::Kind::Decoded && file + 1 == map.files.size();
        if (index1 >= 0 && start >= fileEnd && cutShort && !layout.toc.tracks.empty()) {
            break;
        }
        if (index1 < 0 || start >= fileEnd ||
            (!layout.toc.tracks.empty() && start <= layout.toc.tracks.back().start)) {
            report_disc_problem(cue, "track " + std::to_string(i) +
                                         " does not start inside its file " + name);
            return std::nullopt;
        }
        layout.toc.tracks.push_back({start, 0});
        layout.audio.push_back(track_get_mode(track) == MODE_AUDIO);
        layout.preemphasis.push_back(track_is_set_flag(track, FLAG_PRE_EMPHASIS) != 0);
    }
    const RipFile& last = map.files.back();
    layout.toc.leadout = last.firstFrame + sectors_of(last.samples);
    if (!finish_layout(layout)) {
        report_disc_problem(cue, "the cue sheet holds no track of sound");
        return std::nullopt;
    }
    return layout;
}

} // namespace

RipLoad load_rip(const fs::path& cue, const Abandoned& abandoned) {
    RipLoad loaded;
    std::optional<std::string> sheet = read_bounded_file(cue, SHEET_LIMIT);
    if (!sheet) {
        report_disc_problem(cue, "the cue sheet cannot be read");
        return loaded;
    }
    const std::string cleaned = cleaned_sheet(*sheet);
    const ParsedCd parsed{parse_sheet(cleaned)};
    if (parsed.cd == nullptr || cd_get_ntrack(parsed.cd) == 0) {
        report_disc_problem(cue, "the cue sheet cannot be parsed");
        return loaded;
    }
    const std::map<std::string, std::string> types = file_types(cleaned);
    const std::vector<std::string> names = file_names(parsed.cd);
    std::vector<RipFile::Kind> kinds;
    for (const std::string& name : names) {
        loaded.files.push_back(sheet_file(cue, name, names.size() == 1));
        const auto type = types.find(name);
        kinds.push_back(kind_of(loaded.files.back(), type == types.end() ? "" : type->second));
    }
    std::shared_ptr<RipMap> map = map_files(loaded.files, kinds, abandoned);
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

RipReader::~RipReader() {
    close_raw();
}

void RipReader::close_raw() {
    if (raw_ >= 0) {
        ::close(raw_);
        raw_ = -1;
    }
}

// A raw image read as it lies: a read that comes short (the file cut meanwhile) fails, so that
// what is missing is never heard as what the buffer held.
bool RipReader::read_raw(std::size_t file, std::int64_t sample, std::int64_t samples,
                         unsigned char* out) {
    const RipFile& in = map_->files[file];
    if (open_ != file) {
        open_.reset();
        close_raw();
        raw_ = ::open(in.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (raw_ < 0) {
            report_disc_problem(in.path,
                                std::string("it cannot be opened: ") + std::strerror(errno));
            return false;
        }
        open_ = file;
    }
    const auto bytes = static_cast<std::size_t>(samples * SAMPLE_BYTES);
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t got = ::pread(raw_, out + done, bytes - done,
                                    static_cast<off_t>(sample * SAMPLE_BYTES + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            report_disc_problem(in.path,
                                got < 0 ? std::string(std::strerror(errno)) : "it ends early");
            open_.reset();
            close_raw();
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
    if (open_ != file) {
        open_.reset();
        close_raw();
        if (!decoder_.open(in.path, why)) {
            report_disc_problem(in.path, why);
            return false;
        }
        open_ = file;
    }
    if (!decoder_.seek(sample, why)) {
        report_disc_problem(in.path, why);
        open_.reset();
        return false;
    }
    for (std::int64_t done = 0; done < samples;) {
        const std::int64_t got = decoder_.read(out + done * SAMPLE_BYTES, samples - done, why);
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
