// The whole player on the emulated CD drive (tests/drive), heard through a simulated output: a
// disc put in is polled, its CD-TEXT titles and identity are those of its image, Play is heard
// sample for sample from a drive at 4x that seeks in 150 ms, Stop on a stopped disc opens the
// tray, a disc taken out while playing leaves the player up, saying the drive is empty, and a
// drive that hangs never holds the window.
#include "device/device.h"
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/sound/simulated_output.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "player/main_window.h"
#include "state/state.h"

#include "drive_disc.h"
#include "emulated_drive.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace {

using namespace support;
using namespace std::chrono_literals;

class PlayerOnDriveTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // Options: nothing automatic, so only the test starts playing.
        write_file("spindle.ini", "30 30 0 0 0 0\r\nMixa.Exe");
        record_message_boxes();
        bench_.emplace();
        plug_in_drive();
    }
    // A new drive at 4x that seeks in 150 ms, behind the device.
    void plug_in_drive() {
        drive_.emplace(*bench_, "sr0");
        drive_->set_timing({200ms, 1h, 150ms, 4});
        mci_use_drive(CdioDrive::device(drive_->node(), [this] {
            auto made = std::make_unique<SimulatedOutput>(88200);
            output_ = made.get();
            return made;
        }));
    }
    void TearDown() override {
        mci_reset();
        deliver_posted();
        EXPECT_EQ(drive_->unknown(), "") << "the drive was sent requests it does not know";
        drive_.reset();
        bench_.reset();
        ProgramTest::TearDown();
    }
    // Polls until the disc the drive holds now has been read in and taken by the player. A poll
    // answers from the drive's last look, which may have begun before the disc was put in: the
    // second one looks again, and the drive's news of the disc read in brings the poll that
    // takes it.
    void poll_disc() {
        poll();
        ASSERT_TRUE(pm_process_events_until([] { return !cdaudio_drive().loading(); }, 20000));
        poll();
        ASSERT_TRUE(pm_process_events_until(
            [] { return !cdaudio_drive().loading() && tracks != 0; }, 20000))
            << "the player never took the disc";
    }
    // Moves the simulated clock until `bytes` have been heard.
    bool hear(std::size_t bytes) {
        return pm_process_events_until(
            [&] {
                if (output_ == nullptr) {
                    return false;
                }
                output_->settle();
                output_->advance(emulated::SECTOR_BYTES);
                return output_->heard().size() >= bytes;
            },
            60000);
    }

    DriveDisc test_;
    std::optional<emulated::Bench> bench_;
    std::optional<emulated::EmulatedDrive> drive_;
    SimulatedOutput* output_ = nullptr;
};

TEST_F(PlayerOnDriveTest, ADiscPutInShowsItsTextsAndIdentityAndIsHeardSampleForSample) {
    const sound::Image twin = test_.image(dir());
    const emulated::Disc disc = test_.disc();
    drive_->put_in(disc);
    run([&](HWND dlg) {
        poll_disc();
        ASSERT_EQ(tracks, 4);
        EXPECT_STREQ(last_disc, "400:03:38\n"); // 263 sectors
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_STREQ(songs[i], test_.titles[i].c_str());
        }
        send_command(dlg, CMD_PLAY);
        EXPECT_TRUE(hear(disc.sound.size())) << "the disc was never heard to its end";
    });
    ASSERT_NE(output_, nullptr);
    EXPECT_TRUE(output_->heard().substr(0, disc.sound.size()) == disc.sound)
        << "what was heard is not the disc's sound";
    EXPECT_EQ(output_->silence(), 0u);

    // The same disc as an image is the same disc to the player.
    const std::string fromDrive = last_disc;
    mci_use_drive(CdioDrive::image(twin.cue));
    char identity[IDENTITY_SIZE];
    cdaudio_drive().refresh();
    ASSERT_TRUE(pm_process_events_until([] { return !cdaudio_drive().loading(); }, 20000));
    cd_string(identity);
    EXPECT_EQ(fromDrive, identity);
}

TEST_F(PlayerOnDriveTest, StopOnAStoppedDiscOpensTheTray) {
    drive_->put_in(test_.disc());
    run([&](HWND dlg) {
        poll_disc();
        ASSERT_EQ(tracks, 4);
        press_alt(dlg, 's');
        EXPECT_TRUE(pm_process_events_until([&] { return drive_->tray_open(); }, 10000))
            << "the tray never opened";
        poll(); // the drive's answer comes back to the window, which polls again at once
        EXPECT_TRUE(pm_process_events_until([] { return tracks == 0; }, 10000));
    });
    EXPECT_FALSE(drive_->door_locked());
}

TEST_F(PlayerOnDriveTest, ADiscTakenOutWhilePlayingLeavesTheDriveEmptyToThePlayer) {
    drive_->put_in(test_.disc());
    run([&](HWND dlg) {
        poll_disc();
        send_command(dlg, CMD_PLAY);
        ASSERT_TRUE(hear(10 * emulated::SECTOR_BYTES));
        drive_->take_out();
        poll();
        EXPECT_TRUE(pm_process_events_until([] { return tracks == 0; }, 10000));
        EXPECT_FALSE(playing);
        press_alt(dlg, 'e');
        EXPECT_TRUE(WinIsWindowVisible(dlg)) << "the player went down";
    });
    ASSERT_FALSE(boxes_.empty());
    EXPECT_NE(boxes_.back().find("There is no Audio CD in the drive."), std::string::npos)
        << boxes_.back();
}

// A drive that stops answering, or paranoia retrying a long scratch, never holds the window: its
// polls and commands go on, and Alt+X leaves while the drive is still busy.
TEST_F(PlayerOnDriveTest, TheWindowNeverWaitsForTheDriveAndAltXLeavesWhileItIsBusy) {
    const emulated::Disc disc = test_.disc();
    const std::vector<std::int32_t> starts = disc.starts();
    const struct {
        const char* what;
        bool silent;
    } cases[] = {{"a drive that never answers", true}, {"a long scratch being retried", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drive_->put_in(disc);
        run([&](HWND dlg) {
            poll_disc();
            ASSERT_EQ(tracks, 4);
            emulated::Faults faults;
            if (c.silent) {
                send_command(dlg, CMD_PLAY);
                ASSERT_TRUE(hear(10 * emulated::SECTOR_BYTES));
                faults.silent = true;
            } else {
                faults.unreadable = {{starts[0] + 30, disc.leadout()}};
            }
            drive_->set_faults(faults);
            const std::size_t before = drive_->request_count();
            if (!c.silent) {
                send_command(dlg, CMD_PLAY);
            }
            // The drive is busy with requests it does not answer, or answers with errors. The
            // silent drive is asked once the clock moves: the worker reads on as the output plays.
            ASSERT_TRUE(pm_process_events_until(
                [&] {
                    if (c.silent) {
                        output_->advance(emulated::SECTOR_BYTES);
                    }
                    return drive_->request_count() > before + (c.silent ? 0 : 10);
                },
                20000));
            for (int i = 0; i < 3; ++i) {
                poll();
            }
            press_alt(dlg, 'x');
            EXPECT_FALSE(WinIsWindowVisible(dlg)) << "the player did not leave";
        });
        mci_reset(); // the drive goes, as at the end of the process, without waiting for it
        // The busy drive stays busy (a hung drive answers nothing more): a new one is plugged
        // in for the next case.
        EXPECT_EQ(drive_->unknown(), "") << "the drive was sent requests it does not know";
        drive_.reset();
        bench_.reset();
        bench_.emplace();
        plug_in_drive();
    }
}

} // namespace
