/*
 * Builds what sound tests need and judges what they hear. It generates samples, packs them into
 * disc images or encoded files, runs a private sound server and a recorder as child processes, and
 * compares the recording with the expected bytes. Child processes start in start_program, and
 * their pids are then collected through reap, which the timeouts and shutdowns here rest on. A
 * test starts a SoundServer, passes its address to a Recorder and to the player, stops the
 * recorder to get the bytes, and reads the server's logs before stopping it. Offsets into sound
 * are in bytes but move by whole stereo frames.
 */
#include "sound_fixtures.h"

#include "support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. start_program reads it to pass the test's own
// environment on to the child.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace sound {

namespace {

// A CD position as minutes, seconds and sectors, with 75 sectors to the second and 4500 to the
// minute. Sector 4660 gives 4660 / 4500 = 1, 62 % 60 = 2 and 4660 % 75 = 10, so "01:02:10".
std::string msf(std::int32_t sectors) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", sectors / 4500, sectors / 75 % 60,
                  sectors % 75);
    return text;
}

// True when no byte differs from zero, which makes an empty view silent too.
bool silent(std::string_view frame) {
    return frame.find_first_not_of('\0') == std::string_view::npos;
}

} // namespace

// Polls without blocking, and at least once, so a timeout of zero asks whether the program has
// ended right now. An answer also collects the process: its pid is then free for the system to
// give out again and must not be waited for or signalled any more.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // Exit statuses run from 0 to 255, so -1 cannot be mistaken for one.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

// Builds the child's environment and argument arrays, then describes its files and folder as spawn
// actions, which are carried out in the child in the order they are added. `argv` needs at least
// the program's name. The caller owns the returned pid and has to collect it through reap or
// end_program.
pid_t start_program(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const fs::path* output,
                    const fs::path* cwd, const fs::path* errors) {
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v) {
        const std::string_view entry(*v);
        // An inherited variable that `env` also names is left out, so the child sees one entry
        // with the new value rather than two of the same name. The name is what stands before the
        // first '='.
        if (!env.contains(std::string(entry.substr(0, entry.find('='))))) {
            variables.emplace_back(entry);
        }
    }
    for (const auto& [name, value] : env) {
        variables.push_back(name + "=" + value);
    }
    // These arrays hold pointers into `argv` and `variables`, so neither may change between here
    // and the spawn. The spawn call takes char* for historical C reasons but does not write to the
    // strings, which is why the const_cast is allowed.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // Both arrays must end in a null pointer, as the call is given no counts.
    args.push_back(nullptr);
    for (std::string& v : variables) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input, a program that reads it gets end of file instead of waiting on
    // the terminal of the test run.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output != nullptr) {
        // Truncation matters where a file is used again: await_ready sends each answer to the same
        // path, and start_display must not read a number left from before.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Errors are appended, not truncated, so a server's log keeps the line that launch wrote first
    // and the output of earlier starts.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                     errors != nullptr ? errors->c_str() : "/dev/null",
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Added after the files are opened, so relative `output` and `errors` paths are taken from the
    // caller's folder and not from `cwd`.
    if (cwd != nullptr) {
        posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    }
    pid_t pid = -1;
    // The program is looked up in PATH. The call returns an error number instead of setting errno,
    // and after a failure the content of `pid` is unspecified, hence the reset to -1.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The result -1 stands for three cases alike: the program did not start, a signal ended it, or it
// ran out of time. Its output and errors go to /dev/null.
int run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                int timeoutMs) {
    const pid_t pid = start_program(argv, env);
    if (pid < 0) {
        return -1;
    }
    if (const std::optional<int> status = reap(pid, std::chrono::milliseconds(timeoutMs))) {
        return *status;
    }
    // Also collects the killed program, so that no zombie is left behind.
    end_program(pid);
    return -1;
}

// The samples go through a scratch file beside the target, with the target's name and the
// extension .raw. A file of that name is overwritten and then removed, so `file` itself must not
// end in .raw.
bool encode(std::string_view samples, const fs::path& file, const std::vector<std::string>& extra) {
    const fs::path raw = fs::path(file).replace_extension(".raw");
    support::write_file(raw, samples);
    // sox here writes no MP3; lame does, with the LAME header that gives its exact length.
    std::vector<std::string> argv =
        file.extension() == ".mp3"
            ? std::vector<std::string>{"lame",      "--quiet",  "-r",
                                       "-s",        "44.1",     "--bitwidth",
                                       "16",        "--signed", "--little-endian",
                                       raw.string()}
            : std::vector<std::string>{"sox",    "-D", "-t", "raw", "-r", "44100", "-e",
                                       "signed", "-b", "16", "-c",  "2",  "-L",    raw.string()};
    // sox applies format options to the file named after them, so `extra` has to stand between the
    // raw input and the output to describe the output.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file.string());
    const bool written = run_program(argv, {}, 60000) == 0;
    fs::remove(raw);
    return written;
}

// Edits the file in memory without changing its size: fields are zeroed in place and the seek
// table keeps its length, so the audio frames stay where they were.
bool unstate_flac_length(const fs::path& file) {
    std::string flac = support::read_file(file);
    constexpr std::size_t STREAMINFO = 8; // after "fLaC" and the block's header
    // A STREAMINFO block is 34 bytes long, so this check covers each fixed offset written below.
    if (!flac.starts_with("fLaC") || flac.size() < STREAMINFO + 34) {
        return false;
    }
    // The minimum and maximum frame sizes (3 bytes each), and the 36 bits of the sample count
    // that end the 8 bytes after them.
    std::fill_n(flac.begin() + STREAMINFO + 4, 6, '\0');
    // This byte is shared: its high four bits belong to the sample size and its low four are the
    // top of the 36-bit count, so only the low half is cleared. The other 32 bits are the four
    // bytes after it.
    flac[STREAMINFO + 13] = static_cast<char>(flac[STREAMINFO + 13] & 0xF0);
    std::fill_n(flac.begin() + STREAMINFO + 14, 4, '\0');
    constexpr unsigned char LAST = 0x80;
    constexpr unsigned char SEEKTABLE = 3;
    constexpr unsigned char PADDING = 1;
    // Walks the metadata blocks, each a 4-byte header and its content, starting with STREAMINFO
    // itself. That one sits at 4 with length 34, so the next begins at 4 + 4 + 34 = 42. The
    // condition keeps the header read inside the file.
    for (std::size_t block = 4; block + 4 <= flac.size();) {
        const auto header = static_cast<unsigned char>(flac[block]);
        // The length is a 24-bit big-endian number. The casts to unsigned keep a byte of 0x80 or
        // more from turning negative.
        const std::size_t length = static_cast<unsigned char>(flac[block + 1]) << 16 |
                                   static_cast<unsigned char>(flac[block + 2]) << 8 |
                                   static_cast<unsigned char>(flac[block + 3]);
        // The seek table holds sample positions, which would still hint at the length. Only the
        // block type changes and the last-block flag is kept, so 0x83 becomes 0x81 and the walk
        // still ends in the right place.
        if ((header & ~LAST) == SEEKTABLE && block + 4 + length <= flac.size()) {
            flac[block] = static_cast<char>((header & LAST) | PADDING);
            std::fill_n(flac.begin() + static_cast<std::ptrdiff_t>(block + 4), length, '\0');
        }
        // Audio frames follow the last metadata block and must not be read as block headers.
        if ((header & LAST) != 0) {
            break;
        }
        block += 4 + length;
    }
    support::write_file(file, flac);
    return true;
}

// pactl writes to a scratch file, which is read before the folder goes away at the end of the
// method. A pactl that fails or takes too long gives an empty text, so the callers' empty lists
// can mean a failed query as well as no open stream.
std::string SoundServer::sink_inputs() const {
    const support::TempDir scratch;
    const fs::path listing = scratch.path() / "sink-inputs.txt";
    const pid_t pid =
        start_program({"pactl", "list", "sink-inputs"}, {{"PULSE_SERVER", address_}}, &listing);
    return pid > 0 && reap(pid, 10s) == 0 ? support::read_file(listing) : std::string();
}

namespace {

// The number after `label` on each line that has it.
std::vector<std::uint32_t> numbers_after(const std::string& listing, std::string_view label) {
    std::istringstream in(listing);
    std::vector<std::uint32_t> numbers;
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(label);
        if (at != std::string::npos) {
            // stoul stops at the first character that is not part of the number, so "32768 /  50%"
            // gives 32768. It throws when no number follows the label.
            numbers.push_back(
                static_cast<std::uint32_t>(std::stoul(line.substr(at + label.size()))));
        }
    }
    return numbers;
}

} // namespace

std::vector<std::uint32_t> SoundServer::stream_volumes() const {
    // "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: ...": the left channel.
    return numbers_after(sink_inputs(), "Volume: front-left: ");
}

std::vector<std::uint32_t> SoundServer::stream_numbers() const {
    return numbers_after(sink_inputs(), "Sink Input #"); // a stream's heading
}

// May take up to about six seconds with a program that resists. On return the pid has normally
// been collected, so callers that keep it set it to -1.
void end_program(pid_t pid) {
    // kill treats these values specially: 0 signals the caller's whole process group and -1 every
    // process it may signal. The check also makes it harmless to end a program that never started.
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    if (!reap(pid, 3s)) {
        ::kill(pid, SIGKILL);
        reap(pid, 3s);
    }
}

// "-displayfd 1" makes Xvfb write its display number to standard output, which is `numberFile`
// here, and the loop polls that file. When the spawn failed, `pid` is negative and the loop is
// skipped.
int start_display(const fs::path& numberFile, pid_t& pid) {
    pid =
        start_program({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"},
                      {}, &numberFile);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (pid > 0 && std::chrono::steady_clock::now() < until) {
        const std::string number = support::read_file(numberFile);
        // The newline shows that the number is complete. Without this check a file caught halfway
        // could give 1 for display 12.
        if (number.ends_with('\n')) {
            return std::stoi(number);
        }
        std::this_thread::sleep_for(25ms);
    }
    end_program(pid);
    // Lets the caller end `pid` later without signalling a process that is already gone.
    pid = -1;
    return -1;
}

// One second comes to 44100 * 4 = 176400 bytes, with the same sine in both channels. The result is
// empty when sox fails, so a test should check it before using it.
std::string tone(double seconds, int hertz) {
    const support::TempDir scratch;
    const fs::path file = scratch.path() / "tone.raw";
    const int status = run_program({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e",
                                    "signed", "-L", "-t", "raw", file.string(), "synth",
                                    std::to_string(seconds), "sine", std::to_string(hertz)});
    return status == 0 ? support::read_file(file) : std::string{};
}

// Draws a magnitude from 1 to 8000 and then a sign, which is how zero is kept out. The generator's
// sequence is fixed by the C++ standard but the distribution's is not, so a seed repeats the same
// noise only with the same standard library.
std::string noise(std::int32_t sectors, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> level(1, 8000);
    std::string samples(static_cast<std::size_t>(sectors) * SECTOR, '\0');
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        const int magnitude = level(generator);
        // The conversion to unsigned wraps to two's complement: -300 becomes 0xFED4 and is stored
        // low byte first as D4 FE.
        const auto value = static_cast<std::uint16_t>(generator() % 2 ? magnitude : -magnitude);
        samples[i] = static_cast<char>(value & 0xFF);
        samples[i + 1] = static_cast<char>(value >> 8);
    }
    return samples;
}

// The result points into `bytes`, so the image must outlive it unchanged. Track numbers out of
// range throw from at(). Since `starts` holds INDEX 01 positions, the pregap of track `end` is
// part of the span: with starts 0 and 150, span(1, 2) is the first 352800 bytes.
std::string_view Image::span(int first, std::optional<int> end) const {
    const std::size_t from = static_cast<std::size_t>(starts.at(first - 1)) * SECTOR;
    const std::size_t to = end ? static_cast<std::size_t>(starts.at(*end - 1)) * SECTOR
                               : static_cast<std::size_t>(sectors) * SECTOR;
    return std::string_view(bytes).substr(from, to - from);
}

// Builds the sheet and the .bin contents side by side, reading each index position off the bytes
// gathered so far. That works because `bytes` is a whole number of sectors at the start of each
// round.
Image write_image(const fs::path& dir, std::string_view cueName, const std::vector<Track>& tracks,
                  std::string_view binName) {
    Image image;
    image.cue = dir / cueName;
    image.bin = binName.empty() ? fs::path(image.cue).replace_extension(".bin") : dir / binName;
    std::string sheet =
        "TITLE \"Spindle Test Disc\"\nFILE \"" + image.bin.filename().string() + "\" BINARY\n";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Track& track = tracks[i];
        char number[24];
        std::snprintf(number, sizeof number, "%02zu", i + 1);
        // The line is written only where the session changes, with 1 assumed before the first
        // track. Sessions 1, 1, 2 give a single "REM SESSION 02" ahead of track 3.
        if (track.session != (i == 0 ? 1 : tracks[i - 1].session)) {
            char session[32];
            std::snprintf(session, sizeof session, "REM SESSION %02d\n", track.session);
            sheet += session;
        }
        sheet += std::string("  TRACK ") + number + (track.data ? " MODE1/2352\n" : " AUDIO\n");
        if (track.preemphasis) {
            sheet += "    FLAGS PRE\n";
        }
        if (!track.title.empty()) {
            sheet += "    TITLE \"" + track.title + "\"\n";
        }
        // Taken before the pregap is added, since INDEX 00 marks where the pregap begins. After a
        // first track of 10 sectors, a pregap of 150 gives INDEX 00 at 00:00:10 and INDEX 01 at
        // 00:02:10.
        const std::int32_t here = static_cast<std::int32_t>(image.bytes.size() / SECTOR);
        if (track.pregapSectors > 0) {
            sheet += "    INDEX 00 " + msf(here) + "\n";
            image.bytes.append(static_cast<std::size_t>(track.pregapSectors) * SECTOR, '\0');
        }
        image.starts.push_back(static_cast<std::int32_t>(image.bytes.size() / SECTOR));
        sheet += "    INDEX 01 " + msf(image.starts.back()) + "\n";
        image.bytes += track.samples;
        // Fills up the last sector. For 5000 bytes, 5000 % 2352 = 296, so 2056 zeros bring it to
        // 7056, three sectors. The outer remainder turns a full 2352 into 0 when the track already
        // ends on a sector.
        image.bytes.append((SECTOR - image.bytes.size() % SECTOR) % SECTOR, '\0');
    }
    image.sectors = static_cast<std::int32_t>(image.bytes.size() / SECTOR);
    support::write_file(image.cue, sheet);
    support::write_file(image.bin, image.bytes);
    return image;
}

// Frames are counted from the start of `samples`, which must therefore lie on a frame boundary.
// Bytes after the last whole frame are dropped, and a wholly silent input gives an empty view. The
// result points into the caller's storage.
std::string_view trim_silence(std::string_view samples) {
    std::size_t first = 0;
    std::size_t end = samples.size() - samples.size() % FRAME_BYTES;
    while (first < end && silent(samples.substr(first, FRAME_BYTES))) {
        first += FRAME_BYTES;
    }
    while (end > first && silent(samples.substr(end - FRAME_BYTES, FRAME_BYTES))) {
        end -= FRAME_BYTES;
    }
    return samples.substr(first, end - first);
}

// A single pass that remembers the last frame with sound, so a stretch ends there and not where
// the gap was noticed. Short silences stay inside their stretch: with `gapFrames` 2, the frames
// loud, silent, loud and then four silent give one stretch of three frames.
std::vector<std::string_view> sounds(std::string_view samples, std::size_t gapFrames) {
    std::vector<std::string_view> found;
    const std::size_t frames = samples.size() / FRAME_BYTES;
    std::size_t start = 0; // of the current stretch of sound, when `inSound`
    std::size_t lastLoud = 0;
    bool inSound = false;
    for (std::size_t i = 0; i < frames; ++i) {
        if (silent(samples.substr(i * FRAME_BYTES, FRAME_BYTES))) {
            if (inSound && i - lastLoud > gapFrames) {
                found.push_back(
                    samples.substr(start * FRAME_BYTES, (lastLoud + 1 - start) * FRAME_BYTES));
                inSound = false;
            }
            continue;
        }
        if (!inSound) {
            start = i;
            inSound = true;
        }
        lastLoud = i;
    }
    // Sound that runs up to the end, or is followed by too short a silence, has not been closed by
    // the loop.
    if (inSound) {
        found.push_back(samples.substr(start * FRAME_BYTES, (lastLoud + 1 - start) * FRAME_BYTES));
    }
    return found;
}

namespace {

// The piece of the expected sound looked for in a recording to find where it is heard: long
// enough that noise holds it once only.
constexpr std::size_t PIECE_FRAMES = 256;

std::size_t frames(std::size_t bytes) {
    return bytes / FRAME_BYTES;
}

// Takes bytes, not frames, and rounds to the nearest: 1024 bytes are 5.8 ms, shown as "6 ms".
std::string milliseconds(std::size_t bytes) {
    return std::to_string(std::lround(static_cast<double>(bytes) * 1000 / BYTES_PER_SECOND)) +
           " ms";
}

// Where `recording` holds `piece` on a frame's boundary at or after `from`; npos when nowhere.
std::size_t find_frames(std::string_view recording, std::string_view piece, std::size_t from) {
    // A byte search can hit across frame boundaries, where the channels or the halves of a sample
    // would be mixed up. After such a hit it moves on by a single byte, so that an aligned match
    // overlapping it is not skipped.
    for (std::size_t at = recording.find(piece, from); at != std::string_view::npos;
         at = recording.find(piece, at + 1)) {
        if (at % FRAME_BYTES == 0) {
            return at;
        }
    }
    return std::string_view::npos;
}

// A place where the recording and the expected sound agree, in bytes of each.
struct Match {
    std::size_t recorded;
    std::size_t expected;
};

// The earliest part of `expected` from `expected_from` on that the recording holds at or
// after `recorded_from`, walked back over the frames before it that agree too.
std::optional<Match> next_match(std::string_view recording, std::string_view expected,
                                std::size_t recorded_from, std::size_t expected_from) {
    const std::size_t piece = PIECE_FRAMES * FRAME_BYTES;
    // Tries `expected` one piece at a time, as a piece that spans a break is not found whole. If
    // frames 0-299 were lost, the pieces at 0 and 256 fail and the one at 512 is found; walking
    // back 212 frames then gives the exact break at 300. The last piece may be shorter.
    for (std::size_t e = expected_from; e < expected.size(); e += piece) {
        std::size_t r = find_frames(recording, expected.substr(e, piece), recorded_from);
        if (r == std::string_view::npos) {
            continue;
        }
        // The limits keep the walk out of what earlier matches have used up, and keep the unsigned
        // positions from falling below zero.
        while (e > expected_from && r > recorded_from &&
               recording.substr(r - FRAME_BYTES, FRAME_BYTES) ==
                   expected.substr(e - FRAME_BYTES, FRAME_BYTES)) {
            r -= FRAME_BYTES;
            e -= FRAME_BYTES;
        }
        return Match{r, e};
    }
    return std::nullopt;
}

// How many bytes, in whole frames, the two have in common from their starts.
std::size_t common_start(std::string_view a, std::string_view b) {
    // The first range is cut to the shorter length because this form of mismatch does not check
    // the end of the second.
    const auto differs =
        std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin());
    const auto bytes = static_cast<std::size_t>(differs.first - a.begin());
    return bytes - bytes % FRAME_BYTES;
}

} // namespace

// Moves two positions forward together, one in each sound: find the next match, report what lies
// between it and the last one, then skip the run they share. Take 1000 expected frames with 100
// silent ones recorded after the first 500. The second round finds nothing missing and 100 frames
// between, and reports "100 frames (2 ms) of silence inserted (at 11 ms of the recording)".
std::string describe_heard(std::string_view recording, std::string_view expected) {
    constexpr int MOST_BREAKS = 8;
    std::ostringstream text;
    text << "of its " << frames(expected.size()) << " frames (" << milliseconds(expected.size())
         << "): ";
    const auto where = [&](std::size_t recorded) {
        return " (at " + milliseconds(recorded) + " of the recording)";
    };
    std::size_t recorded = 0;
    std::size_t heard = 0; // of `expected`, in bytes
    for (int breaks = 0; heard < expected.size(); ++breaks) {
        const std::optional<Match> match = next_match(recording, expected, recorded, heard);
        if (!match || breaks == MOST_BREAKS) {
            text << "frames " << frames(heard) << " to its end never heard"
                 << (recorded >= recording.size() ? ", the recording ends there" : "");
            break;
        }
        const std::size_t missing = match->expected - heard;
        // What was recorded between the end of the last run and this match. It stands in place of
        // the missing frames if there are any, and otherwise was inserted.
        const std::string_view between = recording.substr(recorded, match->recorded - recorded);
        if (heard == 0 && missing > 0) {
            text << "its start cut, frames 0-" << frames(missing) - 1 << " ("
                 << milliseconds(missing) << ") never heard; ";
        } else if (heard > 0 && missing > 0) {
            text << "frames " << frames(heard) << "-" << frames(match->expected) - 1 << " ("
                 << milliseconds(missing) << ") missing";
        }
        // Before the first match, `between` is only what the recorder picked up before the sound
        // began, so it is not reported as a break.
        if (heard > 0 && !between.empty()) {
            text << (missing > 0 ? ", in their place " : "") << frames(between.size())
                 << " frames (" << milliseconds(between.size()) << ") of "
                 << (trim_silence(between).empty() ? "silence" : "other sound")
                 << (missing > 0 ? "" : " inserted");
        }
        if (heard > 0) {
            text << where(recorded) << "; ";
        }
        // The match gives only the starting point; the run is measured anew from there, up to the
        // next difference or the end of either sound.
        const std::size_t run =
            common_start(recording.substr(match->recorded), expected.substr(match->expected));
        text << "frames " << frames(match->expected) << "-" << frames(match->expected + run) - 1
             << " heard" << where(match->recorded) << "; ";
        recorded = match->recorded + run;
        heard = match->expected + run;
    }
    std::string said = std::move(text).str();
    if (said.ends_with("; ")) {
        said.resize(said.size() - 2);
    }
    return said;
}

// --- The servers ------------------------------------------------------------------------------

const char* name(Server server) {
    return server == Server::PulseAudio ? "PulseAudio" : "PipeWire";
}

namespace {

// The shortest cycle of the tests' PipeWire graph, in frames: 93 ms at 44.1 kHz. Each cycle
// the graph takes one quantum from every stream, and a program that misses the cycle loses its
// piece of sound. On a loaded virtual machine even the real-time threads are held up for more
// than two of the 23 ms cycles that the player's latency asks for; PipeWire's own settings
// raise the shortest cycle in a virtual machine for the same reason.
constexpr int MIN_QUANTUM = 4096;

// The text of a file of tests/fixtures/pipewire/ with each `@NAME@` replaced by its value.
std::string pipewire_file(std::string_view name, const std::map<std::string, std::string>& values) {
    // SPINDLE_FIXTURES has to be defined by the build as the path of the fixtures folder.
    std::string text = support::read_file(fs::path(SPINDLE_FIXTURES) / "pipewire" / name);
    for (const auto& [key, value] : values) {
        const std::string placeholder = "@" + key + "@";
        // The search goes on after the inserted value, so a value that contains its own
        // placeholder cannot make this loop forever.
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

} // namespace

namespace {

// Whether a program listens on the Unix socket `socket`.
bool accepts(const fs::path& socket) {
    // The address starts zeroed and the copy leaves out the last byte, so the path stays
    // terminated. It has to fit in sun_path, which is short (108 bytes on Linux), so tests need a
    // folder with a short path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket's file alone proves nothing, as it can exist with no one listening. Connecting
    // does, and the connection is closed again at once.
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return connected;
}

// The last `bytes` of a file, from the start of a line.
std::string tail(const fs::path& file, std::size_t bytes = 6000) {
    const std::string text = support::read_file(file);
    if (text.size() <= bytes) {
        return text;
    }
    // Cuts at the first line break within the last `bytes`, so the result opens with "[...]" on
    // its own line and no half line follows. If that part holds no line break, the result is
    // empty.
    const std::size_t from = text.find('\n', text.size() - bytes);
    return from == std::string::npos ? std::string{} : "[...]" + text.substr(from);
}

} // namespace

bool SoundServer::start(const fs::path& dir) {
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "xdg");
    // A runtime folder is meant to be open to its owner only, and programs that use
    // XDG_RUNTIME_DIR may refuse one that is not.
    fs::permissions(dir / "xdg", fs::perms::owner_all);
    const fs::path socket = dir / "pa.sock";
    address_ = "unix:" + socket.string();
    why_.clear();
    const bool started = kind_ == Server::PulseAudio ? start_pulseaudio(dir) : start_pipewire(dir);
    if (started && await_ready()) {
        return true;
    }
    // The logs must be gathered before stop(), which clears the list of programs they are read
    // from.
    why_ += "\n" + logs();
    stop();
    return false;
}

bool SoundServer::launch(const std::string& name, const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env, const fs::path& dir) {
    const fs::path log = dir / (name + ".log");
    // The temporary stream is closed at the end of this statement, so the line is in the file
    // before the program begins to append to it.
    std::ofstream(log, std::ios::app) << "--- started\n"; // after the log of a start before
    // The entry is kept even when the start fails, so logs() still covers it. Its pid of -1 makes
    // all_running and end_program pass over it.
    programs_.push_back({name, start_program(argv, env, nullptr, nullptr, &log), log});
    if (programs_.back().pid < 0) {
        why_ = name + " could not be started";
        return false;
    }
    return true;
}

// Staying in the foreground keeps the launched pid that of the server itself, which all_running
// and stop() depend on. "-n" skips the default script, so the null sink loaded here is the only
// sink and becomes the default that await_ready looks for. The idle setting keeps the server up
// while no client is connected.
bool SoundServer::start_pulseaudio(const fs::path& dir) {
    return launch("pulseaudio",
                  {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--disable-shm=yes",
                   "--use-pid-file=no", "--system=no",
                   std::string("--load=module-null-sink sink_name=") + SINK +
                       " rate=" + std::to_string(rate_) + " channels=2 format=s16le norewinds=1",
                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                       (dir / "pa.sock").string()},
                  {{"HOME", (dir / "home").string()}, {"XDG_RUNTIME_DIR", (dir / "xdg").string()}},
                  dir);
}

bool SoundServer::start_pipewire(const fs::path& dir) {
    // Lies under the folder given as XDG_CONFIG_HOME below, where WirePlumber looks for a user's
    // settings. The files have to be in place before the programs that read them are launched.
    const fs::path lua = dir / "config" / "wireplumber" / "main.lua.d";
    fs::create_directories(lua);
    support::write_file(
        dir / "pipewire.conf",
        pipewire_file("pipewire.conf", {{"RATE", std::to_string(rate_)},
                                        {"MIN_QUANTUM", std::to_string(MIN_QUANTUM)}}));
    support::write_file(
        dir / "pipewire-pulse.conf",
        pipewire_file("pipewire-pulse.conf", {{"SOCKET", (dir / "pa.sock").string()}}));
    support::write_file(lua / "60-spindle-test.lua", pipewire_file("wireplumber.lua", {}));
    // Its own runtime folder, settings and state; a session bus that is not there, so that
    // WirePlumber reserves none of the machine's devices. Warnings go to the logs.
    const std::map<std::string, std::string> env = {
        {"HOME", (dir / "home").string()},
        {"XDG_RUNTIME_DIR", (dir / "xdg").string()},
        {"PIPEWIRE_RUNTIME_DIR", (dir / "xdg").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_STATE_HOME", (dir / "state").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
        {"PIPEWIRE_REMOTE", "pipewire-0"},
        {"PIPEWIRE_DEBUG", "3"},
        {"WIREPLUMBER_DEBUG", "2"}};
    // The PulseAudio service and WirePlumber give up at once when the daemon does not take
    // their connection yet, as on a busy machine: they start once it listens.
    return launch("pipewire", {"pipewire", "-c", (dir / "pipewire.conf").string()}, env, dir) &&
           await_socket(dir / "xdg" / "pipewire-0") &&
           launch("pipewire-pulse", {"pipewire", "-c", (dir / "pipewire-pulse.conf").string()}, env,
                  dir) &&
           launch("wireplumber", {"wireplumber"}, env, dir);
}

// Stops at the first program found to have ended and forgets its pid, so a later call passes over
// it and can return true again. A caller must act on the first false.
bool SoundServer::all_running() {
    for (Program& program : programs_) {
        if (program.pid < 0) {
            continue;
        }
        if (const std::optional<int> status = reap(program.pid, 0ms)) {
            why_ =
                program.name + " ended (" +
                (*status < 0 ? std::string("by a signal") : "status " + std::to_string(*status)) +
                ")";
            // reap has collected the process, so stop() must not signal a number that may by now
            // belong to another.
            program.pid = -1;
            return false;
        }
    }
    return true;
}

// Looks at the programs before each try, so a crash is reported within about 20 ms instead of
// after the full minute. In that case all_running has already filled in why_.
bool SoundServer::await_socket(const fs::path& socket) {
    const auto until = std::chrono::steady_clock::now() + 60s; // slow on a busy machine
    while (all_running()) {
        if (accepts(socket)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            why_ = socket.string() + " took no connection within a minute";
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Asks with a fresh pactl each round, because a socket that takes connections does not yet mean
// that the sink exists or is the default. The comparison includes the newline pactl prints, so the
// whole name has to match.
bool SoundServer::await_ready() {
    const support::TempDir scratch;
    const fs::path answer = scratch.path() / "default-sink.txt";
    const auto until = std::chrono::steady_clock::now() + 60s; // slow on a busy machine
    while (all_running()) {
        const pid_t pid =
            start_program({"pactl", "get-default-sink"}, {{"PULSE_SERVER", address_}}, &answer);
        if (pid > 0 && reap(pid, 2s) == 0 &&
            support::read_file(answer) == SINK + std::string("\n")) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            why_ = "it did not answer with its sink as the default within a minute";
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Reads through `programs_`, so it gives nothing once stop() has run.
std::string SoundServer::logs() const {
    std::string text;
    for (const Program& program : programs_) {
        text += "--- " + program.log.string() + ":\n" + tail(program.log) + "\n";
    }
    return text;
}

// Searches the whole logs, not just their ends. As logs are appended to, lines from an earlier
// start under the same folder count too. Like logs(), it has to be called before stop().
std::string SoundServer::troubles() const {
    std::string text;
    for (const Program& program : programs_) {
        std::istringstream log(support::read_file(program.log));
        for (std::string line; std::getline(log, line);) {
            if (line.find("UNDERFLOW") != std::string::npos ||
                line.find("too slow") != std::string::npos ||
                line.find("xrun") != std::string::npos) {
                text += program.name + ": " + line + "\n";
            }
        }
    }
    return text;
}

void SoundServer::stop() {
    // The session manager and the PulseAudio service first, the daemon they speak to last.
    for (auto program = programs_.rbegin(); program != programs_.rend(); ++program) {
        end_program(program->pid);
    }
    // Makes a second stop(), such as the destructor's, do nothing, and lets start() begin with an
    // empty list.
    programs_.clear();
}

namespace {
constexpr int RECORD_LATENCY_MS = 100;
} // namespace

Recorder::~Recorder() {
    // Does nothing after stop(), which sets the pid to -1. Otherwise it ends a recorder still
    // running, including one whose start() timed out.
    end_program(pid_);
}

bool Recorder::start(const std::string& server, const fs::path& file, int rate) {
    file_ = file;
    // The recording arrives in pieces of RECORD_LATENCY_MS. PipeWire runs its whole graph at
    // the shortest latency a stream asks for: asking less than the player's 30 ms would make
    // every cycle shorter than the player's own, and a busy machine miss some, each a piece
    // of sound lost.
    pid_ = start_program({"parec", "-d", std::string(SoundServer::SINK) + ".monitor", "--raw",
                          "--format=s16le", "--rate=" + std::to_string(rate), "--channels=2",
                          "--latency-msec=" + std::to_string(RECORD_LATENCY_MS)},
                         {{"PULSE_SERVER", server}}, &file_);
    if (pid_ < 0) {
        return false;
    }
    // The monitor drops the head of a new recording: wait until it delivers.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        std::error_code error;
        // More than 2048 frames, about 46 ms at 44.1 kHz, shows that sound is really flowing.
        if (fs::file_size(file_, error) > 8192) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Reads the whole file again on each try and looks at least once, even with a limit of zero. The
// bytes must match exactly, so `sound` is found only if it was recorded without resampling or a
// change of volume.
bool Recorder::await(std::string_view sound, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (support::read_file(file_).find(sound) != std::string::npos) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::uintmax_t Recorder::size() const {
    std::error_code error;
    const std::uintmax_t bytes = fs::file_size(file_, error);
    // On an error file_size returns the largest possible value, which would look like an enormous
    // recording.
    return error ? 0 : bytes;
}

std::string Recorder::stop() {
    // parec must be gone before the file is read, or the result could lack what it had yet to
    // write.
    end_program(pid_);
    pid_ = -1;
    return support::read_file(file_);
}

} // namespace sound
