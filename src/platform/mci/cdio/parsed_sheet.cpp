/*
 * Turns a parsed sheet into lines of text and back. Between the two marker lines stand an error
 * line if there is one, the album and a line for each track; each is a kind followed by its
 * fields. Tabs and line ends inside a field are escaped when written, so the reading side can
 * split on the raw characters first and unescape the text fields afterwards. One line that does
 * not fit makes the whole answer refused.
 */
#include "platform/mci/cdio/parsed_sheet.h"

#include <charconv>

namespace {

// The answer's first and last lines: an answer without both was cut short.
constexpr std::string_view FIRST_LINE = "spindle-cue-reader 2";
constexpr std::string_view LAST_LINE = "end";

// A field holds no tab and no line end of its own.
void append_field(std::string& line, std::string_view field) {
    // The tab goes before the field, not after it, so the kind is part 0 when the line is split
    // and the fields count from 1.
    line.push_back('\t');
    for (const char c : field) {
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        default: line.push_back(c);
        }
    }
}

// Takes each escape as a pair: two backslashes and an n give a backslash and an n, not a line end.
// A lone backslash at the end is kept.
std::string unescaped(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            text.push_back(field[i]);
            continue;
        }
        const char next = field[++i];
        text.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next);
    }
    return text;
}

// Gives at least one part, even for empty text, so read_line can take front() unchecked. Empty
// fields keep their places. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(end + 1);
    }
}

// The whole text must be the number: "12x", an empty field or a value too large for a long gives
// nothing.
std::optional<long> number(std::string_view text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// One line of fields: false when it is none the reader writes.
bool read_line(const std::vector<std::string_view>& fields, ParsedSheet& sheet) {
    const std::string_view kind = fields.front();
    if (kind == "error" && fields.size() == 2) {
        sheet.firstError = unescaped(fields[1]);
        return true;
    }
    if (kind == "album" && fields.size() == 3) {
        sheet.performer = unescaped(fields[1]);
        sheet.title = unescaped(fields[2]);
        return true;
    }
    if (kind == "track" && fields.size() == 7) {
        const std::optional<long> index1 = number(fields[1]);
        const std::optional<long> index0 = number(fields[2]);
        if (!index1 || !index0 || (fields[3] != "0" && fields[3] != "1") ||
            (fields[4] != "0" && fields[4] != "1")) {
            return false;
        }
        // Fields 5 and 6 are the file and the title; Track declares the file first, so the order
        // here is not the line's.
        sheet.tracks.push_back({unescaped(fields[5]), *index1, *index0, fields[3] == "1",
                                fields[4] == "1", unescaped(fields[6])});
        return true;
    }
    return false;
}

} // namespace

std::string write_parsed_sheet(const ParsedSheet& sheet) {
    std::string answer(FIRST_LINE);
    answer.push_back('\n');
    if (!sheet.firstError.empty()) {
        answer += "error";
        append_field(answer, sheet.firstError);
        answer.push_back('\n');
    }
    answer += "album";
    append_field(answer, sheet.performer);
    append_field(answer, sheet.title);
    answer.push_back('\n');
    for (const ParsedSheet::Track& track : sheet.tracks) {
        answer += "track";
        append_field(answer, std::to_string(track.index1));
        append_field(answer, std::to_string(track.index0));
        append_field(answer, track.audio ? "1" : "0");
        append_field(answer, track.preemphasis ? "1" : "0");
        append_field(answer, track.file);
        append_field(answer, track.title);
        answer.push_back('\n');
    }
    answer += LAST_LINE;
    answer.push_back('\n');
    return answer;
}

std::optional<ParsedSheet> read_parsed_sheet(std::string_view answer) {
    if (!answer.ends_with('\n')) {
        return std::nullopt;
    }
    // Left in, the last line end would make split() give an empty last line, and the check against
    // LAST_LINE would fail.
    answer.remove_suffix(1);
    const std::vector<std::string_view> lines = split(answer, '\n');
    if (lines.size() < 2 || lines.front() != FIRST_LINE || lines.back() != LAST_LINE) {
        return std::nullopt;
    }
    ParsedSheet sheet;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        if (!read_line(split(lines[i], '\t'), sheet)) {
            return std::nullopt;
        }
    }
    return sheet;
}
