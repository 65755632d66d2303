// The whole program on the emulated CD drive (tests/drive), as a person runs it: spindle under
// Xvfb, playing into a PulseAudio null sink, with SPINDLE_CDAUDIO naming the drive's node (or
// unset: the default search finds it). A disc put in shows its CD-TEXT titles and is heard
// sample for sample, in its own order and in a stored one, from a drive at 4x that seeks in
// 150 ms and from one whose reads land off; an enhanced CD and a pre-emphasised track are their
// cue-sheet twins; Stop on a stopped disc opens the tray and a tray closed by hand with a new
// disc is that disc; a disc taken out, a drive unplugged or one that never answers leave the
// player up, saying the drive is empty, its album and settings files whole.
#include "drive_disc.h"
#include "emulated_drive.h"
#include "sound_fixtures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using support::DriveDisc;

// The settings: nothing automatic, or auto-play on.
constexpr const char* MANUAL = "30 30 0 0 0 0\r\nMixa.Exe";
constexpr const char* AUTO_PLAY = "30 30 1 0 0 0\r\nMixa.Exe";

// The test disc's identity: 4 tracks, 263 sectors.
constexpr const char* IDENTITY = "400:03:38";

// A drive that reads at 4x, seeks across the disc in 150 ms and spins up in 200 ms.
const emulated::Timing AT_4X{200ms, 1h, 150ms, 4};

// What follows `prefix` on each line of the trace that starts with it.
std::vector<std::string> trace_lines(const std::string& trace, std::string_view prefix) {
    std::vector<std::string> found;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix)) {
            found.push_back(line.substr(prefix.size()));
        }
    }
    return found;
}

// The titles the window showed while playing, in turn.
std::vector<std::string> titles_shown(const std::string& trace) {
    std::vector<std::string> titles;
    for (const std::string& title : trace_lines(trace, "title\t")) {
        if (title != "Spindle" && (titles.empty() || titles.back() != title)) {
            titles.push_back(title);
        }
    }
    return titles;
}

// The album file holding one record: the disc of `identity`, its titles and its play order.
std::string album_file(std::string_view identity, const std::vector<std::string>& titles,
                       const std::vector<int>& order) {
    std::string record =
        "\n\n#" + std::string(identity) + "\nNoise\nSeeds\n" + std::to_string(titles.size()) + "\n";
    for (const std::string& title : titles) {
        record += title + "\n";
    }
    for (std::size_t entry = 0; entry < titles.size(); ++entry) {
        record += std::to_string(entry < order.size() ? order[entry] : 0) + " ";
    }
    return record;
}

// The sound of track `track` (1-based) of `disc`.
std::string track_sound(const emulated::Disc& disc, int track) {
    const std::vector<std::int32_t> starts = disc.starts();
    const auto index = static_cast<std::size_t>(track - 1);
    return disc.sound.substr(static_cast<std::size_t>(starts[index]) * emulated::SECTOR_BYTES,
                             static_cast<std::size_t>(disc.tracks[index].sectors) *
                                 emulated::SECTOR_BYTES);
}

class ProgramOnDrive : public support::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directories(folder());
        bench_.emplace();
        drive_.emplace(*bench_, "sr0");
    }
    void TearDown() override {
        end_player();
        sound::end_program(display_);
        server_.stop();
        for (const auto* drive : {&drive_, &second_}) {
            if (drive->has_value()) {
                EXPECT_EQ((*drive)->unknown(), "")
                    << "the drive was sent requests it does not know";
            }
        }
        second_.reset();
        drive_.reset();
        bench_.reset();
        TempDirTest::TearDown();
    }

    fs::path folder() const { return dir() / "run"; }
    fs::path trace() const { return dir() / "trace.txt"; }
    fs::path player_errors() const { return dir() / "player-errors.txt"; }
    std::string trace_text() const { return support::read_file(trace()); }

    // The sound server, a recording of its sink (unless the test starts its own), and a
    // display.
    void start_desktop(bool recording = true) {
        ASSERT_TRUE(server_.start(dir() / "pulse"));
        if (recording) {
            start_recording();
        }
        display_number_ = sound::start_display(dir() / "display", display_);
        ASSERT_GE(display_number_, 0) << "Xvfb did not start";
    }
    void start_recording() {
        ASSERT_TRUE(recorder_.start(server_.address(), dir() / "recorded.raw"));
    }

    // Starts the player in its folder with the settings `ini` on `cdaudio` (the first drive's
    // node when not given; empty: the setting unset). It sees the bench's drives through
    // umockdev's preload library; what it writes to stderr (the sanitizers' findings) is kept
    // for the end of the player to look at.
    void start_player(std::string_view ini, std::optional<std::string> cdaudio = std::nullopt) {
        support::write_file(folder() / "spindle.ini", ini);
        const fs::path program =
            fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "spindle";
        std::map<std::string, std::string> env{{"SPINDLE_TRACE", trace().string()},
                                               {"LD_PRELOAD", emulated::bench_preload()}};
        const std::string drive = cdaudio.value_or(drive_->node());
        if (!drive.empty()) {
            env["SPINDLE_CDAUDIO"] = drive;
        }
        if (display_number_ >= 0) {
            env["DISPLAY"] = ":" + std::to_string(display_number_);
            env["QT_QPA_PLATFORM"] = "xcb";
            env["PULSE_SERVER"] = server_.address();
        }
        const fs::path where = folder();
        const fs::path errors = player_errors();
        player_ = sound::start_program({program.string()}, env, nullptr, &where, &errors);
        ASSERT_GT(player_, 0);
    }
    // Ends the player as the session's end does (SIGTERM: it closes its window and writes its
    // files); true when it ended by itself, with status 0 and nothing the sanitizers found.
    bool end_player() {
        if (player_ <= 0) {
            return true;
        }
        ::kill(player_, SIGTERM);
        const std::optional<int> status = sound::reap(player_, 30s);
        if (!status) {
            sound::end_program(player_);
        }
        player_ = -1;
        const std::string errors = support::read_file(player_errors());
        const bool clean = status == 0 && errors.find("Sanitizer") == std::string::npos &&
                           errors.find("runtime error") == std::string::npos;
        if (!clean) {
            ADD_FAILURE() << "the player ended with status " << status.value_or(-1) << ":\n"
                          << errors;
        }
        return clean;
    }
    // Waits for the player to end by itself; true when it did, with status 0 and nothing the
    // sanitizers found.
    bool player_ended() {
        const std::optional<int> status = sound::reap(player_, 60s);
        if (!status) {
            sound::end_program(player_);
        }
        player_ = -1;
        const std::string errors = support::read_file(player_errors());
        return status == 0 && errors.find("Sanitizer") == std::string::npos &&
               errors.find("runtime error") == std::string::npos;
    }
    bool player_running() const { return player_ > 0 && ::kill(player_, 0) == 0; }

    // Waits until the trace holds `wanted` (after `from` bytes of it); false if it has not
    // within `limit`.
    bool await_trace(std::string_view wanted, std::chrono::milliseconds limit = 60s,
                     std::size_t from = 0) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (trace_text().find(wanted, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= until || !player_running()) {
                return trace_text().find(wanted, from) != std::string::npos;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    // Sends `keys` ("alt+s") to the main window while it shows the title `title` (a pattern),
    // its plain one unless told.
    bool press(const std::string& keys, const std::string& title = "^Spindle$") {
        const std::map<std::string, std::string> env{
            {"DISPLAY", ":" + std::to_string(display_number_)}};
        const fs::path found = dir() / "window";
        const auto window_shown = [&] {
            const pid_t search = sound::start_program(
                {"xdotool", "search", "--onlyvisible", "--name", title}, env, &found);
            sound::reap(search, 10s);
            std::istringstream windows(support::read_file(found));
            std::string window;
            std::getline(windows, window);
            return window;
        };
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            const std::string window = window_shown();
            if (!window.empty()) {
                // xdotool fails the keys it sends after one that closed the window (Alt+X):
                // a window gone since is a key taken.
                return sound::run_program({"xdotool", "key", "--window", window, keys}, env) == 0 ||
                       window_shown().empty();
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // Waits until the recording has grown by `seconds` of sound since it held `from` bytes.
    bool await_recorded(std::uintmax_t from, double seconds) const {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (recorder_.size() <
               from + static_cast<std::uintmax_t>(seconds * sound::BYTES_PER_SECOND)) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    DriveDisc test_;
    std::optional<emulated::Bench> bench_;
    std::optional<emulated::EmulatedDrive> drive_;
    std::optional<emulated::EmulatedDrive> second_;
    sound::SoundServer server_;
    sound::Recorder recorder_;
    pid_t player_ = -1;
    pid_t display_ = -1;
    int display_number_ = -1;
};

// --- A disc put in, heard ---------------------------------------------------------------------

struct Heard {
    const char* name;
    std::vector<int> order; // a stored play order; empty: the disc's own, titles its CD-TEXT
    emulated::Timing timing;
    emulated::Faults faults;
};

void PrintTo(const Heard& heard, std::ostream* out) {
    *out << heard.name;
}

class DiscHeard : public ProgramOnDrive, public ::testing::WithParamInterface<Heard> {};

// The player starts on an empty drive; the disc is put in while it runs, is found at a poll,
// and auto-play plays it: every track whole, end to end, nothing inserted at a change.
TEST_P(DiscHeard, ADiscPutInIsPlayedWithItsTitlesSampleForSample) {
    if (std::string_view(GetParam().name).starts_with("DISABLED_")) {
        GTEST_SKIP() << "a case that waits for its fix: see the comment at its case";
    }
    const Heard& c = GetParam();
    const emulated::Disc disc = test_.disc();
    drive_->set_timing(c.timing);
    drive_->set_faults(c.faults);
    std::vector<int> order = c.order;
    std::vector<std::string> titles;
    if (!order.empty()) {
        const std::vector<std::string> kept{"Kept 1", "Kept 2", "Kept 3", "Kept 4"};
        support::write_file(folder() / "spindle.dat", album_file(IDENTITY, kept, order));
        for (const int track : order) {
            titles.push_back(kept[static_cast<std::size_t>(track - 1)]);
        }
    } else {
        order = {1, 2, 3, 4};
        titles = test_.titles;
    }
    std::string expected;
    for (const int track : order) {
        expected += track_sound(disc, track);
    }
    // A late read of the disc's last sector runs into the lead-out, whose silence paranoia
    // cannot tell from the disc's: that much may be lost at the very end.
    const bool endsTheDisc = order.back() == 4;
    expected.resize(expected.size() -
                    (endsTheDisc ? 4 * static_cast<std::size_t>(c.faults.jitterSamples) : 0));

    start_desktop();
    start_player(AUTO_PLAY);
    ASSERT_TRUE(await_trace("mci\tstatus CDaudio number of tracks wait\t")) << trace_text();
    drive_->put_in(disc);

    EXPECT_TRUE(recorder_.await(expected, 60s))
        << "the tracks were not heard end to end; the trace:\n"
        << trace_text();
    EXPECT_NE(trace_text().find("mci\tstatus CDaudio length wait\t00:03:38"), std::string::npos);
    EXPECT_EQ(titles_shown(trace_text()), titles);
    EXPECT_TRUE(end_player());
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DiscHeard,
    ::testing::Values(Heard{"DiscOrderAt4x", {}, AT_4X, {}},
                      // Each jump across the disc is read ahead, as the player cues its
                      // next entry, while the end of the track before is heard.
                      Heard{"StoredOrderAt4x", {3, 1, 4}, AT_4X, {}},
                      Heard{"DiscOrderOnAJitteryDrive", {}, {}, {{}, 6}}),
    [](const ::testing::TestParamInfo<Heard>& info) { return std::string(info.param.name); });

// --- Twins: a disc from the drive and the same disc as a cue sheet --------------------------

struct TwinTrack {
    std::int32_t sectors;
    bool data = false;
    bool preemphasis = false;
    int session = 1;
};

struct Twins {
    const char* name;
    std::vector<TwinTrack> tracks;
};

void PrintTo(const Twins& twins, std::ostream* out) {
    *out << twins.name;
}

class TwinsPlayed : public ProgramOnDrive, public ::testing::WithParamInterface<Twins> {
  protected:
    // The disc as a rip's cue sheet: each session in a file of its own, a later one after a
    // REM SESSION line, as a rip of an enhanced CD has it (the files hold no gap between the
    // sessions; the disc has one). No text, so the player looks the disc up by its disc ID
    // (lookups are off: the trace says which it would have asked for).
    fs::path write_twin_sheet(const std::vector<TwinTrack>& tracks,
                              const std::vector<std::string>& sounds) const {
        std::string sheet;
        std::map<int, std::string> files; // each session's file
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const TwinTrack& t = tracks[i];
            const std::string name = "twin-" + std::to_string(t.session) + ".bin";
            if (!files.contains(t.session)) {
                if (t.session > 1) {
                    sheet += "REM SESSION 0" + std::to_string(t.session) + "\n";
                }
                sheet += "FILE \"" + name + "\" BINARY\n";
            }
            const auto at = static_cast<std::int32_t>(files[t.session].size()) /
                            emulated::SECTOR_BYTES; // where the track starts in its file
            char track[96];
            std::snprintf(track, sizeof track, "  TRACK %02zu %s\n%s    INDEX 01 %02d:%02d:%02d\n",
                          i + 1, t.data ? "MODE1/2352" : "AUDIO",
                          t.preemphasis ? "    FLAGS PRE\n" : "", at / 4500, at / 75 % 60, at % 75);
            sheet += track;
            files[t.session] += sounds[i];
        }
        for (const auto& [session, sound] : files) {
            support::write_file(dir() / ("twin-" + std::to_string(session) + ".bin"), sound);
        }
        support::write_file(dir() / "twin.cue", sheet);
        return dir() / "twin.cue";
    }

    // What a run shows of the disc: its identity, its disc ID (the lookup's line, lookups
    // being off), the plays and their ends; and the sound heard.
    struct Run {
        std::vector<std::string> story;
        std::string sound;
    };
    Run play(const std::string& cdaudio, int audioTracks) {
        const std::size_t traceFrom = trace_text().size();
        start_recording();
        start_player(AUTO_PLAY, cdaudio);
        Run run;
        std::string ends;
        for (int track = 0; track < audioTracks; ++track) {
            ends += "notify\t0\n";
        }
        const auto heardAll = [&] {
            const std::string text = trace_text().substr(traceFrom);
            std::string seen;
            for (const std::string& code : trace_lines(text, "notify\t")) {
                seen += "notify\t" + code + "\n";
            }
            return seen == ends;
        };
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!heardAll() && std::chrono::steady_clock::now() < until && player_running()) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(heardAll()) << cdaudio << " did not play to its end:\n" << trace_text();
        // The last track's tail is still to be heard when its play ends.
        EXPECT_TRUE(await_recorded(recorder_.size(), 1.5));
        EXPECT_TRUE(end_player());
        run.sound = std::string(sound::trim_silence(recorder_.stop()));
        const std::string text = trace_text().substr(traceFrom);
        for (const char* kind :
             {"mci\tstatus CDaudio number of tracks wait\t", "mci\tstatus CDaudio length wait\t",
              "lookup\t", "mci\tplay", "notify\t"}) {
            for (const std::string& line : trace_lines(text, kind)) {
                if (std::find(run.story.begin(), run.story.end(), kind + line) == run.story.end()) {
                    run.story.push_back(kind + line); // each poll asks again
                }
            }
        }
        return run;
    }
};

// An enhanced CD (sound, then a data session) and a disc with a pre-emphasised track, read
// from the drive's table of contents, are the same discs as their cue sheets: the same
// identity and disc ID, the same plays, the same (de-emphasised) sound.
TEST_P(TwinsPlayed, ADiscFromTheDriveIsItsCueSheetTwin) {
    if (std::string_view(GetParam().name).starts_with("DISABLED_")) {
        GTEST_SKIP() << "a case that waits for its fix: see the comment at its case";
    }
    emulated::Disc disc;
    std::vector<std::string> sheetSound;
    int audioTracks = 0;
    std::uint32_t seed = 40;
    for (const TwinTrack& t : GetParam().tracks) {
        emulated::Track track;
        track.sectors = t.sectors;
        track.data = t.data;
        track.preemphasis = t.preemphasis;
        track.session = t.session;
        disc.tracks.push_back(track);
        const std::string samples = sound::noise(t.sectors, seed++);
        if (!t.data) {
            disc.sound += samples; // the data session lies past the sound
            ++audioTracks;
        }
        sheetSound.push_back(samples);
    }
    const fs::path twin = write_twin_sheet(GetParam().tracks, sheetSound);
    drive_->put_in(disc);

    start_desktop(false);
    const Run fromDrive = play(drive_->node(), audioTracks);
    const Run fromSheet = play(twin.string(), audioTracks);
    EXPECT_EQ(fromDrive.story, fromSheet.story);
    ASSERT_FALSE(fromDrive.story.empty());
    EXPECT_FALSE(fromDrive.sound.empty());
    EXPECT_TRUE(fromDrive.sound == fromSheet.sound)
        << "heard " << fromDrive.sound.size() << " bytes from the drive, " << fromSheet.sound.size()
        << " from the sheet";
}

INSTANTIATE_TEST_SUITE_P(
    Discs, TwinsPlayed,
    ::testing::Values(Twins{"EnhancedCd", {{40}, {50}, {30, true, false, 2}}},
                      Twins{"PreEmphasisedTrack", {{40}, {50, false, true}, {30}}}),
    [](const ::testing::TestParamInfo<Twins>& info) { return std::string(info.param.name); });

// --- A scratch ------------------------------------------------------------------------------

// Alt+X while the drive is read across a long scratch, sector by sector: the player leaves at
// once, without waiting for the drive.
TEST_F(ProgramOnDrive, AltXWhileAScratchIsReadLeaves) {
    const emulated::Disc disc = test_.disc();
    emulated::Faults faults;
    faults.unreadable = {{disc.starts()[1] + 20, disc.leadout()}};
    drive_->set_faults(faults);
    drive_->set_timing(AT_4X);
    drive_->put_in(disc);
    start_desktop(false);
    start_player(AUTO_PLAY);
    ASSERT_TRUE(await_trace("cdio\tthe disc could not be read from")) << trace_text();
    ASSERT_TRUE(press("alt+x", "^(Spindle|One|Two|Three|Four)$")); // whichever track plays
    EXPECT_TRUE(player_ended()) << support::read_file(player_errors());
}

// --- The tray -------------------------------------------------------------------------------

// Stop on a stopped disc opens the tray; the player never locks the door, so the drive's own
// button works too. A tray closed by hand with another disc is that disc at the next poll.
TEST_F(ProgramOnDrive, StopOnAStoppedDiscOpensTheTrayAndATrayClosedByHandBringsANewDisc) {
    drive_->put_in(test_.disc());
    start_desktop();
    start_player(MANUAL);
    ASSERT_TRUE(await_trace("mci\tstatus CDaudio number of tracks wait\t4")) << trace_text();

    ASSERT_TRUE(press("alt+s"));
    ASSERT_TRUE(await_trace("mci\tset CDaudio door open\t")) << trace_text();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!drive_->tray_open() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(drive_->tray_open()) << "the tray never opened";
    const std::vector<emulated::Request> requests = drive_->requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const emulated::Request& r) {
        return r.name == "CDROMEJECT" || (r.name == "START STOP UNIT" && r.detail == "eject");
    }));
    EXPECT_FALSE(drive_->door_locked());

    DriveDisc other;
    other.sectors = {40, 30};
    other.titles = {"Other One", "Other Two"};
    const std::size_t before = trace_text().size();
    drive_->put_in(other.disc());
    ASSERT_TRUE(await_trace("mci\tstatus CDaudio number of tracks wait\t2", 30s, before))
        << trace_text();
    ASSERT_TRUE(press("alt+p"));
    EXPECT_TRUE(recorder_.await(track_sound(other.disc(), 1), 30s));
    EXPECT_TRUE(await_trace("title\tOther One", 30s, before));
    EXPECT_FALSE(drive_->door_locked());
    EXPECT_TRUE(end_player());
}

// --- The drive lost -------------------------------------------------------------------------

struct Lost {
    const char* name;
    void (*lose)(emulated::EmulatedDrive&);
    bool answers; // the drive still answers, so the poll finds it empty
};

void PrintTo(const Lost& lost, std::ostream* out) {
    *out << lost.name;
}

class DriveLost : public ProgramOnDrive, public ::testing::WithParamInterface<Lost> {};

// While a disc plays, the disc is taken out, the drive unplugged, or the drive stops
// answering: the player stays up (a drive that still answers is found empty at the next poll,
// and the play ends as interrupted, with no message), and ends when asked with its album file
// as it was and its settings kept. A drive that never answers never holds the window.
TEST_P(DriveLost, ThePlayerStaysUpAsOnAnEmptyDriveAndLosesNothing) {
    const emulated::Disc disc = test_.disc();
    const std::string album =
        album_file(IDENTITY, {"Kept 1", "Kept 2", "Kept 3", "Kept 4"}, {2, 1, 3, 4});
    support::write_file(folder() / "spindle.dat", album);
    drive_->set_timing(AT_4X);
    drive_->put_in(disc);
    start_desktop();
    start_player(AUTO_PLAY);
    ASSERT_TRUE(recorder_.await(track_sound(disc, 2).substr(0, 20 * emulated::SECTOR_BYTES), 60s))
        << trace_text();

    GetParam().lose(*drive_);
    const std::size_t before = trace_text().size();
    if (GetParam().answers) {
        ASSERT_TRUE(await_trace("mci\tstatus CDaudio number of tracks wait\t\n", 30s, before))
            << "the player never found the drive empty:\n"
            << trace_text();
    } else { // the window goes on polling while the drive's watch waits for its answer
        ASSERT_TRUE(await_trace("mci\tstatus CDaudio number of tracks wait", 30s, before))
            << trace_text();
    }
    EXPECT_EQ(trace_text().find("msgbox\t", before), std::string::npos) << trace_text();
    EXPECT_TRUE(player_running()) << "the player went down";

    EXPECT_TRUE(end_player());
    EXPECT_EQ(support::read_file(folder() / "spindle.dat"), album);
    const std::string settings = support::read_file(folder() / "spindle.ini");
    EXPECT_NE(settings.find(" 1 0 0 0\r\nMixa.Exe"), std::string::npos) << settings;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DriveLost,
    ::testing::Values(
        Lost{"DiscTakenOut", [](emulated::EmulatedDrive& drive) { drive.take_out(); }, true},
        Lost{"DriveUnplugged", [](emulated::EmulatedDrive& drive) { drive.unplug(); }, true},
        Lost{"DriveNeverAnswers",
             [](emulated::EmulatedDrive& drive) {
                 emulated::Faults silent;
                 silent.silent = true;
                 drive.set_faults(silent);
             },
             false}),
    [](const ::testing::TestParamInfo<Lost>& info) { return std::string(info.param.name); });

// --- Two drives -----------------------------------------------------------------------------

// With the setting unset the player takes the first drive libcdio finds; SPINDLE_CDAUDIO
// chooses the other. (No sound: the number of tracks tells the discs apart.)
TEST_F(ProgramOnDrive, TheDefaultIsTheFirstDriveAndTheSettingChoosesTheOther) {
    second_.emplace(*bench_, "sr1");
    DriveDisc two;
    two.sectors = {30, 30};
    two.titles = {"A", "B"};
    drive_->put_in(two.disc());
    second_->put_in(test_.disc());

    start_player(MANUAL, "");
    EXPECT_TRUE(await_trace("mci\tstatus CDaudio number of tracks wait\t2")) << trace_text();
    EXPECT_TRUE(end_player());

    const std::size_t before = trace_text().size();
    start_player(MANUAL, second_->node());
    EXPECT_TRUE(await_trace("mci\tstatus CDaudio number of tracks wait\t4", 60s, before))
        << trace_text();
    EXPECT_TRUE(end_player());
}

// With the setting unset and the first drive never answering, the window comes up and answers
// its keys as on an empty drive; once the kernel gives up on that drive (unplugged), the
// search goes on and the second drive's disc is shown.
TEST_F(ProgramOnDrive, TheDefaultSearchPastADriveThatNeverAnswersNeverHoldsTheWindow) {
    emulated::Faults silent;
    silent.silent = true;
    drive_->set_faults(silent);
    second_.emplace(*bench_, "sr1");
    second_->put_in(test_.disc());
    start_desktop(false);
    start_player(MANUAL, "");
    ASSERT_TRUE(drive_->await_request("CDROM_GET_CAPABILITY", 60s))
        << "the search never asked the first drive";
    ASSERT_TRUE(await_trace("mci\tstatus CDaudio number of tracks wait\t\n")) << trace_text();

    ASSERT_TRUE(press("alt+e"));
    EXPECT_TRUE(await_trace("msgbox\tUnable to Process\tThere is no Audio CD in the drive.", 30s))
        << trace_text();
    ASSERT_TRUE(press("Return", "^Unable to Process$"));

    const std::size_t before = trace_text().size();
    drive_->unplug();
    EXPECT_TRUE(await_trace("mci\tstatus CDaudio number of tracks wait\t4", 60s, before))
        << trace_text();
    EXPECT_TRUE(end_player());
}

} // namespace
