// The cdio drive on disc images made here with sox, heard through a PulseAudio server of the
// test's own: the table of contents and the identity, the exact samples played, stop, replace,
// pause and resume, the moment of the completion, and what goes wrong with images and servers.
#include "device_commands.h"
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/cdio/rip.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/mci.h"
#include "platform/mci/sound/simulated_output.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "sound_fixtures.h"
#include "support.h"

#include <QCoreApplication>
#include <cdio/cdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using support::Reply;
using support::send_command;

namespace {

std::vector<support::Notification> received;

// Runs `body` while a window that records MM_MCINOTIFY is open.
void with_window(const std::function<void(HWND)>& body) {
    support::with_notified_window(received, body);
}

// Looks at the drive and waits until the disc it finds has been read in, as the player's next
// poll would find it.
void await_disc() {
    cdaudio_drive().refresh();
    EXPECT_TRUE(pm_process_events_until([] { return !cdaudio_drive().loading(); }, 10000))
        << "the disc was never read in";
}

// Keeps the window system running for `duration`.
void run_for(std::chrono::milliseconds duration) {
    pm_process_events_until([] { return false; }, static_cast<int>(duration.count()));
}

// Waits (handling events) until `count` notifications have arrived, at most `limit`.
bool await_notifications(std::size_t count, std::chrono::milliseconds limit = 8s) {
    return pm_process_events_until([count] { return received.size() >= count; },
                                   static_cast<int>(limit.count()));
}

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The test disc: three tones of lengths that are no whole number of sectors, a pregap of 30
// sectors before track 2.
std::vector<sound::Track> test_tracks() {
    return {{sound::tone(0.7, 440), 0, false, "One"},
            {sound::tone(1.9, 660), 30, false, "Two"},
            {sound::tone(0.9, 880), 0, false, "Three"}};
}
// Track 1 holds 53 sectors, the pregap 30, track 2 143 and track 3 68.
constexpr const char* TEST_COUNT = "3";
constexpr const char* TEST_LENGTH = "00:03:69"; // 294 sectors from track 1 to the lead-out

class CdioTest : public support::TempDirTest {
  protected:
    static void SetUpTestSuite() { tracks_ = new std::vector<sound::Track>(test_tracks()); }
    static void TearDownTestSuite() {
        delete tracks_;
        tracks_ = nullptr;
    }
    void SetUp() override {
        TempDirTest::SetUp();
        // Images are chosen through the environment too.
        mci_install_drive_choice(cdio_drive_choice);
        received.clear();
        ASSERT_FALSE(tracks_->at(1).samples.empty()) << "sox made no sound";
        image_ = sound::write_image(dir(), "disc.cue", *tracks_);
    }
    void TearDown() override {
        mci_reset();
        support::deliver_posted();
        received.clear();
        recorder_.reset();
        server_.reset();
        pulse_server_.reset();
        TempDirTest::TearDown();
    }
    // Points PULSE_SERVER at `address` until the test ends.
    void use_server(const std::string& address) {
        pulse_server_.reset();
        pulse_server_.emplace("PULSE_SERVER", address.c_str());
    }
    void use_image(const fs::path& cue) {
        mci_use_drive(CdioDrive::image(cue));
        await_disc();
    }
    // The sound server that start_sound() starts.
    virtual sound::Server server_kind() const { return sound::Server::PulseAudio; }
    // Starts the test's sound server and a recording of its sink.
    void start_sound() {
        server_ = std::make_unique<sound::SoundServer>(server_kind());
        start_server();
        recorder_ = std::make_unique<sound::Recorder>();
        ASSERT_TRUE(recorder_->start(server_->address(), dir() / "recorded.raw"));
    }
    // Starts the test's sound server (again), where PULSE_SERVER points.
    void start_server() {
        ASSERT_TRUE(server_->start(dir() / "server"))
            << sound::name(server_->kind()) << " did not start: " << server_->why();
        use_server(server_->address());
    }
    // Waits until the sink has played `last` (the end of what is to be heard), then stops
    // the recording.
    std::string recorded(std::string_view last) {
        const bool heard =
            pm_process_events_until([&] { return recorder_->await(last, 0ms); }, 10000);
        std::string sound = recorder_->stop();
        EXPECT_TRUE(heard) << "the sound never came to its end, "
                           << sound::describe_heard(sound, last)
                           << "\nwhat the server says went wrong:\n"
                           << server_->troubles() << "the server's logs:\n"
                           << server_->logs();
        return sound;
    }
    // Lets the sink play out what may still come, then stops the recording.
    std::string recorded() {
        await_sink_playing(300ms);
        return recorder_->stop();
    }
    // Waits until the sink has played `length` more, sound or silence.
    void await_sink_playing(std::chrono::milliseconds length) {
        const std::uintmax_t from = recorder_->size();
        const auto bytes = static_cast<std::uintmax_t>(
            sound::BYTES_PER_SECOND * std::chrono::duration<double>(length).count());
        EXPECT_TRUE(pm_process_events_until([&] { return recorder_->size() >= from + bytes; },
                                            10000 + static_cast<int>(length.count())))
            << "the sink stopped playing";
    }
    // Waits until the sink has played the first samples of `track`.
    void await_heard_start(std::string_view track) {
        EXPECT_TRUE(pm_process_events_until(
            [&] { return recorder_->await(track.substr(0, 4 * 4096), 0ms); }, 10000))
            << "the track was never heard";
    }

    static inline std::vector<sound::Track>* tracks_ = nullptr;
    sound::Image image_;
    std::unique_ptr<sound::SoundServer> server_;
    std::unique_ptr<sound::Recorder> recorder_;
    std::optional<support::ScopedEnvironment> pulse_server_;
};

// The tests of the sound, on each server the player speaks to through the PulseAudio protocol.
class CdioSoundTest : public CdioTest, public ::testing::WithParamInterface<sound::Server> {
  protected:
    sound::Server server_kind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Servers, CdioSoundTest,
                         ::testing::Values(sound::Server::PulseAudio, sound::Server::PipeWire),
                         [](const ::testing::TestParamInfo<sound::Server>& info) {
                             return std::string(sound::name(info.param));
                         });

// --- The disc ------------------------------------------------------------------------------

TEST_F(CdioTest, TrackStartsAndIdentityComeFromTheImage) {
    use_image(image_.cue);
    EXPECT_EQ(send_command("status cdaudio ready").answer, "TRUE");
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, TEST_COUNT);
    EXPECT_EQ(send_command("status CDaudio length wait").answer, TEST_LENGTH);
    ASSERT_EQ(image_.starts, (std::vector<std::int32_t>{0, 83, 226}));
    const std::optional<DiscToc> toc = cdaudio_drive().toc();
    ASSERT_TRUE(toc);
    ASSERT_EQ(toc->tracks.size(), 3u);
    EXPECT_EQ(toc->tracks[0].start, 150);
    EXPECT_EQ(toc->tracks[1].start, 150 + 83); // the pregap belongs to track 1's span
    EXPECT_EQ(toc->tracks[2].start, 150 + 226);
    EXPECT_EQ(toc->tracks[2].length, 68);
    EXPECT_EQ(toc->leadout, 150 + 294);

    // The same disc chosen through the environment.
    const support::ScopedEnvironment drive("SPINDLE_CDAUDIO", image_.cue.c_str());
    mci_reset();
    await_disc();
    EXPECT_EQ(send_command("status CDaudio length wait").answer, TEST_LENGTH);
}

// A disc is read in off the window thread: until it has been, the drive is not ready. While a
// new version of the image is read, the drive holds the disc it had. When the image changes
// twice before the first load is taken in, the newer one wins, even when the older load ends
// last.
TEST_F(CdioTest, TheDiscIsReadInLaterAndTheNewestVersionWins) {
    mci_use_drive(CdioDrive::image(image_.cue));
    EXPECT_TRUE(cdaudio_drive().loading());
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
    EXPECT_NE(send_command("status CDaudio number of tracks wait").rc, 0u);
    await_disc();
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, TEST_COUNT);

    const std::vector<sound::Track> two(tracks_->begin(), tracks_->begin() + 2);
    for (int round = 0; round < 5; ++round) {
        sound::write_image(dir(), "disc.cue", two);
        EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, TEST_COUNT);
        EXPECT_TRUE(cdaudio_drive().loading());
        image_ = sound::write_image(dir(), "disc.cue", *tracks_);
        EXPECT_EQ(send_command("status cdaudio ready").answer, "TRUE");
        await_disc();
        EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, TEST_COUNT);
        EXPECT_EQ(send_command("status CDaudio length wait").answer, TEST_LENGTH);
    }
}

// Sheets of raw images as other programs write them are read alike, each with the identity the
// disc had before: the image named otherwise or not at all, a byte-order mark, lower-case
// keywords and CRLF.
TEST_F(CdioTest, RawImageSheetsAsOtherProgramsWriteThemAreReadAlike) {
    const std::string sheet = support::read_file(image_.cue);
    const struct {
        const char* why;
        const char* cue;
        std::string text;
        const char* bin;
    } cases[] = {
        {"a .bin of another name", "named.cue", sheet, "other name.bin"},
        {"a byte-order mark", "marked.cue", "\xEF\xBB\xBF" + sheet, nullptr},
        {"an extension in mixed case", "Mixed.Cue", sheet, "Mixed.bin"},
        {"a sheet that names a file that is not here", "elsewhere.cue", sheet, "gone.bin"},
        {"lower-case keywords, CRLF", "lower.cue",
         "file \"lower.bin\" binary\r\n  track 01 audio\r\n    index 01 00:00:00\r\n"
         "  track 02 audio\r\n    index 00 00:00:53\r\n    index 01 00:01:08\r\n"
         "  track 03 audio\r\n    index 01 00:03:01\r\n",
         nullptr},
    };
    for (const auto& c : cases) {
        const fs::path cue = dir() / c.cue;
        std::string text = c.text;
        if (c.bin != nullptr) {
            const std::size_t at = text.find("disc.bin");
            text.replace(at, 8, c.bin);
        }
        support::write_file(cue, text);
        const bool named = c.bin != nullptr && std::string_view(c.bin) != "gone.bin";
        const fs::path bin = named ? dir() / c.bin : fs::path(cue).replace_extension(".bin");
        fs::copy_file(image_.bin, bin, fs::copy_options::overwrite_existing);
        use_image(cue);
        EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, TEST_COUNT) << c.why;
        EXPECT_EQ(send_command("status CDaudio length wait").answer, TEST_LENGTH) << c.why;
    }
}

TEST_F(CdioTest, AShortBinShortensTheDiscAndMissingFilesEmptyTheDrive) {
    const struct {
        std::size_t keepBytes;
        const char* count;
        const char* length;
    } cases[] = {
        {static_cast<std::size_t>(260) * sound::SECTOR + 100, "3", "00:03:35"}, // into track 3
        {static_cast<std::size_t>(200) * sound::SECTOR, "2", "00:02:50"},       // track 3 is gone
    };
    for (const auto& c : cases) {
        support::write_file(image_.bin, image_.bytes.substr(0, c.keepBytes));
        use_image(image_.cue);
        EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, c.count);
        EXPECT_EQ(send_command("status CDaudio length wait").answer, c.length);
    }
    fs::remove(image_.bin);
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
    use_image(image_.cue);
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
    support::write_file(image_.bin, image_.bytes); // the data file comes
    await_disc();
    EXPECT_EQ(send_command("status CDaudio length wait").answer, TEST_LENGTH);
    fs::remove(image_.cue);
    use_image(image_.cue);
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
    EXPECT_NE(send_command("play CDaudio from 1 notify").rc, 0u);
    // The image comes back: the next look finds it.
    image_ = sound::write_image(dir(), "disc.cue", *tracks_);
    await_disc();
    EXPECT_EQ(send_command("status CDaudio length wait").answer, TEST_LENGTH);
}

TEST_F(CdioTest, OpeningTheDoorTakesTheImageOutUntilItsFileChanges) {
    use_image(image_.cue);
    EXPECT_EQ(send_command("set CDaudio door open").rc, 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
        EXPECT_NE(send_command("status CDaudio number of tracks wait").rc, 0u);
    }
    fs::last_write_time(image_.cue, fs::last_write_time(image_.cue) + 1s);
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE"); // being read in
    await_disc();
    EXPECT_EQ(send_command("status cdaudio ready").answer, "TRUE");
    EXPECT_EQ(send_command("status CDaudio length wait").answer, TEST_LENGTH);
    // Closing the door puts the same image back.
    send_command("set CDaudio door open");
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
    EXPECT_EQ(send_command("set CDaudio door closed").rc, 0u);
    await_disc();
    EXPECT_EQ(send_command("status cdaudio ready").answer, "TRUE");
}

// --- Sound ---------------------------------------------------------------------------------

TEST_P(CdioSoundTest, ATrackSoundsSampleForSampleAndNotifiesWhenItHasBeenHeard) {
    start_sound();
    use_image(image_.cue);
    with_window([&](HWND window) {
        const Clock::time_point started = Clock::now();
        ASSERT_EQ(send_command("play CDaudio from 2 to 3 notify", window, 7).rc, 0u);
        ASSERT_TRUE(await_notifications(1));
        EXPECT_EQ(received[0].code, MCI_NOTIFY_SUCCESSFUL);
        EXPECT_EQ(received[0].user, 7);
        // Once the last sample is queued: not before all but the sound queue's half second
        // (and the sink's few hundredths) of the track (143 sectors) can have been heard.
        EXPECT_GE(seconds_between(started, received[0].at), 143.0 / 75 - 0.6);
        // Then the tail of track 2 is still being heard.
        EXPECT_EQ(send_command("status CDaudio position wait").answer.substr(0, 3), "02:");
        const std::string_view expected = sound::trim_silence(image_.span(2, 3));
        const std::string sound = recorded(expected);
        const std::string_view heard = sound::trim_silence(sound);
        EXPECT_EQ(heard.size(), expected.size());
        EXPECT_TRUE(heard == expected)
            << "the samples differ, " << sound::describe_heard(heard, expected);

        // To the end of the disc: track 3, up to the lead-out and not past it.
        received.clear();
        ASSERT_TRUE(recorder_->start(server_->address(), dir() / "recorded.raw"));
        ASSERT_EQ(send_command("play CDaudio from 3 notify", window, 8).rc, 0u);
        ASSERT_TRUE(await_notifications(1));
        EXPECT_EQ(received[0].code, MCI_NOTIFY_SUCCESSFUL);
        const std::string sound3 = recorded(sound::trim_silence(image_.span(3)));
        EXPECT_TRUE(sound::trim_silence(sound3) == sound::trim_silence(image_.span(3)));
    });
}

TEST_P(CdioSoundTest, StopAndAReplacingPlayCutTheSoundAtOnce) {
    start_sound();
    use_image(image_.cue);
    with_window([&](HWND window) {
        const std::string_view track2 = sound::trim_silence(image_.span(2, 3));
        const std::string_view track3 = sound::trim_silence(image_.span(3));
        ASSERT_EQ(send_command("play CDaudio from 2 to 3 notify", window, 1).rc, 0u);
        await_heard_start(track2);
        ASSERT_EQ(send_command("play CDaudio from 3 notify", window, 2).rc, 0u);
        ASSERT_TRUE(await_notifications(2));
        EXPECT_EQ(received[0].user, 1);
        EXPECT_NE(received[0].code, MCI_NOTIFY_SUCCESSFUL);
        EXPECT_EQ(received[1].user, 2);
        EXPECT_EQ(received[1].code, MCI_NOTIFY_SUCCESSFUL);
        // Track 2 was heard from its start for no longer than it played, then track 3 whole
        // (perhaps straight after it).
        std::string sound = recorded(track3);
        const std::string_view heard = sound::trim_silence(sound);
        const std::size_t at = heard.find(track3);
        ASSERT_NE(at, std::string_view::npos)
            << "track 3 was not heard whole, " << sound::describe_heard(heard, track3);
        EXPECT_EQ(at + track3.size(), heard.size());
        const std::string_view before = sound::trim_silence(heard.substr(0, at));
        EXPECT_FALSE(before.empty());
        EXPECT_TRUE(track2.starts_with(before));
        EXPECT_LT(before.size(), track2.size()); // the replacing play cut it

        received.clear();
        ASSERT_TRUE(recorder_->start(server_->address(), dir() / "recorded.raw"));
        ASSERT_EQ(send_command("play CDaudio from 2 to 3 notify", window, 3).rc, 0u);
        await_heard_start(track2);
        EXPECT_EQ(send_command("stop CDaudio wait").rc, 0u);
        ASSERT_TRUE(await_notifications(1));
        EXPECT_NE(received[0].code, MCI_NOTIFY_SUCCESSFUL);
        sound = recorded();
        const std::vector<std::string_view> parts = sound::sounds(sound, 30);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(track2.starts_with(parts.front()));
        EXPECT_LT(parts.front().size(), track2.size()); // the stop cut it
        // The stopped play has told its end once: the next completion is the next play's.
        ASSERT_EQ(send_command("play CDaudio from 3 notify", window, 6).rc, 0u);
        ASSERT_TRUE(await_notifications(2));
        EXPECT_EQ(received[1].user, 6);
        EXPECT_EQ(received[1].code, MCI_NOTIFY_SUCCESSFUL);
    });
}

TEST_P(CdioSoundTest, PauseHoldsTheSoundAndResumeGoesOnFromTheSameSample) {
    start_sound();
    use_image(image_.cue);
    with_window([&](HWND window) {
        ASSERT_EQ(send_command("play CDaudio from 2 to 3 notify", window, 4).rc, 0u);
        await_heard_start(sound::trim_silence(image_.span(2, 3)));
        EXPECT_EQ(send_command("pause CDaudio wait").rc, 0u);
        await_sink_playing(700ms); // silence, long enough to be told from the tone's own
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(send_command("resume CDaudio wait").rc, 0u);
        ASSERT_TRUE(await_notifications(1));
        EXPECT_EQ(received[0].code, MCI_NOTIFY_SUCCESSFUL);
        const std::string_view whole = sound::trim_silence(image_.span(2, 3));
        const std::string sound = recorded(whole.substr(whole.size() - 4096));
        const std::vector<std::string_view> parts = sound::sounds(sound, 44100 / 4);
        ASSERT_EQ(parts.size(), 2u) << "no pause heard";

        // The pause cut the track, and not a sample was lost or repeated across it: the
        // sound before it begins the track, the sound after it ends the track, and all
        // that lies between them is silence (a frame of the tone that is exactly zero can
        // stand at the cut).
        const std::string track(sound::trim_silence(image_.span(2, 3)));
        ASSERT_LT(parts[0].size() + parts[1].size(), track.size() + 1);
        EXPECT_TRUE(track.substr(0, parts[0].size()) == parts[0]);
        EXPECT_TRUE(track.substr(track.size() - parts[1].size()) == parts[1]);
        const std::string between =
            track.substr(parts[0].size(), track.size() - parts[0].size() - parts[1].size());
        EXPECT_TRUE(between == std::string(between.size(), '\0'));
        EXPECT_LT(parts[0].size(), track.size());
    });
}

// A seek inside the playing track is heard from the very sample sought: what was heard
// before it is the track's start, and after it the track goes on from the sought sample to
// its end, not a sample missing or repeated. Noise, unlike a tone, tells every sample apart.
TEST_P(CdioSoundTest, ASeekIsHeardFromTheSampleSought) {
    start_sound();
    // Track 1 is 1 s, track 2 2 s: 2000 ms from the start of track 1 is the middle of track 2.
    const sound::Image noise = sound::write_image(
        dir(), "noise.cue",
        {{sound::noise(75, 7), 0, false, ""}, {sound::noise(150, 8), 0, false, ""}});
    use_image(noise.cue);
    with_window([&](HWND window) {
        ASSERT_EQ(send_command("play CDaudio from 2 notify", window, 5).rc, 0u);
        const std::string_view track = noise.span(2);
        // Once the start of the track is heard, and long before its middle has been read.
        ASSERT_TRUE(pm_process_events_until(
            [&] { return recorder_->await(track.substr(0, 4 * 4096), 0ms); }, 8000));
        send_command("set CDaudio time format milliseconds wait");
        ASSERT_EQ(send_command("seek CDaudio to 2000 wait").rc, 0u);
        const std::size_t sought = 75 * static_cast<std::size_t>(sound::SECTOR);
        ASSERT_TRUE(await_notifications(1));
        EXPECT_EQ(received[0].code, MCI_NOTIFY_SUCCESSFUL); // the moved play's own end
        const std::string sound = recorded(track.substr(track.size() - 4096));
        const std::string_view heard = sound::trim_silence(sound);

        const std::string_view after = track.substr(sought);
        ASSERT_GE(heard.size(), after.size());
        EXPECT_TRUE(heard.substr(heard.size() - after.size()) == after)
            << "the end of the track is not heard from the sample sought";
        // Before the jump: a start of the track that stops short of the sample sought,
        // then nothing but the silence of the cut.
        const std::string_view before =
            sound::trim_silence(heard.substr(0, heard.size() - after.size()));
        ASSERT_FALSE(before.empty());
        EXPECT_LT(before.size(), sought);
        EXPECT_TRUE(track.substr(0, before.size()) == before)
            << "what was heard before the seek is not the start of the track";
    });
}

// The volume is the stream's, on the server: set while a track plays it holds at once, and
// a stream opened after the first has closed starts with it.
// One stream serves play after play: a play from stopped, after a play ran to its end or was
// stopped, goes on in the stream the last one left resting, as a server may take a tenth of a
// second or two to set up a new one. Its volume holds there and in a stream set up anew.
TEST_P(CdioSoundTest, TheVolumeIsTheStreamsAndHoldsForTheNextStream) {
    start_sound();
    use_image(image_.cue);
    const auto volumes_are = [&](std::vector<std::uint32_t> expected) {
        return pm_process_events_until([&] { return server_->stream_volumes() == expected; }, 8000);
    };
    constexpr std::uint32_t HALF = 0x10000 / 2; // the server's full volume is 0x10000
    with_window([&](HWND window) {
        ASSERT_EQ(send_command("play CDaudio from 3 notify", window, 1).rc, 0u);
        ASSERT_TRUE(volumes_are({0x10000})) << "no stream at full volume";
        const std::vector<std::uint32_t> stream = server_->stream_numbers();
        ASSERT_EQ(stream.size(), 1u);
        ASSERT_EQ(send_command("setaudio CDaudio volume to 500 wait").rc, 0u);
        EXPECT_TRUE(volumes_are({HALF}));
        ASSERT_TRUE(await_notifications(1));
        ASSERT_EQ(send_command("play CDaudio from 2 to 3 notify", window, 2).rc, 0u);
        ASSERT_TRUE(await_notifications(2));
        EXPECT_EQ(send_command("play CDaudio from 2 to 3 notify", window, 3).rc, 0u);
        EXPECT_EQ(send_command("stop CDaudio wait").rc, 0u);
        ASSERT_EQ(send_command("play CDaudio from 3 notify", window, 4).rc, 0u);
        ASSERT_TRUE(pm_process_events_until(
            [] { return cdaudio_drive().heard_frame().has_value(); }, 8000));
        EXPECT_EQ(server_->stream_numbers(), stream) << "a play set up a stream anew";
        EXPECT_TRUE(volumes_are({HALF}));
        EXPECT_EQ(send_command("status CDaudio volume wait").answer, "500");
        send_command("stop CDaudio wait");

        // A server restarted takes every stream with it: the next play's own is at the volume.
        server_->stop();
        start_server();
        ASSERT_EQ(send_command("play CDaudio from 3 notify", window, 5).rc, 0u);
        EXPECT_TRUE(volumes_are({HALF}));
        send_command("stop CDaudio wait");
    });
}

// Without a sound server: a volume set before the first play reaches the output when the
// player starts, one set later at once, and a drive put behind the device takes it over.
TEST_F(CdioTest, TheVolumeReachesTheOutputAndOutlivesTheDrive) {
    const auto drive_with_output = [&](SimulatedOutput*& output) {
        return CdioDrive::image(image_.cue, [&output] {
            auto made = std::make_unique<SimulatedOutput>(sound::SECTOR * 8);
            output = made.get();
            return made;
        });
    };
    SimulatedOutput* first = nullptr;
    mci_use_drive(drive_with_output(first));
    await_disc();
    ASSERT_EQ(send_command("setaudio CDaudio volume to 250 wait").rc, 0u);
    ASSERT_EQ(send_command("play CDaudio from 1 wait").rc, 0u);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->volume(), 0.25);
    ASSERT_EQ(send_command("setaudio CDaudio volume to 1000 wait").rc, 0u);
    EXPECT_EQ(first->volume(), 1.0);
    ASSERT_EQ(send_command("setaudio CDaudio volume to 0 wait").rc, 0u);
    EXPECT_EQ(first->volume(), 0.0);
    send_command("stop CDaudio wait");

    SimulatedOutput* second = nullptr;
    mci_use_drive(drive_with_output(second));
    await_disc();
    ASSERT_EQ(send_command("play CDaudio from 1 wait").rc, 0u);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->volume(), 0.0);
    send_command("stop CDaudio wait");
}

// --- Failures ------------------------------------------------------------------------------

// A pause after the whole track has been handed to the sound server: the server's answer
// that the sound has ended must wait for the resume, however long the pause lasts (past
// the client library's 30-second reply timeout).
TEST_P(CdioSoundTest, ALongPauseNearTheEndIsNoEndOfTheTrack) {
    start_sound();
    use_image(image_.cue);
    with_window([&](HWND window) {
        ASSERT_EQ(send_command("play CDaudio from 3 notify", window, 5).rc, 0u);
        await_heard_start(sound::trim_silence(image_.span(3)));
        EXPECT_EQ(send_command("pause CDaudio wait").rc, 0u);
        // The pause outlasts the sound library's 30-second reply timeout: the length of this
        // wait is the case under test, not a guess at how long something takes.
        run_for(32s);
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(send_command("resume CDaudio wait").rc, 0u);
        ASSERT_TRUE(await_notifications(1));
        EXPECT_EQ(received[0].code, MCI_NOTIFY_SUCCESSFUL);
    });
}

// An enhanced CD: the sound, then data in a second session, after the session gap (the first
// session's lead-out, the second's lead-in and the data track's pregap, 11,400 frames). The
// disc is its first session: the last track ends where its sound does, and the identity
// counts the sound alone. Mixed mode (data first) and data right after the sound (one
// session) keep their data track, counted and skipped.
TEST_F(CdioTest, AnEnhancedCdIsItsFirstSessionOfSound) {
    sound::Track data{sound::noise(40, 9), 11400, true, "", 2};
    std::vector<sound::Track> enhanced = *tracks_;
    enhanced.push_back(data);
    use_image(sound::write_image(dir(), "enhanced.cue", enhanced).cue);
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, TEST_COUNT);
    EXPECT_EQ(send_command("status CDaudio length wait").answer, TEST_LENGTH);
    std::optional<DiscToc> toc = cdaudio_drive().toc();
    ASSERT_TRUE(toc);
    ASSERT_EQ(toc->tracks.size(), 3u);
    EXPECT_EQ(toc->tracks[2].length, 68);
    EXPECT_EQ(toc->leadout, 150 + 294);
    EXPECT_EQ(send_command("play CDaudio from 3 to 4 wait").rc, MCIERR_OUTOFRANGE);

    data.pregapSectors = 0;
    data.session = 1;
    const struct {
        const char* why;
        std::vector<sound::Track> tracks;
        const char* count;
        const char* length;
    } kept[] = {
        {"data first", {data, tracks_->at(0), tracks_->at(1)}, "3", "00:03:41"},
        {"data right after the sound", {tracks_->at(0), tracks_->at(1), data}, "3", "00:03:41"},
    };
    for (const auto& c : kept) {
        use_image(sound::write_image(dir(), "kept.cue", c.tracks).cue);
        EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, c.count) << c.why;
        EXPECT_EQ(send_command("status CDaudio length wait").answer, c.length) << c.why;
    }
}

// The identity of a disc is stored in the album file: a raw image's sheet, read as a rip, gives
// the track list that libcdio's own reader of cue sheets gave, and so the same identity.
TEST_F(CdioTest, ARawImageHasTheTrackListLibcdioGaveIt) {
    const sound::Track data{sound::noise(40, 9), 0, true, "", 1};
    sound::Track enhancedData = data;
    enhancedData.pregapSectors = 11400;
    enhancedData.session = 2;
    std::vector<sound::Track> many;
    for (int i = 0; i < 99; ++i) {
        many.push_back({sound::noise(1 + i % 3, static_cast<std::uint32_t>(i)), i % 2, false, ""});
    }
    const struct {
        const char* why;
        std::vector<sound::Track> tracks;
        std::size_t cutBytes; // taken off the end of the image
    } cases[] = {
        {"pregaps", *tracks_, 0},
        {"an image cut inside its last sector", *tracks_, 100},
        {"an image cut before its last track", *tracks_, 70 * sound::SECTOR},
        {"data first", {data, tracks_->at(0), tracks_->at(1)}, 0},
        {"an enhanced CD", {tracks_->at(0), tracks_->at(1), enhancedData}, 0},
        {"99 tracks", many, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const sound::Image image = sound::write_image(dir(), "same.cue", c.tracks);
        fs::resize_file(image.bin, image.bytes.size() - c.cutBytes);
        const std::optional<DiscLayout> libcdio = read_layout(
            open_disc(DiscSource{DiscSource::Kind::CueSheet, image.cue.string()}).get());
        ASSERT_TRUE(libcdio);
        const RipLoad rip = load_rip(image.cue);
        ASSERT_TRUE(rip.rip);
        EXPECT_EQ(rip.rip->layout.toc, libcdio->toc);
        EXPECT_EQ(rip.rip->layout.audio, libcdio->audio);
    }
}

TEST_F(CdioTest, ADataTrackCompletesAtOnceEvenWithoutASoundServer) {
    std::vector<sound::Track> tracks = *tracks_;
    tracks[2].data = true;
    const sound::Image mixed = sound::write_image(dir(), "mixed.cue", tracks);
    use_server((dir() / "nobody.sock").string());
    use_image(mixed.cue);
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "3");
    with_window([&](HWND window) {
        ASSERT_EQ(send_command("play CDaudio from 3 notify", window, 1).rc, 0u);
        ASSERT_TRUE(await_notifications(1, 2s));
        EXPECT_EQ(received[0].code, MCI_NOTIFY_SUCCESSFUL);
    });
    // A disc of data alone is no audio disc.
    tracks = {tracks[2]};
    use_image(sound::write_image(dir(), "data.cue", tracks).cue);
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
    EXPECT_NE(send_command("status CDaudio number of tracks wait").rc, 0u);
}

// What the device says of a play that could not be heard.
constexpr std::string_view NO_SOUND = "No sound server answers";

TEST_P(CdioSoundTest, ASoundServerAbsentOrGoneEndsThePlayWithAnError) {
    use_server("unix:" + (dir() / "nobody.sock").string());
    const support::TraceFile trace(dir() / "trace.txt");
    // The failures of the sound the trace has told of so far.
    const auto said = [&trace] {
        std::istringstream lines(trace.text());
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line);) {
            count += line.starts_with("sound\t") ? 1 : 0;
        }
        return count;
    };
    use_image(image_.cue);
    with_window([&](HWND window) {
        ASSERT_EQ(send_command("play CDaudio from 1 to 2 notify", window, 1).rc, 0u);
        ASSERT_TRUE(await_notifications(1, 5s));
        EXPECT_EQ(received[0].code, MCI_NOTIFY_ERROR);
        EXPECT_TRUE(send_command("status CDaudio error wait").answer.starts_with(NO_SOUND));
        // The trace says what failed, with the server's reason.
        std::istringstream lines(trace.text());
        std::string line;
        while (std::getline(lines, line) && !line.starts_with("sound\t")) {
        }
        EXPECT_TRUE(line.starts_with("sound\t") && line.ends_with("\tConnection refused")) << line;
        EXPECT_EQ(send_command("status CDaudio length wait").answer, TEST_LENGTH);

        // A server that starts later is found by the next play; one that goes away mid-play
        // (restarted, as at a desktop's update) ends it, with one error said once.
        received.clear();
        start_sound();
        ASSERT_EQ(send_command("play CDaudio from 2 notify", window, 2).rc, 0u);
        await_heard_start(sound::trim_silence(image_.span(2, 3)));
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(send_command("status CDaudio error wait").answer, "");
        const std::size_t saidBefore = said();
        server_->stop();
        ASSERT_TRUE(await_notifications(1, 5s));
        EXPECT_EQ(received[0].code, MCI_NOTIFY_ERROR);
        EXPECT_TRUE(send_command("status CDaudio error wait").answer.starts_with(NO_SOUND));
        EXPECT_FALSE(cdaudio_drive().heard_frame()) << "the drive still plays";

        // Back again: the next play is heard whole, and nothing more was said.
        received.clear();
        start_server();
        ASSERT_TRUE(recorder_->start(server_->address(), dir() / "recorded.raw"));
        ASSERT_EQ(send_command("play CDaudio from 3 notify", window, 3).rc, 0u);
        ASSERT_TRUE(await_notifications(1));
        EXPECT_EQ(received[0].code, MCI_NOTIFY_SUCCESSFUL);
        const std::string_view track3 = sound::trim_silence(image_.span(3));
        EXPECT_TRUE(sound::trim_silence(recorded(track3)) == track3);
        EXPECT_EQ(said(), saidBefore + 1) << trace.text();
    });
}

TEST_F(CdioTest, ABinCutShortOrTheImageTakenAwayMidPlayEndsThePlay) {
    start_sound();
    use_image(image_.cue);
    with_window([&](HWND window) {
        // The play ends whichever comes first: a read past the new end fails, or the image's
        // watch sees the file change and the shorter disc is taken in as another disc.
        ASSERT_EQ(send_command("play CDaudio from 2 notify", window, 1).rc, 0u);
        await_heard_start(sound::trim_silence(image_.span(2, 3)));
        fs::resize_file(image_.bin, static_cast<std::uintmax_t>(120) * sound::SECTOR);
        ASSERT_TRUE(await_notifications(1, 5s));
        ASSERT_NE(received[0].code, MCI_NOTIFY_SUCCESSFUL);
        if (received[0].code == MCI_NOTIFY_ERROR) {
            EXPECT_TRUE(send_command("status CDaudio error wait")
                            .answer.starts_with("The disc could not be read"));
        }
        await_disc();
        EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "2");

        // The disc pulled out: the next poll ends the play.
        received.clear();
        ASSERT_EQ(send_command("play CDaudio from 1 notify", window, 2).rc, 0u);
        await_heard_start(sound::trim_silence(image_.span(1, 2)));
        fs::remove(image_.cue);
        EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
        ASSERT_TRUE(await_notifications(1, 1s));
        EXPECT_NE(received[0].code, MCI_NOTIFY_SUCCESSFUL);
        run_for(300ms);
        EXPECT_EQ(received.size(), 1u);
    });
}

} // namespace
