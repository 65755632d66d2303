// The whole player on drives that read real images and rips, heard through a simulated output:
// what the simulated drive cannot show. Leaving the player never waits for a tray that takes
// its time, and the album editor stores a rip's album under the identity its files give and
// plays its order through the rip.
#include "device/device.h"
#include "platform/lookup/lookup.h"
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/cdio/rip.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/sound/simulated_output.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "player/main_window.h"
#include "resources/ids.h"
#include "state/state.h"

#include "harness.h"
#include "simulated_image.h"
#include "sound_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class PlayerOnImagesTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // Options: nothing automatic, so only the test starts playing.
        write_file("spindle.ini", "30 30 0 0 0 0\r\nMixa.Exe");
        record_message_boxes();
    }

    // Waits until the drive has read its disc in.
    static bool read_in() {
        return pm_process_events_until([] { return !cdaudio_drive().loading(); }, 20000);
    }
};

// The tray of the test's image: it moves out only when the test lets it.
struct Tray {
    std::mutex mutex;
    std::condition_variable changed;
    bool moving = false;
    bool released = false;
    bool out = false;
};

TEST_F(PlayerOnImagesTest, LeavingDuringASlowEjectDoesNotWaitForTheTray) {
    const sound::Image image =
        sound::write_image(dir(), "disc.cue", {{sound::noise(75, 1), 0, false, ""}});
    const auto tray = std::make_shared<Tray>();
    const std::shared_ptr<CdioDrive> drive =
        CdioDrive::image(image.cue, [] { return std::make_unique<SimulatedOutput>(88200); });
    drive->set_tray_motor([tray](bool open) {
        std::unique_lock held(tray->mutex);
        tray->moving = open;
        tray->changed.notify_all();
        tray->changed.wait(held, [&] { return tray->released; });
        tray->out = open;
        tray->changed.notify_all();
    });
    mci_use_drive(drive);
    ASSERT_TRUE(read_in());
    Clock::time_point pressed;
    run([&](HWND dlg) {
        poll();
        ASSERT_EQ(tracks, 1);
        press_alt(dlg, 's'); // nothing plays: the door opens
        {
            std::unique_lock held(tray->mutex);
            ASSERT_TRUE(tray->changed.wait_for(held, 10s, [&] { return tray->moving; }));
        }
        pressed = Clock::now();
        press_alt(dlg, 'x');
        EXPECT_FALSE(WinIsWindowVisible(dlg));
    });
    mci_reset(); // the drive goes, as at the end of the process
    const Clock::duration took = Clock::now() - pressed;
    EXPECT_LT(took, 5s); // the tray does not move until the test lets it
    std::printf("left in %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());
    std::unique_lock held(tray->mutex);
    EXPECT_FALSE(tray->out) << "the exit waited for the tray";
    // The tray gets there in the end, and the drive's worker ends after it.
    tray->released = true;
    tray->changed.notify_all();
    EXPECT_TRUE(tray->changed.wait_for(held, 10s, [&] { return tray->out; }));
}

// A published enhanced CD ("Liquid" by Recoil, its table from ARver's doc/data_track.md): 10
// tracks of sound, then a data track in a second session at frame 281735, the disc's lead-out
// at 333801. Its image is sparse: 770 MB of silence that take no room. The CDDB file in
// ~/.cddb is named, as freedb and the rippers name it, by the whole table's ID (9e11600b); the
// player finds it there and shows the sound tracks' titles. MusicBrainz knows the disc by its
// sound alone.
TEST_F(PlayerOnImagesTest, AnEnhancedCdsCddbFileIsFoundByItsWholeTable) {
    const std::int32_t sound[] = {150,    12767,  40487,  63225,  93410,
                                  118115, 151865, 184340, 215260, 247455};
    constexpr std::int32_t soundEnd = 270335;
    constexpr std::int32_t dataStart = 281735;
    constexpr std::int32_t leadout = 333801;
    const auto msf = [](std::int32_t frame) {
        char text[16];
        frame -= 150; // the image starts at track 1
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", frame / 75 / 60, frame / 75 % 60,
                      frame % 75);
        return std::string(text);
    };
    std::string sheet = "FILE \"liquid.bin\" BINARY\n";
    for (std::size_t i = 0; i < std::size(sound); ++i) {
        const std::string number = (i < 9 ? "0" : "") + std::to_string(i + 1);
        sheet += "  TRACK " + number + " AUDIO\n    INDEX 01 " + msf(sound[i]) + "\n";
    }
    sheet += "REM SESSION 02\n  TRACK 11 MODE1/2352\n    INDEX 00 " + msf(soundEnd) +
             "\n    INDEX 01 " + msf(dataStart) + "\n";
    write_file(dir() / "liquid.cue", sheet);
    std::ofstream(dir() / "liquid.bin").close();
    std::filesystem::resize_file(dir() / "liquid.bin",
                                 std::uintmax_t{leadout - 150} * sound::SECTOR);
    std::filesystem::create_directories(dir() / ".cddb" / "misc");
    std::filesystem::copy_file(std::filesystem::path(SPINDLE_FIXTURES) / "cddb" /
                                   "enhanced_9e11600b",
                               dir() / ".cddb" / "misc" / "9e11600b");
    const ScopedEnvironment home("HOME", dir().c_str());
    const ScopedEnvironment lookups("SPINDLE_LOOKUP", nullptr);
    std::vector<std::string> asked;
    set_musicbrainz_ask([&](const std::string& discId, const std::string&, int, MusicBrainzDone) {
        asked.push_back(discId);
    });
    const TraceFile trace("trace.txt");
    mci_use_drive(CdioDrive::image(dir() / "liquid.cue",
                                   [] { return std::make_unique<SimulatedOutput>(88200); }));
    cdaudio_drive().refresh();
    ASSERT_TRUE(read_in());
    DiscIdentity keys;
    ASSERT_TRUE(cd_disc_identity(keys));
    EXPECT_EQ(keys.musicbrainz, "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-");
    EXPECT_EQ(keys.cddb, "9e11600b");
    EXPECT_EQ(keys.cddbToc, "1 11 333801 150 12767 40487 63225 93410 118115 151865 184340 "
                            "215260 247455 281735");
    run([&](HWND) {
        poll();
        EXPECT_TRUE(trace.wait_for("lookup\t9AQWqQ0eCCwktwPPrIUIYkUw2Uo-\tcddb\tfound\t"
                                   "9e11600b: Recoil / Liquid"))
            << trace.text();
        pm_process_pending();
        EXPECT_EQ(tracks, 10);
        EXPECT_STREQ(loaded_artist, "Recoil");
        EXPECT_STREQ(songs[0], "First Song");
        EXPECT_STREQ(songs[9], "Tenth Song");
    });
    set_musicbrainz_ask(nullptr);
    EXPECT_TRUE(asked.empty());
}

// A disc put in while the player runs (an image, a rip of FLAC files) shows its title as soon as
// it has been read in: the window hears it from the drive. The test's window has no poll timer,
// so nothing else could show it.
TEST_F(PlayerOnImagesTest, ADiscPutInShowsItsTitleOnceReadInWithoutWaitingForThePoll) {
    write_file("spindle.ini", "30 30 1 0 0 0\r\nMixa.Exe"); // auto-play
    const std::string sound = sound::noise(75, 1);
    const struct {
        const char* what;
        bool rip;
    } cases[] = {{"an image", false}, {"a FLAC rip", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = dir() / (c.rip ? "rip" : "image");
        std::filesystem::create_directories(folder);
        mci_use_drive(CdioDrive::image(folder / "disc.cue",
                                       [] { return std::make_unique<SimulatedOutput>(88200); }));
        run([&](HWND) {
            poll();
            ASSERT_EQ(tracks, 0);
            if (c.rip) {
                ASSERT_TRUE(sound::encode(sound, folder / "01.flac"));
                write_file(folder / "disc.cue",
                           "FILE \"01.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Opening\"\n"
                           "    INDEX 01 00:00:00\n");
            } else {
                sound::write_image(folder, "disc.cue", {{sound, 0, false, "Opening"}});
            }
            EXPECT_TRUE(pm_process_events_until(
                [&] { return title().find("Opening") != std::string::npos; }, 20000))
                << "the title shown is " << title();
        });
        mci_reset();
    }
}

// The editor on a rip of one FLAC file per track, made with sox: the record is stored under
// the identity that the files' lengths give, and Play follows its order through the rip.
TEST_F(PlayerOnImagesTest, TheEditorOnARipStoresTheAlbumUnderItsIdentityAndPlaysItsOrder) {
    const std::vector<std::string> tracks = {sound::noise(75, 1), sound::noise(150, 2),
                                             sound::noise(113, 3)};
    std::string sheet;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::string number = "0" + std::to_string(i + 1);
        ASSERT_TRUE(sound::encode(tracks[i], dir() / (number + ".flac")));
        sheet += "FILE \"" + number + ".flac\" WAVE\n  TRACK " + number +
                 " AUDIO\n    INDEX 01 00:00:00\n";
    }
    write_file("disc.cue", sheet);
    SimulatedOutput* output = nullptr;
    mci_use_drive(CdioDrive::image(dir() / "disc.cue", [&output] {
        auto made = std::make_unique<SimulatedOutput>(88200);
        output = made.get();
        return made;
    }));
    cdaudio_drive().refresh();
    ASSERT_TRUE(read_in());
    char identity[IDENTITY_SIZE];
    cd_string(identity);
    EXPECT_STREQ(identity, "300:04:38\n"); // 3 tracks of 75 + 150 + 113 sectors
    const TraceFile trace("trace.txt");

    // Track 3, then track 1, heard end to end.
    const std::string expected = tracks[2] + tracks[0];
    const EditorRun run = run_editor(
        [&](HWND dlg) {
            pm_type(dlg, id::ARTIST, "The Band");
            pm_type(dlg, id::ALBUM, "The Rip");
            on_[dialog::EDIT_SONGS] = [](HWND songs) {
                for (const char* title : {"Alpha", "Beta", "Gamma"}) {
                    pm_type(songs, id::TITLE_FIELD, title);
                    pm_click(songs, id::ADD_TITLE);
                }
                pm_click(songs, id::OK);
            };
            pm_click(dlg, id::EDIT_SONGS);
            select_items(dlg, id::PLAY_ORDER, {0, 2});
            pm_click(dlg, id::SWAP_IN_ORDER); // 3 2 1
            select_items(dlg, id::PLAY_ORDER, {1});
            pm_click(dlg, id::REMOVE_FROM_ORDER); // 3 1
            EXPECT_EQ(list_items(dlg, id::PLAY_ORDER),
                      (std::vector<std::string>{"Gamma", "Alpha"}));
            pm_click(dlg, id::OK);
        },
        [&](HWND main) {
            WinSendMsg(main, WM_TIMER, MPFROMSHORT(POLL_TIMER), 0);
            send_command(main, CMD_PLAY);
            EXPECT_TRUE(pm_process_events_until(
                [&] {
                    if (output == nullptr) {
                        return false;
                    }
                    output->settle();
                    output->advance(SECTOR_BYTES);
                    return output->heard().size() >= expected.size();
                },
                60000));
        });
    ASSERT_EQ(run.status, 0);
    ASSERT_TRUE(run.opened);
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->heard().substr(0, expected.size()) == expected)
        << "tracks 3 and 1 were not heard end to end";
    std::vector<std::string> story;
    std::istringstream traced(trace.text());
    for (std::string line; std::getline(traced, line);) {
        // From the first play on: the titles shown before it are the window's own.
        if (line.starts_with("mci\tplay") || (!story.empty() && line.starts_with("title\t"))) {
            story.push_back(line);
        }
    }
    ASSERT_GE(story.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(story.begin(), story.begin() + 4),
              (std::vector<std::string>{"mci\tplay CDaudio from 3 notify\t", "title\tGamma",
                                        "mci\tplay CDaudio from 1 to 2 notify\t", "title\tAlpha"}));
    EXPECT_NE(read_file("spindle.dat")
                  .find("#300:04:38\nThe Band\nThe Rip\n3\nAlpha\nBeta\nGamma\n3 1 0 "),
              std::string::npos)
        << read_file("spindle.dat");
}

// A rip of two tracks, "Opening" and "Closing", whose files state no length: MP3s without a
// LAME or Xing header named by a cue sheet, or one FLAC stream whose header leaves its length
// out named by a .toc. Written into `dir` from the tracks' sounds; its sheet.
struct UnstatedRip {
    const char* name;
    fs::path (*write)(const fs::path& dir, const std::vector<std::string>& sounds);
};

fs::path write_mp3s_and_cue(const fs::path& dir, const std::vector<std::string>& sounds) {
    std::string sheet;
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        const std::string number = "0" + std::to_string(i + 1);
        EXPECT_TRUE(sound::encode(sounds[i], dir / (number + ".mp3"), {"-t"}));
        sheet += "FILE \"" + number + ".mp3\" MP3\n  TRACK " + number + " AUDIO\n    TITLE \"" +
                 (i == 0 ? "Opening" : "Closing") + "\"\n    INDEX 01 00:00:00\n";
    }
    write_file(dir / "disc.cue", sheet);
    return dir / "disc.cue";
}

fs::path write_flac_stream_and_toc(const fs::path& dir, const std::vector<std::string>& sounds) {
    EXPECT_TRUE(sound::encode(sounds[0] + sounds[1], dir / "disc.flac"));
    EXPECT_TRUE(sound::unstate_flac_length(dir / "disc.flac"));
    const auto track = [](const char* title, const std::string& part) {
        return std::string("TRACK AUDIO\nCD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"") + title +
               "\"\n  }\n}\nAUDIOFILE \"disc.flac\" " + part + "\n";
    };
    write_file(dir / "disc.toc", "CD_DA\nCD_TEXT {\n  LANGUAGE_MAP {\n    0: 9\n  }\n"
                                 "  LANGUAGE 0 {\n    TITLE \"\"\n  }\n}\n" +
                                     track("Opening", "0 00:04:00") + track("Closing", "00:04:00"));
    return dir / "disc.toc";
}

class UnstatedRipTest : public PlayerOnImagesTest,
                        public ::testing::WithParamInterface<UnstatedRip> {};

// A rip whose files state no length, put in with auto-play: it plays and shows its title
// while its lengths are measured, and has no record meanwhile; the album editor's OK waits for
// the length rather than store the album under the number of tracks alone. Measured, the window
// takes the disc's identity from its news while the track plays on, and the album is stored
// under the identity of the same rip measured whole.
TEST_P(UnstatedRipTest, ShowsAtOnceAndIsStoredOnceMeasured) {
    write_file("spindle.ini", "30 30 1 0 0 0\r\nMixa.Exe"); // auto-play
    const fs::path sheet = GetParam().write(dir(), {sound::noise(300, 1), sound::noise(225, 2)});
    const RipLoad whole = sheet.extension() == ".toc" ? load_toc_rip(sheet) : load_rip(sheet);
    ASSERT_TRUE(whole.rip);
    const std::int32_t frames = whole.rip->layout.toc.leadout - 150;
    char measured[IDENTITY_SIZE];
    std::snprintf(measured, sizeof measured, "2%02d:%02d:%02d\n", frames / 75 / 60,
                  frames / 75 % 60, frames % 75);

    support::HeldMeasurements held;
    mci_use_drive(CdioDrive::image(sheet, [] { return std::make_unique<SimulatedOutput>(88200); }));
    run([&](HWND main) {
        poll();
        EXPECT_TRUE(pm_process_events_until(
            [&] { return title().find("Opening") != std::string::npos; }, 20000))
            << "the title shown is " << title();
        ASSERT_TRUE(cdaudio_drive().measuring()) << "the title waited for the measurement";
        EXPECT_STREQ(last_disc, "2\n");
        EXPECT_EQ(album, -1);

        on_[dialog::ALBUM] = [&](HWND dlg) {
            pm_type(dlg, id::ARTIST, "The Band");
            pm_click(dlg, id::OK); // said to wait: the dialog stays
            EXPECT_TRUE(WinIsWindowVisible(dlg));
            held.release();
            EXPECT_TRUE(pm_process_events_until(
                [&] { return std::strcmp(last_disc, measured) == 0; }, 20000))
                << "the window never took the measured identity: " << last_disc;
            EXPECT_TRUE(playing) << "the measurement stopped the play";
            EXPECT_EQ(now_playing, 1);
            EXPECT_NE(title().find("Opening"), std::string::npos) << title();
            pm_click(dlg, id::OK); // stored; a playing disc stops, as for any album stored
        };
        send_command(main, CMD_ALBUM);
    });
    ASSERT_EQ(boxes_.size(), 1u) << ::testing::PrintToString(boxes_);
    EXPECT_NE(boxes_.front().find("still being measured"), std::string::npos) << boxes_.front();
    const std::string stored = read_file("spindle.dat");
    EXPECT_NE(stored.find(std::string("#") + measured + "The Band\n"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("#2\n"), std::string::npos) << stored;
}

INSTANTIATE_TEST_SUITE_P(
    Rips, UnstatedRipTest,
    ::testing::Values(UnstatedRip{"Mp3sWithoutLengthHeadersInACueSheet", write_mp3s_and_cue},
                      UnstatedRip{"AFlacStreamInAToc", write_flac_stream_and_toc}),
    [](const ::testing::TestParamInfo<UnstatedRip>& info) { return info.param.name; });

} // namespace
