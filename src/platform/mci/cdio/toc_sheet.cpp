/*
 * Turns the text of a cdrdao .toc into a TocSheet in one pass, opening no file. Parser splits the
 * text into tokens and holds one at a time; a grammar method starts on the first token of its
 * piece and, when it succeeds, leaves the token after it as the current one. disc_item handles
 * what belongs to the disc and hands the rest to the latest track, whose parts gather in the order
 * written. Lengths come out in samples, sector times and data bytes converted on the way. The
 * first error ends the token stream and is reported with a line number.
 */
#include "platform/mci/cdio/toc_sheet.h"

#include <array>
#include <cctype>
#include <charconv>
#include <utility>

namespace {

// Track numbers on a CD run from 01 to 99.
constexpr std::size_t MAX_TRACKS = 99;
// cdrdao writes a part or three a track; a thousand in all is plenty, and keeps a hostile .toc
// from making every read of its sound look through a long list.
constexpr std::size_t MAX_PARTS = 1000;
// 44,100 samples a second over 75 sectors a second; at 4 bytes for a stereo sample, that is the
// 2352 bytes of an audio sector.
constexpr std::int64_t SAMPLES_PER_SECTOR = 588;
// Nothing on a disc is longer than 99:59:74; a longer length is a mistake or an attack.
constexpr std::int64_t MAX_SAMPLES = std::int64_t{100 * 60 * 75} * SAMPLES_PER_SECTOR;
// CD_TEXT blocks nest three deep (CD_TEXT, LANGUAGE, a binary item); anything deeper is no .toc.
constexpr int MAX_DEPTH = 4;

// One piece of the text. Quoted text has a kind of its own, so that a title reading TRACK or RW is
// never taken for a keyword.
struct Token {
    enum class Kind { Word, Text, Open, Close, End };
    Kind kind = Kind::End;
    // A word as written, or a quoted text with its escapes resolved; empty for braces and at the
    // end.
    std::string text;
    // Where the token starts, which is the line a complaint about its statement names.
    int line = 0;
};

// Bytes per sector in a data track's file, by its mode (cdrdao's block lengths).
constexpr std::array<std::pair<std::string_view, std::int32_t>, 9> TRACK_MODES = {{
    {"AUDIO", 2352},
    {"MODE0", 2336},
    {"MODE1", 2048},
    {"MODE1_RAW", 2352},
    {"MODE2", 2336},
    {"MODE2_FORM1", 2048},
    {"MODE2_FORM2", 2324},
    {"MODE2_FORM_MIX", 2336},
    {"MODE2_RAW", 2352},
}};
constexpr std::int32_t SUBCHANNEL_BYTES = 96; // RW or RW_RAW after the mode

// The names match exactly, in upper case. Nothing for an unknown word, which lets zero treat the
// mode as optional while track_header insists on one.
std::optional<std::int32_t> block_bytes(std::string_view mode) {
    for (const auto& [name, bytes] : TRACK_MODES) {
        if (name == mode) {
            return bytes;
        }
    }
    return std::nullopt;
}

class Parser {
  public:
    // Reads the first token at once, since the grammar methods look at token_ before they advance.
    // The text is only viewed, so it must outlive the parser.
    explicit Parser(std::string_view text) : text_(text) { advance(); }

    std::optional<TocSheet> sheet(std::string& why);

  private:
    // --- The tokens: words, quoted texts, braces; `//` starts a comment ---
    void advance();
    void skip_blanks();
    std::string quoted();
    bool at_word(std::string_view word) const {
        return token_.kind == Token::Kind::Word && token_.text == word;
    }
    bool fail(std::string what);

    // --- The grammar ---
    bool disc_item(TocSheet& sheet);
    bool track_item(TocSheet::Track& track);
    bool track_header(TocSheet::Track& track);
    bool cd_text(std::string& title, std::string& performer);
    bool language(std::string& title, std::string& performer);
    bool skip_block(int depth);
    bool text(std::string& into);
    bool audio_file(TocSheet::Track& track);
    bool data_file(TocSheet::Track& track);
    bool zero(TocSheet::Track& track);
    bool length(std::int64_t& samples, bool data, std::int32_t blockBytes);
    bool optional_length(std::optional<std::int64_t>& samples, bool data, std::int32_t blockBytes);
    bool is_length() const;

    std::string_view text_;
    // The first character not yet read. It lies past token_, so by the time a statement is judged
    // this may already be lines further on.
    std::size_t at_ = 0;
    int line_ = 1;
    Token token_;
    // The first thing found wrong. Once it is set, advance gives nothing but End, which brings
    // every loop of the grammar to a stop.
    std::string error_;
    std::size_t parts_ = 0; // SILENCE, ZERO, FILE, ... of all tracks
};

void Parser::skip_blanks() {
    while (at_ < text_.size()) {
        const char c = text_[at_];
        if (c == '\n') {
            ++line_;
            ++at_;
        } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++at_;
        } else if (text_.substr(at_, 2) == "//") {
            // Stops on the newline rather than after it, so that the next round counts the line. A
            // comment on the last line has no newline, and the minimum then takes the end of the
            // text.
            at_ = std::min(text_.find('\n', at_), text_.size());
        } else {
            return;
        }
    }
}

// A quoted text with cdrdao's escapes: \" \\ and \ooo (octal), the quote already passed.
std::string Parser::quoted() {
    std::string value;
    // A newline ends the text too: a forgotten quote is noticed on its own line instead of
    // swallowing the statements below.
    while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\n') {
        char c = text_[at_++];
        if (c == '\\' && at_ < text_.size()) {
            int octal = 0;
            int digits = 0;
            // At most three digits belong to the escape, so a digit after them is ordinary text:
            // \3511 is the byte 351 octal (3 * 64 + 5 * 8 + 1 = 233) followed by the character 1.
            while (digits < 3 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7') {
                octal = octal * 8 + (text_[at_++] - '0');
                ++digits;
            }
            // With no octal digit the character after the backslash stands for itself, which
            // covers \" and \\. Three digits can exceed a byte, so only the low eight bits are
            // kept: \777 is 511 and becomes 255.
            c = digits > 0 ? static_cast<char>(octal & 0xFF) : text_[at_++];
        }
        value.push_back(c);
    }
    if (at_ < text_.size() && text_[at_] == '"') {
        ++at_;
    } else {
        // Only noted here: the caller still gets a Text token and may accept it, so sheet looks at
        // error_ even after a statement that succeeded.
        error_ = "a text has no closing quote";
    }
    return value;
}

// Replaces token_ with the next token. Whatever a caller still needs of the old one, such as its
// text, must be copied or compared before this call.
void Parser::advance() {
    skip_blanks();
    // End is the default, and it stays so at the end of the text or after an error, however often
    // this is called again.
    token_ = Token{Token::Kind::End, {}, line_};
    if (at_ >= text_.size() || !error_.empty()) {
        return;
    }
    const char c = text_[at_];
    if (c == '{' || c == '}') {
        ++at_;
        token_.kind = c == '{' ? Token::Kind::Open : Token::Kind::Close;
        return;
    }
    if (c == '"') {
        ++at_;
        token_.kind = Token::Kind::Text;
        token_.text = quoted();
        return;
    }
    const std::size_t start = at_;
    // Braces, quotes and comments end a word without a blank before them, as in LANGUAGE 0{. The
    // first character is none of these, so a Word token is never empty and its text[0] can be read
    // unchecked.
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])) == 0 &&
           text_[at_] != '{' && text_[at_] != '}' && text_[at_] != '"' &&
           text_.substr(at_, 2) != "//") {
        ++at_;
    }
    token_.kind = Token::Kind::Word;
    token_.text = std::string(text_.substr(start, at_ - start));
}

bool Parser::fail(std::string what) {
    // The first reason wins. An unclosed quote makes the callers fail as well, on the End token
    // that follows, and their complaints would hide the real cause.
    if (error_.empty()) {
        error_ = std::move(what);
    }
    return false;
}

// A number of decimal digits, no larger than `limit`.
std::optional<std::int64_t> number(std::string_view digits, std::int64_t limit) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole word must be used up, so 12abc is refused, as is a number too large for 64 bits.
    // from_chars accepts a minus sign, hence the check for values below zero.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value < 0 || value > limit) {
        return std::nullopt;
    }
    return value;
}

// "mm:ss:ff" in sectors; nothing when it is not one.
std::optional<std::int64_t> msf(std::string_view word) {
    const std::size_t first = word.find(':');
    const std::size_t second = word.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
        return std::nullopt;
    }
    const auto minutes = number(word.substr(0, first), 99);
    const auto seconds = number(word.substr(first + 1, second - first - 1), 59);
    const auto frames = number(word.substr(second + 1), 74);
    if (!minutes || !seconds || !frames) {
        return std::nullopt;
    }
    // 75 sectors a second: 02:30:15 is (2 * 60 + 30) * 75 + 15 = 11265 sectors.
    return (*minutes * 60 + *seconds) * 75 + *frames;
}

bool Parser::is_length() const {
    // Only the first character is examined. That is enough to tell a length from the keyword of
    // the next statement, and a malformed one such as 12:99 is still taken for a length, so that
    // length() can refuse it by name.
    return token_.kind == Token::Kind::Word && !token_.text.empty() &&
           std::isdigit(static_cast<unsigned char>(token_.text[0])) != 0;
}

// A length or position: mm:ss:ff, or a plain number of samples (of bytes in a data track).
bool Parser::length(std::int64_t& samples, bool data, std::int32_t blockBytes) {
    if (!is_length()) {
        return fail("a length or position is missing");
    }
    // The time form is tried first; a word with colons that is no valid time then fails as a plain
    // number too and is reported.
    if (const std::optional<std::int64_t> sectors = msf(token_.text)) {
        samples = *sectors * SAMPLES_PER_SECTOR;
    } else if (const std::optional<std::int64_t> plain = number(token_.text, MAX_SAMPLES * 4)) {
        // Bytes are rounded up to whole sectors: 4097 bytes in blocks of 2048 give (4097 + 2047) /
        // 2048 = 3 sectors, or 1764 samples. The limit is four times MAX_SAMPLES because a plain
        // number may count bytes, four to a sample.
        samples = data ? (*plain + blockBytes - 1) / blockBytes * SAMPLES_PER_SECTOR : *plain;
    } else {
        return fail("\"" + token_.text + "\" is no length (mm:ss:ff or a number)");
    }
    // Needed besides the limit above, which is wide enough for bytes and so lets through sample
    // counts up to four times too long.
    if (samples > MAX_SAMPLES) {
        return fail("a length is longer than a disc");
    }
    advance();
    return true;
}

bool Parser::optional_length(std::optional<std::int64_t>& samples, bool data,
                             std::int32_t blockBytes) {
    if (!is_length()) {
        // No length is no error: the value stays unset, which TocLoader takes as running to the
        // end of the file.
        return true;
    }
    std::int64_t value = 0;
    if (!length(value, data, blockBytes)) {
        return false;
    }
    samples = value;
    return true;
}

bool Parser::text(std::string& into) {
    if (token_.kind != Token::Kind::Text) {
        return fail("a quoted text is missing");
    }
    into = token_.text;
    advance();
    return true;
}

// A block in braces whose content is not used (LANGUAGE_MAP, a binary CD-TEXT item).
bool Parser::skip_block(int depth) {
    if (token_.kind != Token::Kind::Open) {
        return fail("a { is missing");
    }
    // Bounds the recursion. Callers pass the depth at which their block already lies: 2 inside
    // CD_TEXT, 3 inside a LANGUAGE.
    if (depth > MAX_DEPTH) {
        return fail("its braces nest too deep");
    }
    advance();
    while (token_.kind != Token::Kind::Close) {
        if (token_.kind == Token::Kind::End) {
            return fail("a { is never closed");
        }
        if (token_.kind == Token::Kind::Open) {
            if (!skip_block(depth + 1)) {
                return false;
            }
            continue;
        }
        advance();
    }
    advance();
    return true;
}

// LANGUAGE n { ITEM "text" | ITEM { bytes } ... }: the title and performer of the first
// language given.
bool Parser::language(std::string& title, std::string& performer) {
    advance(); // LANGUAGE
    if (!is_length() || !number(token_.text, 7)) {
        return fail("a CD_TEXT LANGUAGE has no number from 0 to 7");
    }
    advance();
    if (token_.kind != Token::Kind::Open) {
        return fail("a { is missing");
    }
    advance();
    // Decided once, before the items are read, so that storing the title does not shut out the
    // performer after it. A language that gave neither leaves the place to the next one.
    const bool first = title.empty() && performer.empty();
    while (token_.kind == Token::Kind::Word) {
        const std::string item = token_.text;
        advance();
        if (token_.kind == Token::Kind::Open) {
            if (!skip_block(3)) {
                return false;
            }
            continue;
        }
        std::string value;
        if (!text(value)) {
            return false;
        }
        if (first && item == "TITLE") {
            title = value;
        } else if (first && item == "PERFORMER") {
            performer = value;
        }
    }
    if (token_.kind != Token::Kind::Close) {
        return fail("a CD_TEXT item has no name");
    }
    advance();
    return true;
}

// Serves the disc and a track alike; the caller passes the fields to fill. The end of the text is
// no Close token and falls to the last branch, so an unclosed block fails instead of looping.
bool Parser::cd_text(std::string& title, std::string& performer) {
    advance(); // CD_TEXT
    if (token_.kind != Token::Kind::Open) {
        return fail("CD_TEXT has no {");
    }
    advance();
    while (token_.kind != Token::Kind::Close) {
        if (at_word("LANGUAGE_MAP")) {
            advance();
            if (!skip_block(2)) {
                return false;
            }
        } else if (at_word("LANGUAGE")) {
            if (!language(title, performer)) {
                return false;
            }
        } else {
            return fail("CD_TEXT holds \"" + token_.text + "\", neither LANGUAGE_MAP nor LANGUAGE");
        }
    }
    advance();
    return true;
}

// AUDIOFILE "name" [#offset] [SWAP] start [length]; FILE is the same.
bool Parser::audio_file(TocSheet::Track& track) {
    advance();
    TocSheet::Part part;
    part.kind = TocSheet::Part::Kind::Audio;
    if (!text(part.file)) {
        return false;
    }
    // SWAP and the offset may come in either order. The loop ends at the start position, which
    // begins with a digit.
    while (token_.kind == Token::Kind::Word && (token_.text == "SWAP" || token_.text[0] == '#')) {
        if (token_.text == "SWAP") {
            part.swap = true;
        } else if (const auto offset =
                       number(std::string_view(token_.text).substr(1), MAX_SAMPLES * 4)) {
            // Kept in bytes: whether it falls on a whole sample matters only for raw files, and
            // TocLoader checks it once it knows the file's kind.
            part.byteOffset = *offset;
        } else {
            return fail("\"" + token_.text + "\" is no byte offset");
        }
        advance();
    }
    // The block size is used only for data, so the 0 passed here is never divided by. The start is
    // required, the length is not.
    if (!length(part.start, false, 0) || !optional_length(part.length, false, 0)) {
        return false;
    }
    track.parts.push_back(std::move(part));
    return true;
}

// DATAFILE "name" [#offset] [length]
bool Parser::data_file(TocSheet::Track& track) {
    advance();
    TocSheet::Part part;
    part.kind = TocSheet::Part::Kind::Data;
    if (!text(part.file)) {
        return false;
    }
    if (token_.kind == Token::Kind::Word && token_.text[0] == '#') {
        const auto offset = number(std::string_view(token_.text).substr(1), MAX_SAMPLES * 4);
        if (!offset) {
            return fail("\"" + token_.text + "\" is no byte offset");
        }
        part.byteOffset = *offset;
        advance();
    }
    // A plain number here counts bytes and needs the track's block size, sub-channel bytes
    // included. Without a length, TocLoader works the sectors out from the file's size.
    if (!optional_length(part.length, true, track.blockBytes)) {
        return false;
    }
    track.parts.push_back(std::move(part));
    return true;
}

// ZERO [mode] [sub-channel mode] length: silence, or sectors of zeros in a data track.
bool Parser::zero(TocSheet::Track& track) {
    advance();
    std::int32_t blockBytes = track.blockBytes;
    // The mode may be left out, in which case the track's own block size holds. A length begins
    // with a digit and so never matches a mode.
    if (token_.kind == Token::Kind::Word) {
        if (const std::optional<std::int32_t> bytes = block_bytes(token_.text)) {
            blockBytes = *bytes;
            advance();
        }
    }
    if (at_word("RW") || at_word("RW_RAW")) {
        advance();
    }
    TocSheet::Part part;
    std::int64_t samples = 0;
    if (!length(samples, !track.audio, blockBytes)) {
        return false;
    }
    part.length = samples;
    track.parts.push_back(std::move(part));
    return true;
}

// TRACK mode [sub-channel mode]
bool Parser::track_header(TocSheet::Track& track) {
    advance();
    const std::optional<std::int32_t> bytes =
        token_.kind == Token::Kind::Word ? block_bytes(token_.text) : std::nullopt;
    if (!bytes) {
        return fail("TRACK has no mode (AUDIO, MODE1, ...)");
    }
    // Both values are taken from the mode before advance replaces the token.
    track.audio = token_.text == "AUDIO";
    track.blockBytes = *bytes;
    advance();
    if (at_word("RW") || at_word("RW_RAW")) {
        // The sub-channel data is stored with each sector, so the blocks in the file are longer:
        // 2352 + 96 = 2448 bytes for a raw mode.
        track.blockBytes += SUBCHANNEL_BYTES;
        advance();
    }
    return true;
}

// One statement inside a track; false (the reason kept) when it is none or is wrong.
bool Parser::track_item(TocSheet::Track& track) {
    // A copy, since the branches advance past the keyword and go on comparing it.
    const std::string word = token_.text;
    if (word == "NO") {
        advance();
        if (at_word("PRE_EMPHASIS")) {
            track.preemphasis = false;
        } else if (!at_word("COPY")) {
            return fail("NO is followed by neither COPY nor PRE_EMPHASIS");
        }
        advance();
        return true;
    }
    if (word == "COPY" || word == "TWO_CHANNEL_AUDIO" || word == "FOUR_CHANNEL_AUDIO" ||
        word == "PRE_EMPHASIS") {
        // Of these flags only PRE_EMPHASIS is kept. The others leave an earlier PRE_EMPHASIS
        // standing; NO PRE_EMPHASIS above is what clears it.
        track.preemphasis = track.preemphasis || word == "PRE_EMPHASIS";
        advance();
        return true;
    }
    if (word == "ISRC") {
        advance();
        // Read only to step over it and to insist that it is a quoted text.
        std::string isrc;
        return text(isrc);
    }
    if (word == "CD_TEXT") {
        return cd_text(track.title, track.performer);
    }
    if (word == "FILE" || word == "AUDIOFILE") {
        return audio_file(track);
    }
    if (word == "DATAFILE") {
        return data_file(track);
    }
    if (word == "SILENCE" || word == "ZERO") {
        if (word == "ZERO") {
            return zero(track);
        }
        advance();
        TocSheet::Part part;
        std::int64_t samples = 0;
        if (!length(samples, !track.audio, track.blockBytes)) {
            return false;
        }
        part.length = samples;
        track.parts.push_back(std::move(part));
        return true;
    }
    if (word == "PREGAP") {
        // Silence (zeros in a data track) before everything else, all of it the pregap.
        advance();
        std::int64_t samples = 0;
        // The pregap has to be the first part, because the track's start is set to its length.
        // When it is the length that is wrong, the reason length() gave is the one reported, as
        // fail keeps the first.
        if (!track.parts.empty() || !length(samples, false, 0)) {
            return fail("PREGAP comes after the track's sound or has no length");
        }
        TocSheet::Part part;
        part.length = samples;
        track.parts.push_back(std::move(part));
        // Counted from the track's first part: PREGAP 00:02:00 is 150 sectors, so the track starts
        // 88200 samples in. A later START replaces this.
        track.start = samples;
        return true;
    }
    if (word == "START") {
        // START with no length: the track so far is its pregap. Lengths to the end of a file
        // are known only once the file is measured, so a START after one is refused here.
        advance();
        std::optional<std::int64_t> given;
        if (!optional_length(given, false, 0)) {
            return false;
        }
        std::int64_t sofar = 0;
        for (const TocSheet::Part& part : track.parts) {
            // An unknown length matters only when the sum is needed; with a position given, the
            // sum is dropped.
            if (!given && !part.length) {
                return fail("START with no length follows a part whose length is not given");
            }
            sofar += part.length.value_or(0);
        }
        track.start = given.value_or(sofar);
        return true;
    }
    if (word == "INDEX") {
        advance();
        // Checked for form but not kept: index marks within a track do not reach the sheet.
        std::int64_t ignored = 0;
        return length(ignored, false, 0);
    }
    if (word == "FIFO") {
        return fail("it reads sound from a FIFO, which a rip cannot play");
    }
    return fail("\"" + word + "\" is no statement of a track");
}

bool Parser::disc_item(TocSheet& sheet) {
    if (token_.kind != Token::Kind::Word) {
        return fail(token_.kind == Token::Kind::Text ? "a text stands where a statement belongs"
                                                     : "a brace stands where a statement belongs");
    }
    const std::string word = token_.text;
    if (word == "CD_DA" || word == "CD_ROM" || word == "CD_ROM_XA" || word == "CD_I") {
        advance();
        return true;
    }
    if (word == "CATALOG") {
        advance();
        std::string catalog;
        return text(catalog);
    }
    // Before the first TRACK the text describes the disc; after it, the same keyword falls through
    // to track_item and fills the latest track.
    if (word == "CD_TEXT" && sheet.tracks.empty()) {
        return cd_text(sheet.title, sheet.performer);
    }
    if (word == "TRACK") {
        if (sheet.tracks.size() == MAX_TRACKS) {
            return fail("it holds more than 99 tracks");
        }
        sheet.tracks.emplace_back();
        return track_header(sheet.tracks.back());
    }
    if (sheet.tracks.empty()) {
        return fail("\"" + word + "\" comes before the first TRACK");
    }
    // The parts are counted by the growth of the track's list, so whichever statement adds one is
    // covered without counting for itself. The total runs over all tracks.
    const std::size_t before = sheet.tracks.back().parts.size();
    if (!track_item(sheet.tracks.back())) {
        return false;
    }
    parts_ += sheet.tracks.back().parts.size() - before;
    return parts_ <= MAX_PARTS || fail("it has more than 1000 parts of sound");
}

std::optional<TocSheet> Parser::sheet(std::string& why) {
    TocSheet sheet;
    while (token_.kind != Token::Kind::End && error_.empty()) {
        // Noted before the statement is read, since token_ will have moved on by the time it
        // fails.
        const int line = token_.line;
        // A statement can succeed and still leave an error: an unclosed CATALOG text is accepted
        // as a text, and only error_ tells that its quote was missing.
        if (!disc_item(sheet) || !error_.empty()) {
            why = "line " + std::to_string(line) + ": " + error_;
            return std::nullopt;
        }
    }
    // Reached with an error only when the very first token was bad, read by the constructor before
    // the loop could start.
    if (!error_.empty()) {
        why = "line " + std::to_string(line_) + ": " + error_;
        return std::nullopt;
    }
    if (sheet.tracks.empty()) {
        why = "it holds no TRACK";
        return std::nullopt;
    }
    return sheet;
}

} // namespace

// The sheet owns its strings, so `text` need not outlive the call. `why` is written only when
// nothing is returned.
std::optional<TocSheet> read_toc_sheet(std::string_view text, std::string& why) {
    return Parser(text).sheet(why);
}
