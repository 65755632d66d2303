// The whole player on a disc image, as a person runs it: the program under Xvfb with auto-play
// on finds the disc and plays it through a PulseAudio null sink; its trace and the sound
// recorded from the sink tell the same story. With auto-eject on, tracks 1, 2 and 3 play and
// the door opens. On a disc of noise, the recording holds the tracks in the order played,
// each whole, end to end: not a sample missing, repeated or inserted at a track change, in
// the disc's order and in a stored one, also while both cores are kept busy, and on a rip in
// FLAC, one image or one file per track.
#include "sound_fixtures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The lines of the trace that show the play: play commands, completions, the door.
std::vector<std::string> play_story(const std::string& trace) {
    std::vector<std::string> story;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("mci\tplay") || line.starts_with("notify") ||
            line.starts_with("mci\tset CDaudio door")) {
            story.push_back(line);
        }
    }
    return story;
}

bool all_silent(std::string_view samples) {
    return samples.find_first_not_of('\0') == std::string_view::npos;
}

class PlayDisc : public support::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directories(dir() / "run");
    }
    void TearDown() override {
        sound::end_program(player_);
        for (const pid_t busy : busy_) {
            sound::end_program(busy);
        }
        sound::end_program(display_);
        server_.reset();
        TempDirTest::TearDown();
    }

    // Starts the sound server (its sink at `rate`), a recording of its sink at that rate and a
    // display.
    void start_desktop(sound::Server kind = sound::Server::PulseAudio, int rate = 44100) {
        server_ = std::make_unique<sound::SoundServer>(kind, rate);
        ASSERT_TRUE(server_->start(dir() / "server"))
            << sound::name(kind) << " did not start: " << server_->why();
        ASSERT_TRUE(recorder_.start(server_->address(), dir() / "recorded.raw", rate));
        display_number_ = sound::start_display(dir() / "display", display_);
        ASSERT_GE(display_number_, 0) << "Xvfb did not start";
    }
    // Starts the player in its folder on `image` with the settings `ini`.
    void start_player(const sound::Image& image, std::string_view ini) {
        support::write_file(dir() / "run" / "spindle.ini", ini);
        const fs::path program = SPINDLE_PROGRAM;
        const fs::path folder = dir() / "run";
        player_ = sound::start_program({program.string()},
                                       {{"DISPLAY", ":" + std::to_string(display_number_)},
                                        {"QT_QPA_PLATFORM", "xcb"},
                                        {"SPINDLE_CDAUDIO", image.cue.string()},
                                        {"SPINDLE_TRACE", trace().string()},
                                        {"PULSE_SERVER", server_->address()}},
                                       nullptr, &folder);
        ASSERT_GT(player_, 0);
    }
    // Keeps both cores busy with two busy loops of lower priority, as other work would.
    void keep_cores_busy() {
        for (int i = 0; i < 2; ++i) {
            busy_.push_back(sound::start_program({"nice", "sh", "-c", "while :; do :; done"}));
        }
    }
    fs::path trace() const { return dir() / "trace.txt"; }
    // Waits until the player's trace holds `wanted`; false if it has not within `limit`.
    bool await_trace(std::string_view wanted, std::chrono::milliseconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (support::read_file(trace()).find(wanted) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    std::unique_ptr<sound::SoundServer> server_;
    sound::Recorder recorder_;
    pid_t player_ = -1;
    pid_t display_ = -1;
    int display_number_ = -1;
    std::vector<pid_t> busy_;
};

TEST_F(PlayDisc, AutoPlayPlaysTheDiscThroughAndAutoEjectOpensTheDoor) {
    const sound::Image image = sound::write_image(dir(), "disc.cue",
                                                  {{sound::tone(0.8, 440), 0, false, "One"},
                                                   {sound::tone(1.1, 660), 20, false, "Two"},
                                                   {sound::tone(0.9, 880), 0, false, "Three"}});
    ASSERT_GT(image.sectors, 200);
    start_desktop();
    start_player(image, "30 30 1 0 0 1\r\nMixa.Exe"); // auto-play and auto-eject on

    ASSERT_TRUE(await_trace("mci\tset CDaudio door open", 60s)) << support::read_file(trace());
    // The door opens as the last sample is queued: the tail is still to be heard.
    EXPECT_TRUE(recorder_.await(sound::trim_silence(image.span(3)), 10s));
    sound::end_program(player_);
    player_ = -1;
    const std::string sound = recorder_.stop();

    EXPECT_EQ(play_story(support::read_file(trace())),
              (std::vector<std::string>{"mci\tplay CDaudio from 1 to 2 notify\t", "notify\t0",
                                        "mci\tplay CDaudio from 2 to 3 notify\t", "notify\t0",
                                        "mci\tplay CDaudio from 3 notify\t", "notify\t0",
                                        "mci\tset CDaudio door open\t"}));

    // The sink played track 1, track 2 and track 3 in that order, each whole, and nothing else.
    const std::string_view heard(sound);
    std::size_t at = 0;
    for (int track = 1; track <= 3; ++track) {
        const std::string_view expected =
            sound::trim_silence(track < 3 ? image.span(track, track + 1) : image.span(track));
        const std::size_t found = heard.find(expected, at);
        ASSERT_NE(found, std::string_view::npos) << "track " << track << " was not heard whole";
        EXPECT_TRUE(all_silent(heard.substr(at, found - at))) << "before track " << track;
        at = found + expected.size();
    }
    EXPECT_TRUE(all_silent(heard.substr(at))) << "after track 3";
}

// How the disc is kept: a raw image, or a rip in FLAC (one image, or one file per track).
enum class Kept { RawImage, FlacImage, FlacPerTrack };

// A disc of four tracks of noise, 1.2 s each, and the album record that gives it `order`.
struct Gapless {
    const char* name;
    std::vector<int> order; // empty: no record, the disc's own order
    bool busy;
    Kept kept = Kept::RawImage;
};

void PrintTo(const Gapless& gapless, std::ostream* out) {
    *out << gapless.name;
}

class PlayDiscGapless : public PlayDisc,
                        public ::testing::WithParamInterface<std::tuple<Gapless, sound::Server>> {
  protected:
    static const Gapless& gapless() { return std::get<0>(GetParam()); }
    static sound::Server server() { return std::get<1>(GetParam()); }
};

// The album file holding one record for `image` (of `tracks` tracks) with the play order.
std::string album_file(const sound::Image& image, int tracks, const std::vector<int>& order) {
    const std::int32_t frames = image.sectors - image.starts.front();
    char identity[32];
    std::snprintf(identity, sizeof identity, "%d%02d:%02d:%02d", tracks, frames / 75 / 60,
                  frames / 75 % 60, frames % 75);
    std::string record =
        std::string("\n\n#") + identity + "\nNoise\nSeeds\n" + std::to_string(tracks) + "\n";
    for (int track = 1; track <= tracks; ++track) {
        record += "Seed " + std::to_string(track) + "\n";
    }
    for (int entry = 0; entry < tracks; ++entry) {
        record += std::to_string(entry < static_cast<int>(order.size()) ? order[entry] : 0) + " ";
    }
    return record;
}

// Turns the raw image of whole-sector tracks into a FLAC rip of the same disc under the same
// sheet name; the raw image goes, so that only the rip can be played.
void keep_as_flac(const sound::Image& image, Kept kept, int tracks) {
    std::string sheet = "TITLE \"Spindle Test Disc\"\n";
    if (kept == Kept::FlacImage) {
        ASSERT_TRUE(sound::encode(image.bytes, fs::path(image.cue).replace_extension(".flac")));
        sheet += "FILE \"" + fs::path(image.cue).replace_extension(".flac").filename().string() +
                 "\" WAVE\n";
    }
    for (int track = 1; track <= tracks; ++track) {
        const std::string number = "0" + std::to_string(track);
        if (kept == Kept::FlacPerTrack) {
            ASSERT_TRUE(
                sound::encode(track < tracks ? image.span(track, track + 1) : image.span(track),
                              image.cue.parent_path() / (number + ".flac")));
            sheet += "FILE \"" + number + ".flac\" WAVE\n";
        }
        const std::int32_t start = kept == Kept::FlacImage ? image.starts[track - 1] : 0;
        char index[16];
        std::snprintf(index, sizeof index, "%02d:%02d:%02d", start / 75 / 60, start / 75 % 60,
                      start % 75);
        sheet += "  TRACK " + number + " AUDIO\n    INDEX 01 " + index + "\n";
    }
    support::write_file(image.cue, sheet);
    fs::remove(image.bin);
}

TEST_P(PlayDiscGapless, TheTracksFollowOneAnotherWithoutASampleMissingRepeatedOrInserted) {
    constexpr int TRACKS = 4;
    std::vector<sound::Track> tracks;
    for (int track = 1; track <= TRACKS; ++track) {
        tracks.push_back({sound::noise(90, static_cast<std::uint32_t>(track)), 0, false, ""});
    }
    const sound::Image image = sound::write_image(dir(), "noise.cue", tracks);
    if (gapless().kept != Kept::RawImage) {
        keep_as_flac(image, gapless().kept, TRACKS);
    }
    std::vector<int> order = gapless().order;
    if (!order.empty()) {
        support::write_file(dir() / "run" / "spindle.dat", album_file(image, TRACKS, order));
    } else {
        order = {1, 2, 3, 4};
    }
    std::string expected;
    for (const int track : order) {
        expected += track < TRACKS ? image.span(track, track + 1) : image.span(track);
    }
    start_desktop(server());
    if (gapless().busy) {
        keep_cores_busy();
    }
    start_player(image, "30 30 1 0 0 0\r\nMixa.Exe"); // auto-play on, nothing else

    EXPECT_TRUE(recorder_.await(expected, 60s))
        << "the tracks were not heard end to end; the trace:\n"
        << support::read_file(trace()) << "the server's logs:\n"
        << server_->logs();
}

const auto SERVERS = ::testing::Values(sound::Server::PulseAudio, sound::Server::PipeWire);

INSTANTIATE_TEST_SUITE_P(
    Orders, PlayDiscGapless,
    ::testing::Combine(
        ::testing::Values(Gapless{"DiscOrder", {}, false}, Gapless{"StoredOrder", {3, 1, 4}, false},
                          Gapless{"DiscOrderOnBusyCores", {}, true},
                          Gapless{"StoredOrderOnBusyCores", {3, 1, 4}, true},
                          Gapless{"FlacImage", {}, false, Kept::FlacImage},
                          Gapless{"FlacPerTrackStoredOrder", {3, 1, 4}, false, Kept::FlacPerTrack}),
        SERVERS),
    [](const ::testing::TestParamInfo<std::tuple<Gapless, sound::Server>>& info) {
        return std::string(std::get<0>(info.param).name) + "On" +
               sound::name(std::get<1>(info.param));
    });

// The left channel of 16-bit little-endian stereo.
std::vector<int> left_channel(std::string_view samples) {
    std::vector<int> left;
    for (std::size_t at = 0; at + sound::FRAME_BYTES <= samples.size(); at += sound::FRAME_BYTES) {
        left.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(samples[at]) |
                                                 static_cast<unsigned char>(samples[at + 1]) << 8));
    }
    return left;
}

// Where a sine of `hertz` at `amplitude`, sampled at `rate`, is not continuous: the first
// step between two samples larger than the tone can make (a click, or sound starting after
// a gap), or a stretch of silence inside it (a gap at a zero crossing); -1 when there is none.
long first_break(const std::vector<int>& tone, double hertz, double amplitude, int rate) {
    const double steepest = amplitude * 2 * M_PI * hertz / rate;
    const double quiet = steepest / 4; // a sine is this near zero for at most one sample
    int quietRun = 0;
    for (std::size_t i = 1; i < tone.size(); ++i) {
        quietRun = std::abs(tone[i]) < quiet ? quietRun + 1 : 0;
        if (std::abs(tone[i] - tone[i - 1]) > steepest * 1.2 + 8 || quietRun > 2) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Halves the loudness of 16-bit little-endian samples.
void halve(std::string& samples) {
    for (std::size_t at = 0; at + 1 < samples.size(); at += 2) {
        const auto sample =
            static_cast<std::int16_t>(static_cast<unsigned char>(samples[at]) |
                                      static_cast<unsigned char>(samples[at + 1]) << 8);
        const auto half = static_cast<std::uint16_t>(sample / 2);
        samples[at] = static_cast<char>(half & 0xFF);
        samples[at + 1] = static_cast<char>(half >> 8);
    }
}

class PlayDiscResampled : public PlayDisc, public ::testing::WithParamInterface<sound::Server> {};

// On a sink at 48 kHz the server resamples the CD's stream, so its samples cannot be compared
// byte for byte: a tone that runs on through four tracks is heard as one tone, without a gap
// or a click at a track change, and no longer than it is.
TEST_P(PlayDiscResampled, TheTracksFollowOneAnotherAsOneContinuousSound) {
    constexpr int TRACKS = 4;
    constexpr int HERTZ = 440;
    constexpr int RATE = 48000;
    constexpr std::size_t TRACK_BYTES = 75 * static_cast<std::size_t>(sound::SECTOR); // 1 s
    std::string tone = sound::tone(TRACKS * 1.0, HERTZ);
    ASSERT_GE(tone.size(), TRACKS * TRACK_BYTES);
    tone.resize(TRACKS * TRACK_BYTES);
    halve(tone); // so that no resampler clips its peaks
    std::vector<sound::Track> tracks;
    for (int track = 0; track < TRACKS; ++track) {
        tracks.push_back({tone.substr(track * TRACK_BYTES, TRACK_BYTES), 0, false, ""});
    }
    const sound::Image image = sound::write_image(dir(), "tone.cue", tracks);
    double amplitude = 0;
    for (const int sample : left_channel(tone)) {
        amplitude = std::max(amplitude, std::abs(static_cast<double>(sample)));
    }
    start_desktop(GetParam(), RATE);
    start_player(image, "30 30 1 0 0 0\r\nMixa.Exe"); // auto-play on, nothing else

    ASSERT_TRUE(await_trace("mci\tplay CDaudio from 4 notify", 60s)) << support::read_file(trace());
    // The last track's completion comes as its last sample is queued: then the sink plays
    // out the queue, and a while of silence after it.
    const auto completions = [&] {
        const std::string text = support::read_file(trace());
        std::size_t count = 0;
        for (std::size_t at = text.find("notify\t0"); at != std::string::npos;
             at = text.find("notify\t0", at + 1)) {
            ++count;
        }
        return count;
    };
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (completions() < TRACKS && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(completions(), static_cast<std::size_t>(TRACKS)) << support::read_file(trace());
    const std::uintmax_t heard = recorder_.size();
    while (recorder_.size() < heard + RATE * sound::FRAME_BYTES &&
           std::chrono::steady_clock::now() < until + 10s) {
        std::this_thread::sleep_for(50ms);
    }
    const std::string recorded = recorder_.stop();
    const std::vector<int> sound = left_channel(sound::trim_silence(recorded));

    ASSERT_GT(sound.size(), static_cast<std::size_t>(RATE)) << "the tone was not heard";
    // Four seconds of the tone at 48 kHz, give or take the resampler's 5 ms at its ends.
    EXPECT_NEAR(static_cast<double>(sound.size()), TRACKS * RATE, RATE / 200)
        << "samples were lost or inserted";
    // Its first and last tenth of a second aside, where the resampler's filter rings in and
    // out: the track changes lie at 1, 2 and 3 seconds.
    const std::vector<int> inside(sound.begin() + RATE / 10, sound.end() - RATE / 10);
    EXPECT_EQ(first_break(inside, HERTZ, amplitude, RATE), -1)
        << "the tone breaks off at that sample (of " << inside.size() << ")";
}

INSTANTIATE_TEST_SUITE_P(Servers, PlayDiscResampled, SERVERS,
                         [](const ::testing::TestParamInfo<sound::Server>& info) {
                             return std::string(sound::name(info.param));
                         });

} // namespace
