#include "platform/mci/cdio/sheet_conventions.h"

#include "common/text.h"
#include "platform/text/legacy_text.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Windows-1252's signs for 0x80-0x9F, where Latin-1 has control characters; its five unused
// bytes are read as the replacement character.
constexpr std::array<char16_t, 32> WINDOWS_1252_HIGH = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

char16_t windows_1252(char16_t latin1) {
    return latin1 >= 0x80 && latin1 <= 0x9F ? WINDOWS_1252_HIGH[latin1 - 0x80] : latin1;
}

} // namespace

std::string sheet_text_as_utf8(const char* text) {
    if (text == nullptr) {
        return {};
    }
    // Windows-1252 written as UTF-8 by a program that took it for Latin-1 has its letters as
    // C1 codes: they are read as Windows-1252 too.
    QString decoded = utf8_or(QByteArrayView(text),
                              [](QByteArrayView bytes) { return QString::fromLatin1(bytes); });
    for (QChar& c : decoded) {
        c = QChar(windows_1252(c.unicode()));
    }
    return decoded.toStdString();
}

namespace {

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
    const std::string wanted = common::ascii_lower(name);
    std::optional<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (common::ascii_lower(path.filename().string()) == wanted && is_file_there(path) &&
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
        const std::string converted = sheet_text_as_utf8(names[i].c_str());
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

// --- The sheet's lines -----------------------------------------------------------------------

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view BLANKS = " \t\r";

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

} // namespace

std::string cleaned_sheet(std::string_view sheet) {
    if (sheet.starts_with(BYTE_ORDER_MARK)) {
        sheet.remove_prefix(BYTE_ORDER_MARK.size());
    }
    std::string result;
    for (std::string_view line : lines_of(sheet)) {
        const auto [keyword, rest] = split_keyword(line);
        const std::string word = common::ascii_upper(keyword);
        const std::string_view indent = line.substr(0, line.size() - trim_front(line).size());
        if (word == "FILE") {
            result.append("FILE \"").append(file_argument(rest)).append("\" ");
            result.append(common::ascii_upper(last_word(rest))).push_back('\n');
            continue;
        }
        // Track modes and flags are keywords too ("audio", "dcp"); titles keep their case.
        const bool allKeywords = word == "TRACK" || word == "FLAGS";
        result.append(indent).append(word).append(allKeywords ? common::ascii_upper(rest)
                                                              : std::string(rest));
        result.push_back('\n');
    }
    return result;
}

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

std::size_t track_lines(std::string_view cleaned) {
    const std::vector<std::string_view> lines = lines_of(cleaned);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [](std::string_view line) { return split_keyword(line).first == "TRACK"; }));
}

namespace {

// A whole number of decimal digits, or nothing.
std::optional<std::int64_t> whole_number(std::string_view digits) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value < 0) {
        return std::nullopt;
    }
    return value;
}

// "mm:ss:ff" in frames; nothing when it is not one. Minutes may run past a disc's 99 (the
// caller refuses what is too long).
std::optional<std::int64_t> frames_of_time(std::string_view time) {
    const std::size_t first = time.find(':');
    const std::size_t second = first == std::string_view::npos ? first : time.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> minutes = whole_number(time.substr(0, first));
    const std::optional<std::int64_t> seconds =
        whole_number(time.substr(first + 1, second - first - 1));
    const std::optional<std::int64_t> frames = whole_number(time.substr(second + 1));
    if (!minutes || !seconds || !frames || *minutes > 1000000 || *seconds > 59 || *frames > 74) {
        return std::nullopt;
    }
    return (*minutes * 60 + *seconds) * 75 + *frames;
}

} // namespace

std::vector<TrackExtras> track_extras(std::string_view cleaned) {
    std::vector<TrackExtras> tracks;
    int session = 1;
    for (std::string_view line : lines_of(cleaned)) {
        const auto [keyword, rest] = split_keyword(line);
        const std::string_view value = split_keyword(rest).first;
        if (keyword == "TRACK") {
            tracks.push_back({session, 0, 0});
        } else if (keyword == "REM" && common::ascii_upper(value) == "SESSION") {
            const std::optional<std::int64_t> number =
                whole_number(split_keyword(split_keyword(rest).second).first);
            if (number && *number > 0 && *number < 100) {
                session = static_cast<int>(*number);
            }
        } else if ((keyword == "PREGAP" || keyword == "POSTGAP") && !tracks.empty()) {
            (keyword == "PREGAP" ? tracks.back().pregap : tracks.back().postgap) =
                frames_of_time(value).value_or(0);
        }
    }
    return tracks;
}
