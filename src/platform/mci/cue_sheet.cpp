#include "platform/mci/cue_sheet.h"

#include "platform/mci/bounded_file.h"
#include "platform/mci/rip.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view BLANKS = " \t\r";

std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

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

// A cue sheet is a page of text: a file larger than this is no cue sheet.
constexpr std::size_t SHEET_LIMIT = 1024 * 1024;

std::optional<std::string> read_text(const fs::path& path) {
    return read_bounded_file(path, SHEET_LIMIT);
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

// The number of FILE lines: a sheet with one file per track restarts its times in each,
// which a reader of one file would take for a disc of one track.
int file_line_count(std::string_view sheet) {
    int count = 0;
    for (std::string_view line : lines_of(sheet)) {
        count += upper(split_keyword(line).first) == "FILE" ? 1 : 0;
    }
    return count;
}

} // namespace

std::string cue_file_name(std::string_view sheet) {
    if (sheet.starts_with(BYTE_ORDER_MARK)) {
        sheet.remove_prefix(BYTE_ORDER_MARK.size());
    }
    for (std::string_view line : lines_of(sheet)) {
        const auto [keyword, rest] = split_keyword(line);
        if (upper(keyword) == "FILE") {
            return file_argument(rest);
        }
    }
    return {};
}

bool cue_needs_cleaning(std::string_view sheet) {
    if (sheet.starts_with(BYTE_ORDER_MARK)) {
        return true;
    }
    for (std::string_view line : lines_of(sheet)) {
        const auto [keyword, rest] = split_keyword(line);
        const std::string word = upper(keyword);
        if (word != keyword || ((word == "TRACK" || word == "FLAGS") && upper(rest) != rest)) {
            return true;
        }
    }
    return false;
}

std::string cleaned_cue(std::string_view sheet, std::string_view dataName) {
    if (sheet.starts_with(BYTE_ORDER_MARK)) {
        sheet.remove_prefix(BYTE_ORDER_MARK.size());
    }
    std::string result;
    for (std::string_view line : lines_of(sheet)) {
        const auto [keyword, rest] = split_keyword(line);
        const std::string word = upper(keyword);
        const std::string_view indent = line.substr(0, line.size() - trim_front(line).size());
        if (word == "FILE" && dataName.empty()) {
            result.append("FILE \"").append(file_argument(rest)).append("\" ");
            result.append(upper(last_word(rest))).push_back('\n');
            continue;
        }
        if (word == "FILE") {
            result.append("FILE \"").append(dataName).append("\" BINARY\n");
            continue;
        }
        // Track modes and flags are keywords too ("audio", "dcp"); titles keep their case.
        const bool allKeywords = word == "TRACK" || word == "FLAGS";
        result.append(indent).append(word).append(allKeywords ? upper(rest) : std::string(rest));
        result.push_back('\n');
    }
    return result;
}

std::unique_ptr<StagedCue> StagedCue::prepare(const fs::path& cue) {
    const std::optional<std::string> text = read_text(cue);
    if (!text) {
        return nullptr;
    }
    std::unique_ptr<StagedCue> staged(new StagedCue);
    const std::string extension = cue.extension().string();
    fs::path beside = cue; // where libcdio looks for the audio
    beside.replace_extension(extension == ".CUE" ? ".BIN" : ".bin");
    const std::string named = cue_file_name(*text);
    staged->data_ = named.empty() ? beside : sheet_file(cue, named, false);
    std::error_code error;
    if (!fs::is_regular_file(staged->data_, error) && fs::is_regular_file(beside, error)) {
        staged->data_ = beside; // a sheet made elsewhere may name a file that is not here
    }
    if (!fs::is_regular_file(staged->data_, error)) {
        return staged; // no disc until the data file is there
    }
    if (file_line_count(*text) > 1) {
        return staged; // several data files: no disc, rather than a wrong one
    }
    if (same_file(staged->data_, beside) && !cue_needs_cleaning(*text) &&
        (extension == ".cue" || extension == ".CUE")) {
        staged->sheet_ = cue;
        return staged;
    }
    // A private folder (mkdtemp makes it readable by us alone) with the cleaned sheet and a
    // link to the data under the name that libcdio will look for.
    std::string pattern = (fs::temp_directory_path() / "spindle-cue-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return nullptr;
    }
    staged->folder_ = fs::path(pattern);
    staged->sheet_ = *staged->folder_ / "disc.cue";
    std::ofstream(staged->sheet_, std::ios::binary) << cleaned_cue(*text, "disc.bin");
    fs::create_symlink(fs::absolute(staged->data_, error), *staged->folder_ / "disc.bin", error);
    if (error) {
        staged->sheet_.clear();
    }
    return staged;
}

StagedCue::~StagedCue() {
    if (folder_) {
        std::error_code error;
        fs::remove_all(*folder_, error);
    }
}
