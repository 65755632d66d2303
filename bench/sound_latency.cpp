// How continuous and how quick the sound is, measured at the sink: plays a disc image of noise
// through the cdio drive, as the player does (each next play sent on the completion of the
// last, after a stop), records the sink's monitor with the time of every sample, and reports
// as medians over several runs:
//   - the samples inserted at each track change (negative: missing), in the disc's order and
//     in a stored order; a run in which the server dropped a cycle of the graph (a stretch of
//     silence in place of as much of the sound, as a busy machine makes PipeWire do) is told
//     apart and not counted;
//   - the delay from a command to the sink: Play from stopped (first sample of the track),
//     Pause (last sample before the silence), Resume (first sample after it), Next (first
//     sample of the next track).
// With `mp3` the disc is an MP3 rip, one file per track made with lame, whose tracks are what
// each file decodes to: the encoder's delay and padding must not be heard between them.
// bench/sound_latency.sh runs it against the null sink of a private PulseAudio and of a
// private PipeWire (through its PulseAudio service), and sets their figures side by side.
// Usage: sound_latency SINK [RUNS] [mp3]
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/cdio/decoded_file.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t SECTOR = 2352;
constexpr double BYTES_PER_SECOND = 44100.0 * 4;
constexpr int TRACKS = 4;
constexpr std::int32_t TRACK_SECTORS = 75;        // a second each
constexpr std::uint32_t FRAGMENT_BYTES = 882 * 4; // the recording's pieces, 20 ms

// --- The disc -------------------------------------------------------------------------------

struct Disc {
    fs::path cue;
    std::vector<std::string> tracks; // the samples of each track
};

std::string noise(std::size_t bytes, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string samples(bytes, '\0');
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const auto value = static_cast<std::uint16_t>(1 + generator() % 8000);
        samples[i] = static_cast<char>(value & 0xFF);
        samples[i + 1] = static_cast<char>(value >> 8);
    }
    return samples;
}

Disc write_disc(const fs::path& dir) {
    Disc disc{dir / "noise.cue", {}};
    std::string sheet = "FILE \"noise.bin\" BINARY\n";
    std::ofstream bin(dir / "noise.bin", std::ios::binary);
    for (int track = 0; track < TRACKS; ++track) {
        const int start = track * TRACK_SECTORS;
        char lines[64];
        std::snprintf(lines, sizeof lines, "  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d\n",
                      track + 1, start / 4500, start / 75 % 60, start % 75);
        sheet += lines;
        disc.tracks.push_back(noise(TRACK_SECTORS * SECTOR, static_cast<std::uint32_t>(track)));
        bin << disc.tracks.back();
    }
    std::ofstream(disc.cue, std::ios::binary) << sheet;
    return disc;
}

// The sound of `file` decoded from its start to its end.
std::string decoded(const fs::path& file) {
    DecodedFile decoder;
    std::string why;
    std::string sound;
    std::vector<unsigned char> piece(4096 * 4);
    if (decoder.open(file.string(), why)) {
        for (std::int64_t got = 0; (got = decoder.read(piece.data(), 4096, why)) > 0;) {
            sound.append(reinterpret_cast<const char*>(piece.data()),
                         static_cast<std::size_t>(got) * 4);
        }
    }
    return sound;
}

// The same noise as an MP3 rip, one file per track; each track is what its file decodes to.
Disc write_mp3_disc(const fs::path& dir) {
    Disc disc{dir / "noise.cue", {}};
    std::string sheet;
    for (int track = 1; track <= TRACKS; ++track) {
        const std::string name = std::to_string(track) + ".mp3";
        const fs::path raw = dir / "track.raw";
        std::ofstream(raw, std::ios::binary)
            << noise(TRACK_SECTORS * SECTOR, static_cast<std::uint32_t>(track));
        const std::string lame =
            "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian '" + raw.string() +
            "' '" + (dir / name).string() + "' 2>/dev/null";
        disc.tracks.push_back(std::system(lame.c_str()) == 0 ? decoded(dir / name) : "");
        if (disc.tracks.back().size() != TRACK_SECTORS * SECTOR) {
            std::fprintf(stderr, "sound_latency: %s decodes to %zu samples, not the track's %zu\n",
                         name.c_str(), disc.tracks.back().size() / 4, TRACK_SECTORS * SECTOR / 4);
            std::exit(1);
        }
        sheet += "FILE \"" + name + "\" MP3\n  TRACK 0" + std::to_string(track) +
                 " AUDIO\n    INDEX 01 00:00:00\n";
    }
    fs::remove(dir / "track.raw");
    std::ofstream(disc.cue, std::ios::binary) << sheet;
    return disc;
}

// --- The recording of the sink ----------------------------------------------------------------

// Records the monitor of the sink on a thread of its own, noting when each piece was heard.
class Recording {
  public:
    explicit Recording(const std::string& sink) {
        const pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 2};
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        // 20 ms: a recording in smaller pieces would make PipeWire run its whole graph in
        // quanta of 256 samples, which a busy machine cannot keep up with.
        attributes.fragsize = FRAGMENT_BYTES;
        int error = 0;
        stream_ =
            pa_simple_new(nullptr, "sound_latency", PA_STREAM_RECORD, (sink + ".monitor").c_str(),
                          "monitor", &format, nullptr, &attributes, &error);
        if (stream_ == nullptr) {
            std::fprintf(stderr, "sound_latency: cannot record: %s\n", pa_strerror(error));
            std::exit(1);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Recording() {
        quit_ = true;
        thread_.join();
        pa_simple_free(stream_);
    }

    // Offset of the first byte heard at or after `time`.
    std::size_t offset_at(Clock::time_point time) {
        await(time + 50ms);
        const std::lock_guard held(mutex_);
        for (const Piece& piece : pieces_) {
            if (piece.heardEnd >= time) {
                const double early = std::chrono::duration<double>(piece.heardEnd - time).count();
                const auto back = static_cast<std::size_t>(early * BYTES_PER_SECOND) & ~3u;
                return piece.end - std::min(back, piece.end - piece.begin);
            }
        }
        return bytes_.size();
    }
    // When the byte at `offset` reached the recording.
    Clock::time_point time_of(std::size_t offset) {
        const std::lock_guard held(mutex_);
        for (const Piece& piece : pieces_) {
            if (piece.end > offset) {
                return piece.heardEnd; // the sink gives its samples in blocks, not one by one
            }
        }
        return Clock::now();
    }
    // Waits until what was heard up to `time` has been recorded.
    void await(Clock::time_point time) {
        std::unique_lock held(mutex_);
        grown_.wait(held, [&] { return !pieces_.empty() && pieces_.back().heardEnd >= time; });
    }
    std::string bytes() {
        const std::lock_guard held(mutex_);
        return bytes_;
    }

  private:
    struct Piece {
        std::size_t begin;
        std::size_t end;
        Clock::time_point heardEnd; // when its last byte reached the recording
    };

    void run() {
        std::vector<char> buffer(FRAGMENT_BYTES);
        while (!quit_) {
            int error = 0;
            if (pa_simple_read(stream_, buffer.data(), buffer.size(), &error) < 0) {
                std::fprintf(stderr, "sound_latency: recording failed: %s\n", pa_strerror(error));
                std::exit(1);
            }
            // When the recording got it: at most the recording's own 20 ms after the sink
            // played it, so every delay below is an upper bound.
            const Clock::time_point heard = Clock::now();
            const std::lock_guard held(mutex_);
            const std::size_t begin = bytes_.size();
            bytes_.append(buffer.data(), buffer.size());
            pieces_.push_back({begin, bytes_.size(), heard});
            grown_.notify_all();
        }
    }

    pa_simple* stream_ = nullptr;
    std::atomic<bool> quit_ = false;
    std::mutex mutex_;
    std::condition_variable grown_;
    std::string bytes_;
    std::vector<Piece> pieces_;
    std::thread thread_;
};

// --- The player's side ------------------------------------------------------------------------

// Runs tasks on this (the "window") thread, as the player's event loop does with reports.
class Mailbox {
  public:
    void post(std::function<void()> task) {
        const std::lock_guard held(mutex_);
        tasks_.push_back(std::move(task));
        woken_.notify_all();
    }
    // Runs posted tasks until `done` holds.
    void run_until(const std::function<bool()>& done) {
        while (!done()) {
            std::unique_lock held(mutex_);
            woken_.wait_for(held, 5ms, [&] { return !tasks_.empty(); });
            while (!tasks_.empty()) {
                std::function<void()> task = std::move(tasks_.front());
                tasks_.pop_front();
                held.unlock();
                task();
                held.lock();
            }
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    std::deque<std::function<void()>> tasks_;
};

struct Bench {
    CdioDrive& drive;
    const Disc& disc;
    Recording& recording;
    Mailbox mailbox;
    int cyclesDropped = 0;

    std::int32_t start_of(int track) const { return 150 + (track - 1) * TRACK_SECTORS; }

    // Plays `order` as the player does: each next play sent on the completion of the last.
    void play_in_order(const std::vector<int>& order) {
        std::size_t next = 0;
        bool over = false;
        std::function<void()> play_next = [&] {
            if (next == order.size()) {
                over = true;
                return;
            }
            const int track = order[next++];
            drive.stop();
            drive.play(start_of(track), start_of(track) + TRACK_SECTORS,
                       [&](PlayEnd) { mailbox.post(play_next); });
        };
        play_next();
        mailbox.run_until([&] { return over; });
        await_silence();
    }
    void await_silence() {
        while (drive.heard_frame()) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(100ms);
    }

    // Samples inserted between the tracks of `order` as heard, one figure a change; none when
    // the server dropped a cycle of the first track (`cyclesDropped` counts those runs).
    std::vector<long> inserted(const std::vector<int>& order, std::size_t from) {
        const std::string heard = recording.bytes();
        std::vector<long> figures;
        const std::string& first = disc.tracks[static_cast<std::size_t>(order[0] - 1)];
        std::size_t at = heard.find(first, from);
        if (at == std::string::npos && cycle_dropped(heard, first, from)) {
            ++cyclesDropped;
            return figures;
        }
        for (std::size_t i = 1; i < order.size() && at != std::string::npos; ++i) {
            const std::string& track = disc.tracks[static_cast<std::size_t>(order[i] - 1)];
            const std::size_t end =
                at + disc.tracks[static_cast<std::size_t>(order[i - 1] - 1)].size();
            const std::size_t next =
                heard.find(track.substr(0, 4096), end - std::min<std::size_t>(end, 88200));
            if (next == std::string::npos) {
                figures.push_back(999999);
                break;
            }
            figures.push_back((static_cast<long>(next) - static_cast<long>(end)) / 4);
            at = next;
        }
        return figures;
    }

    // Whether `track` was heard from `from` but for a stretch of silence in place of as much of
    // its sound: a cycle of the graph that the server dropped (its threads held up on a busy
    // machine), not a sample of the player's missing or inserted.
    static bool cycle_dropped(const std::string& heard, const std::string& track,
                              std::size_t from) {
        const std::size_t at = heard.find(track.substr(0, 4096), from);
        if (at == std::string::npos) {
            return false;
        }
        const auto [differs, _] = std::mismatch(heard.begin() + static_cast<std::ptrdiff_t>(at),
                                                heard.end(), track.begin(), track.end());
        const auto into = static_cast<std::size_t>(differs - heard.begin()) - at;
        std::size_t silent = 0;
        while (at + into + silent < heard.size() && heard[at + into + silent] == 0) {
            ++silent;
        }
        const std::size_t goesOn = into + silent;
        return silent > 0 && goesOn < track.size() &&
               heard.compare(at + goesOn, track.size() - goesOn, track, goesOn) == 0;
    }

    double ms_to(std::size_t offset, Clock::time_point since) {
        return std::chrono::duration<double, std::milli>(recording.time_of(offset) - since).count();
    }
    // Delay from `command` to the first sample of `track` heard after it.
    double delay_to_track(int track, Clock::time_point command) {
        recording.await(command + 500ms);
        const std::string heard = recording.bytes();
        const std::string& samples = disc.tracks[static_cast<std::size_t>(track - 1)];
        const std::size_t at =
            heard.find(samples.substr(0, 4096), recording.offset_at(command - 100ms));
        return at == std::string::npos ? -1 : ms_to(at, command);
    }
    // Delay from `command` to the first silent stretch (10 ms) or the first sound after it.
    double delay_to(bool sound, Clock::time_point command) {
        recording.await(command + 500ms);
        const std::string heard = recording.bytes();
        std::size_t silentRun = 0;
        for (std::size_t at = recording.offset_at(command - 100ms); at + 4 <= heard.size();
             at += 4) {
            const bool silent = heard.compare(at, 4, std::string(4, '\0')) == 0;
            if (sound && !silent) {
                return ms_to(at, command);
            }
            silentRun = silent ? silentRun + 1 : 0;
            if (!sound && silentRun == 441) {
                return ms_to(at - 440 * 4, command);
            }
        }
        return -1;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sound_latency SINK [RUNS] [mp3]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    const bool mp3 = argc > 3 && std::string(argv[3]) == "mp3";
    const fs::path dir =
        fs::temp_directory_path() / ("sound-latency-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Disc disc = mp3 ? write_mp3_disc(dir) : write_disc(dir);
    const std::shared_ptr<CdioDrive> drive = CdioDrive::image(disc.cue);
    Recording recording(argv[1]);
    Bench bench{*drive, disc, recording, {}};

    std::vector<long> natural;
    std::vector<long> stored;
    std::vector<double> play, pause, resume, next;
    const auto noop = [](PlayEnd) {};
    for (int run = 0; run < runs; ++run) {
        std::size_t from = recording.offset_at(Clock::now());
        bench.play_in_order({1, 2, 3, 4});
        for (const long figure : bench.inserted({1, 2, 3, 4}, from)) {
            natural.push_back(figure);
        }
        from = recording.offset_at(Clock::now());
        bench.play_in_order({3, 1, 4});
        for (const long figure : bench.inserted({3, 1, 4}, from)) {
            stored.push_back(figure);
        }

        // Play, and 300 ms into track 2 a pause of 300 ms, then 200 ms on, Next.
        const Clock::time_point played = Clock::now();
        drive->play(bench.start_of(2), bench.start_of(2) + TRACK_SECTORS, noop);
        std::this_thread::sleep_for(300ms);
        const Clock::time_point paused = Clock::now();
        drive->pause();
        std::this_thread::sleep_for(300ms);
        const Clock::time_point resumed = Clock::now();
        drive->resume();
        std::this_thread::sleep_for(200ms);
        const Clock::time_point skipped = Clock::now();
        drive->stop();
        drive->play(bench.start_of(3), bench.start_of(3) + TRACK_SECTORS, noop);
        play.push_back(bench.delay_to_track(2, played));
        pause.push_back(bench.delay_to(false, paused));
        resume.push_back(bench.delay_to(true, resumed));
        next.push_back(bench.delay_to_track(3, skipped));
        drive->stop();
        bench.await_silence();
    }
    const auto summary = [](const std::vector<long>& figures) {
        long worst = 0;
        long total = 0;
        for (const long figure : figures) {
            total += figure < 0 ? -figure : figure;
            worst = std::max(worst, figure < 0 ? -figure : figure);
        }
        return std::to_string(total) + " in all, worst " + std::to_string(worst) + " (" +
               std::to_string(figures.size()) + " changes)";
    };
    // One figure a line, its name and its value apart by a tab, so that the figures of two
    // servers can be set side by side.
    std::printf("Samples inserted or missing at track changes%s (goal 0)\t\n",
                mp3 ? " of an MP3 rip" : "");
    std::printf("  disc order\t%s\n", summary(natural).c_str());
    std::printf("  stored order\t%s\n", summary(stored).c_str());
    std::printf("  runs not counted: a cycle the server dropped\t%d of %d\n", bench.cyclesDropped,
                2 * runs);
    std::printf("Delay from the command to the sink, at most, median of %d runs (goal)\t\n", runs);
    std::printf("  Play from stopped (150 ms)\t%.1f ms\n", median(play));
    std::printf("  Pause (50 ms)\t%.1f ms\n", median(pause));
    std::printf("  Resume (50 ms)\t%.1f ms\n", median(resume));
    std::printf("  Next (100 ms)\t%.1f ms\n", median(next));
    fs::remove_all(dir);
    return 0;
}
