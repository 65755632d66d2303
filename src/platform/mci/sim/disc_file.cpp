#include "platform/mci/sim/disc_file.h"

#include "common/bounded_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace {

using std::chrono::milliseconds;

constexpr std::size_t MAX_TRACKS = 99;
constexpr std::int64_t MAX_DISC_FRAMES = ((999 * 60) + 59) * FRAMES_PER_SECOND + 74;

// The track lengths in seconds on the first line of a disc file; nothing when a word of it
// is not a number. The words are read as C-locale numbers whatever the user's locale.
std::optional<std::vector<double>> parse_disc_line(std::string_view line) {
    std::vector<double> seconds;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t begin = line.find_first_not_of(" \t\r", i);
        if (begin == std::string_view::npos) {
            break;
        }
        std::size_t end = line.find_first_of(" \t\r", begin);
        end = end == std::string_view::npos ? line.size() : end;
        double value = 0;
        const auto [stop, error] = std::from_chars(line.data() + begin, line.data() + end, value);
        if (error != std::errc{} || stop != line.data() + end) {
            return std::nullopt;
        }
        seconds.push_back(value);
        i = end;
    }
    return seconds;
}

// A disc file is a few short lines: more than this is no disc file, and only this much of it
// is read.
constexpr std::size_t DISC_FILE_LIMIT = 64 * 1024;

// The texts given by the lines after the disc line: "PERFORMER text", "TITLE text" and
// "TRACK n text".
DiscText parse_disc_text(std::string_view lines) {
    DiscText text;
    while (!lines.empty()) {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        std::string_view line = lines.substr(0, end);
        lines.remove_prefix(std::min(end + 1, lines.size()));
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t blank = line.find(' ');
        const std::string_view word = line.substr(0, blank);
        const std::string_view rest =
            blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
        if (word == "PERFORMER") {
            text.performer = rest;
        } else if (word == "TITLE") {
            text.title = rest;
        } else if (word == "TRACK") {
            int track = 0;
            const auto [stop, error] =
                std::from_chars(rest.data(), rest.data() + rest.size(), track);
            if (error != std::errc{} || track < 1 || track > static_cast<int>(MAX_TRACKS)) {
                continue;
            }
            std::string_view title = rest.substr(static_cast<std::size_t>(stop - rest.data()));
            if (!title.empty() && title.front() == ' ') {
                title.remove_prefix(1);
            }
            if (text.tracks.size() < static_cast<std::size_t>(track)) {
                text.tracks.resize(static_cast<std::size_t>(track));
            }
            text.tracks[static_cast<std::size_t>(track - 1)] = title;
        }
    }
    return text;
}

// How slow the drive is: the "LOAD seconds" and "SEEK seconds" lines of a disc file.
struct Slowness {
    milliseconds load{0};
    milliseconds seek{0};
};

Slowness parse_slowness(std::string_view lines) {
    Slowness slowness;
    while (!lines.empty()) {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(std::min(end + 1, lines.size()));
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) {
            continue;
        }
        const std::string_view word = line.substr(0, blank);
        const std::optional<std::vector<double>> value = parse_disc_line(line.substr(blank + 1));
        if ((word != "LOAD" && word != "SEEK") || !value || value->size() != 1 ||
            !(value->front() >= 0 && value->front() <= 3600)) {
            continue;
        }
        (word == "LOAD" ? slowness.load : slowness.seek) =
            milliseconds(std::llround(value->front() * 1000));
    }
    return slowness;
}

} // namespace

std::string read_disc_file(const std::filesystem::path& path) {
    return read_bounded_file(path, DISC_FILE_LIMIT).value_or(std::string());
}

std::optional<std::vector<std::int32_t>> disc_frames(std::span<const double> trackSeconds) {
    if (trackSeconds.empty() || trackSeconds.size() > MAX_TRACKS) {
        return std::nullopt;
    }
    std::vector<std::int32_t> lengths;
    std::int64_t total = 0;
    for (double seconds : trackSeconds) {
        // The comparison also refuses NaN; the bound keeps the rounding in range.
        if (!(seconds > 0 && seconds * FRAMES_PER_SECOND <= MAX_DISC_FRAMES)) {
            return std::nullopt;
        }
        const auto frames = static_cast<std::int32_t>(std::llround(seconds * FRAMES_PER_SECOND));
        total += frames;
        if (frames < 1 || total > MAX_DISC_FRAMES) {
            return std::nullopt;
        }
        lengths.push_back(frames);
    }
    return lengths;
}

DiscFile parse_disc_file(std::string_view content) {
    const std::size_t lineEnd = std::min(content.find('\n'), content.size());
    const Slowness slowness = parse_slowness(content.substr(lineEnd));
    DiscFile disc{.lengths = {},
                  .text = parse_disc_text(content.substr(lineEnd)),
                  .load = slowness.load,
                  .seek = slowness.seek};
    const std::optional<std::vector<double>> seconds = parse_disc_line(content.substr(0, lineEnd));
    if (seconds) {
        disc.lengths = disc_frames(*seconds).value_or(std::vector<std::int32_t>{});
    }
    return disc;
}
