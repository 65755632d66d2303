/*
 * Turns one command text into a Command by splitting it into words and looking for a table row
 * that fits them. parse_command takes the verb and the device name off the front, sets the wait
 * and notify flags aside, then offers the remaining words to match for each row with that verb.
 * Nothing is copied: the words and the resulting device name are views into the caller's text, so
 * that text must outlive the Command. There is no shared mutable state.
 */
#include "platform/mci/command.h"

#include <charconv>
#include <span>
#include <vector>

namespace {

struct Syntax {
    std::string_view verb;
    std::string_view words; // after the device name; "#" stands for a whole number
    Op op;
};

// Every command the device understands. A command text matches a row when its verb and all
// its words (flags aside) are the row's, in order.
constexpr Syntax SYNTAX[] = {
    {"open", "", Op::Open},
    {"open", "shareable", Op::Open},
    {"close", "", Op::Close},
    {"release", "", Op::Release},
    {"play", "from #", Op::Play},
    {"play", "from # to #", Op::Play},
    {"cue", "from #", Op::Cue},
    {"cue", "from # to #", Op::Cue},
    {"seek", "to #", Op::Seek},
    {"stop", "", Op::Stop},
    {"pause", "", Op::Pause},
    {"resume", "", Op::Resume},
    {"status", "number of tracks", Op::StatusTracks},
    {"status", "length", Op::StatusLength},
    {"status", "ready", Op::StatusReady},
    {"status", "text", Op::StatusText},
    {"status", "position", Op::StatusPosition},
    {"status", "volume", Op::StatusVolume},
    {"status", "error", Op::StatusError},
    {"setaudio", "volume to #", Op::SetVolume},
    {"info", "title", Op::InfoTitle},
    {"info", "performer", Op::InfoPerformer},
    {"info", "title track #", Op::InfoTrackTitle},
    {"info", "musicbrainz id", Op::InfoMusicBrainzId},
    {"info", "musicbrainz toc", Op::InfoMusicBrainzToc},
    {"info", "musicbrainz submission", Op::InfoSubmission},
    {"info", "cddb id", Op::InfoCddbId},
    {"info", "cddb toc", Op::InfoCddbToc},
    {"set", "time format tmsf", Op::TimeFormatTmsf},
    {"set", "time format milliseconds", Op::TimeFormatMilliseconds},
    {"set", "time format ms", Op::TimeFormatMilliseconds},
    {"set", "door open", Op::DoorOpen},
    {"set", "door closed", Op::DoorClosed},
};

constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Takes the next blank-separated word off the front of `rest`; empty when none is left.
std::string_view next_word(std::string_view& rest) {
    // Moves `rest` past the word, so repeated calls walk the text. Text of blanks alone gives an
    // empty word and leaves `rest` empty, which is what ends the callers' loops.
    std::size_t begin = 0;
    while (begin < rest.size() && is_blank(rest[begin])) {
        ++begin;
    }
    std::size_t end = begin;
    while (end < rest.size() && !is_blank(rest[end])) {
        ++end;
    }
    const std::string_view word = rest.substr(begin, end - begin);
    rest.remove_prefix(end);
    return word;
}

// Changes ASCII letters only, whatever the locale, so bytes of accented letters must be equal to
// match.
constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool to_number(std::string_view word, std::int32_t& number) {
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, number);
    // The whole word has to be the number: "12x" stops at the x and is refused, as is a value
    // beyond 32 bits. A minus sign is accepted, a plus sign is not.
    return error == std::errc{} && stop == end;
}

// Matches the words of a command against a row's pattern, collecting its numbers.
bool match(std::string_view pattern, std::span<const std::string_view> words, Command& command) {
    // An earlier row may have failed after storing a number. "play cd from 1 to 2" first tries
    // "from #", which stores 1 and then fails; without this reset the longer row would start at
    // the second slot and have no room for the 2.
    command.numberCount = 0;
    std::size_t i = 0;
    for (std::string_view p = next_word(pattern); !p.empty(); p = next_word(pattern), ++i) {
        if (i == words.size()) {
            return false;
        }
        if (p == "#") {
            // The room check must come first, since to_number writes straight into the array.
            if (command.numberCount == std::size(command.numbers) ||
                !to_number(words[i], command.numbers[command.numberCount])) {
                return false;
            }
            ++command.numberCount;
        } else if (!same_name(p, words[i])) {
            return false;
        }
    }
    // Words left over refuse the row, so "from #" cannot accept "from 1 to 2" and drop its end.
    return i == words.size();
}

} // namespace

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view command_device(std::string_view text) {
    next_word(text);
    return next_word(text);
}

std::optional<Command> parse_command(std::string_view text) {
    const std::string_view verb = next_word(text);
    Command command;
    command.device = next_word(text);
    if (command.device.empty()) {
        return std::nullopt;
    }
    std::vector<std::string_view> words;
    for (std::string_view word = next_word(text); !word.empty(); word = next_word(text)) {
        // Flags never reach match, so "play cd wait from 5" is matched as "from 5".
        if (same_name(word, "wait")) {
            command.wait = true;
        } else if (same_name(word, "notify")) {
            command.notify = true;
        } else {
            words.push_back(word);
        }
    }
    for (const Syntax& syntax : SYNTAX) {
        if (same_name(verb, syntax.verb) && match(syntax.words, words, command)) {
            command.op = syntax.op;
            return command;
        }
    }
    return std::nullopt;
}
