// Fixtures for tests that play sound: disc images made with sox at test time, a private
// sound server (PulseAudio, or PipeWire with its PulseAudio service) with a null sink, a
// recorder of what that sink plays, and a display for the player that plays it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace sound {

constexpr std::int32_t SECTOR = 2352;
constexpr std::int32_t FRAME_BYTES = 4; // one stereo sample of 16 bits
constexpr double BYTES_PER_SECOND = 44100.0 * FRAME_BYTES;

// Starts `argv` (no shell), its output to `output` and its errors to `errors` when given, in
// the folder `cwd` when given, with `env` added to the environment; -1 when it cannot start.
pid_t start_program(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env = {},
                    const std::filesystem::path* output = nullptr,
                    const std::filesystem::path* cwd = nullptr,
                    const std::filesystem::path* errors = nullptr);
// Runs `argv` to its end (at most `timeoutMs`, then it is killed); its exit status or -1.
int run_program(const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& env = {}, int timeoutMs = 10000);
// Waits for a program started here to end (at most `timeout`); its exit status (-1 when a
// signal ended it), or nothing when it still runs.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout);
// Ends a program started here: SIGTERM, then SIGKILL if it lingers.
void end_program(pid_t pid);
// Starts Xvfb on a display it picks itself, which it writes to `numberFile` once it takes
// connections; the display's number, or -1. `pid` is the server's, to end.
int start_display(const std::filesystem::path& numberFile, pid_t& pid);

// Writes CD samples (16-bit little-endian stereo at 44.1 kHz) to `file` through sox, in the
// format its extension names, or through lame for an MP3; `extra` goes before the output file
// (its sample size, its channels; lame's bit rate). False when it could not be written.
bool encode(std::string_view samples, const std::filesystem::path& file,
            const std::vector<std::string>& extra = {});

// Makes the FLAC file `file` one whose header states no length, as a FLAC stream encoded to a
// pipe is written: its STREAMINFO's sample count and frame sizes zero, its seek table made
// padding. False when it is no FLAC file that could be rewritten.
bool unstate_flac_length(const std::filesystem::path& file);

// 16-bit little-endian stereo at 44.1 kHz of a sine tone, from `sox -D` (no dither).
std::string tone(double seconds, int hertz);
// `sectors` whole sectors of noise at a moderate level, the same for the same `seed`; no
// sample is zero, so every sample can be told from silence and from every other.
std::string noise(std::int32_t sectors, std::uint32_t seed);

struct Track {
    std::string samples;            // padded with silence to whole sectors
    std::int32_t pregapSectors = 0; // silence before the track, in the image, as INDEX 00
    bool data = false;              // a MODE1/2352 track
    std::string title;
    int session = 1;          // a track of a later session starts it with REM SESSION
    bool preemphasis = false; // FLAGS PRE
};

struct Image {
    std::filesystem::path cue;
    std::filesystem::path bin;
    std::vector<std::int32_t> starts; // sector of each track's INDEX 01
    std::int32_t sectors = 0;         // in the .bin
    std::string bytes;                // the .bin's contents
    // The bytes from the start of track `first` (1-based) up to the start of `end` (or the end).
    std::string_view span(int first, std::optional<int> end = std::nullopt) const;
};

// Writes a cue sheet and its .bin; `binName` empty: the cue's base name with ".bin".
Image write_image(const std::filesystem::path& dir, std::string_view cueName,
                  const std::vector<Track>& tracks, std::string_view binName = {});

// The bytes with the silent frames at either end removed.
std::string_view trim_silence(std::string_view samples);
// The stretches of sound, split at runs of at least `gapFrames` silent frames.
std::vector<std::string_view> sounds(std::string_view samples, std::size_t gapFrames);
// For a failure message: how a recording falls short of holding `expected` whole, frame by
// frame of `expected` (each stretch heard, missing, or with silence or other sound inserted
// before it; whether its start was cut; where the recording ends), with where in the
// recording each break lies. A sound whose samples repeat (a tone) is placed only to within
// its period; noise is placed exactly.
std::string describe_heard(std::string_view recording, std::string_view expected);

// The sound servers that the player speaks to through the PulseAudio protocol.
enum class Server {
    PulseAudio,
    PipeWire, // PipeWire with its PulseAudio service (pipewire-pulse) and WirePlumber
};
const char* name(Server server);

// A sound server of our own with a null sink named SINK, on a private socket, under a folder
// of its own (its runtime folder, home and settings): nothing of the machine's session is
// touched. The sink (and PipeWire's whole graph) runs at `rate`: at the CD's 44.1 kHz the
// sink plays the stream's samples unchanged; at another rate the server resamples it.
class SoundServer {
  public:
    static constexpr const char* SINK = "spindle_test";
    explicit SoundServer(Server kind = Server::PulseAudio, int rate = 44100)
        : kind_(kind), rate_(rate) {}
    ~SoundServer() { stop(); }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;
    // Starts it under `dir` and waits until it answers with its sink as the default; false
    // when it would not, with why() saying so. Started again under the same folder, it has
    // the same address.
    bool start(const std::filesystem::path& dir);
    // Why the last start failed, with the end of each program's log.
    const std::string& why() const { return why_; }
    // The end of each program's log (its errors and warnings), to print when a test fails.
    std::string logs() const;
    // The lines of the logs that tell of a stream run dry (PipeWire's PulseAudio service:
    // "UNDERFLOW", the player's sound came too late, silence went in its place) or of a cycle
    // of the graph missed (the daemon: "too slow", "xrun", a quantum of a stream lost); empty
    // when none does, as PulseAudio logs neither at its level here.
    std::string troubles() const;
    // Ends it, as a desktop update or a crash does.
    void stop();
    Server kind() const { return kind_; }
    int rate() const { return rate_; }
    // The value for PULSE_SERVER.
    const std::string& address() const { return address_; }
    // The volume of each stream open at the server now, playing or held, as pactl lists them
    // (65536 is full); empty when none is open.
    std::vector<std::uint32_t> stream_volumes() const;
    // The server's number of each stream open now: a stream set up anew has a new one.
    std::vector<std::uint32_t> stream_numbers() const;

  private:
    // What `pactl list sink-inputs` says of the open streams.
    std::string sink_inputs() const;

    struct Program {
        std::string name;
        pid_t pid;
        std::filesystem::path log; // its standard error
    };
    bool start_pulseaudio(const std::filesystem::path& dir);
    bool start_pipewire(const std::filesystem::path& dir);
    // Starts one of the server's programs, its errors into `name`.log under `dir`.
    bool launch(const std::string& name, const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& env, const std::filesystem::path& dir);
    // Waits until `socket` takes connections, as long as the last program started runs.
    bool await_socket(const std::filesystem::path& socket);
    // Waits until the server answers with SINK as its default sink.
    bool await_ready();
    // Whether each program still runs; when one has ended, why_ says which and how.
    bool all_running();

    Server kind_;
    int rate_;
    std::vector<Program> programs_; // in the order they started
    std::string address_;
    std::string why_;
};

// Records the null sink's monitor with parec into a file.
class Recorder {
  public:
    ~Recorder();
    // Starts recording at `rate` and waits until sound (silence) arrives; false when it does
    // not.
    bool start(const std::string& server, const std::filesystem::path& file, int rate = 44100);
    // Waits until the recording holds `sound` (at most `limit`); false when it never does.
    bool await(std::string_view sound, std::chrono::milliseconds limit) const;
    // How many bytes have been recorded so far: the monitor delivers them at the sink's pace,
    // so they tell how far the sink has played, silence included.
    std::uintmax_t size() const;
    // Stops and returns everything recorded.
    std::string stop();

  private:
    pid_t pid_ = -1;
    std::filesystem::path file_;
};

} // namespace sound
