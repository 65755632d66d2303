// What the desktop's media controls see of the player and what their requests do, on the real
// main window and the simulated drive (the bus itself is tried by tests/desktop/mpris.sh).
#include "device/device.h"
#include "harness.h"
#include "platform/mci/sim/sim_drive.h"
#include "platform/mpris/player_view.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "player/main_window.h"
#include "player/startup.h"
#include "resources/ids.h"
#include "state/state.h"
#include "support.h"

#include <gtest/gtest.h>

using support::ProgramTest;
using support::write_file;

namespace {

const std::vector<double> THREE{2.0, 2.0, 2.0};

class MprisTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        drive_ = mci_use_simulated_drive(THREE);
        char identity[IDENTITY_SIZE];
        cd_string(identity);
        write_file("spindle.ini", "30 30 0 0 0 0\r\nMixa.Exe");
        write_file("spindle.dat", "\n\n#" + std::string(identity) +
                                      "The Artist\nThe Album\n3\nOne\n\nThree\n1 2 3 ");
        set_message_box_handler([](const MessageBoxCall&) { return MBID_OK; });
        set_sleep_function([](ULONG) {});
    }

    // Runs the program; `scenario` drives the main window after its first disc poll.
    void run(const std::function<void(HWND)>& scenario) {
        ProgramTest::run([&](HWND dlg) {
            WinSendMsg(dlg, WM_TIMER, MPFROMSHORT(POLL_TIMER), 0);
            scenario(dlg);
        });
    }

    static PlayerView view() {
        return view_player([](std::int32_t track) { return track * 1000; });
    }
    // A request as the bus delivers it: turned into a command in the state it finds.
    void request(MediaRequest r) {
        if (const std::optional<USHORT> command = command_for(r, view())) {
            send_command(main_, *command);
        }
        pm_process_pending();
    }

    std::shared_ptr<SimDrive> drive_;
};

TEST_F(MprisTest, ViewShowsTheEntryPlayingWithItsAlbum) {
    run([&](HWND) {
        PlayerView v = view();
        EXPECT_EQ(v.status, PlaybackStatus::Stopped);
        EXPECT_EQ(v.track, 0); // stopped: no entry, as the window shows none
        EXPECT_TRUE(v.canPlay);
        EXPECT_TRUE(v.canGoNext);
        EXPECT_FALSE(v.canGoPrevious);

        request(MediaRequest::PlayPause);
        v = view();
        EXPECT_EQ(v.status, PlaybackStatus::Playing);
        EXPECT_EQ(v.track, 1);
        EXPECT_EQ(v.title, "One");
        EXPECT_EQ(title(), "One");
        EXPECT_EQ(v.artist, "The Artist");
        EXPECT_EQ(v.album, "The Album");
        EXPECT_EQ(v.length, 1000);

        // Track 2 has no title: the window keeps the title it shows, and so does the bus.
        request(MediaRequest::Next);
        v = view();
        EXPECT_EQ(v.track, 2);
        EXPECT_EQ(v.title, "One");
        EXPECT_EQ(title(), "One");
        EXPECT_TRUE(v.canGoPrevious);

        request(MediaRequest::PlayPause);
        v = view();
        EXPECT_EQ(v.status, PlaybackStatus::Paused);
        EXPECT_EQ(v.track, 2); // the window says "Paused...", the entry is still this one
        EXPECT_EQ(v.title, "One");
        EXPECT_EQ(title(), "Paused...");

        request(MediaRequest::Stop);
        request(MediaRequest::Next);
        request(MediaRequest::Next);
        request(MediaRequest::Play); // the window shows the song's title: the bus too
        EXPECT_EQ(view().title, "Three");
        EXPECT_EQ(title(), "Three");

        // Another disc, without a record: its album is not the last one's; the window shows
        // the program's name, the bus the track's.
        drive_->insert_disc({5.0, 5.0});
        WinSendMsg(main_, WM_TIMER, MPFROMSHORT(POLL_TIMER), 0);
        request(MediaRequest::Play);
        v = view();
        EXPECT_EQ(title(), "Spindle");
        EXPECT_EQ(v.title, "Track 1");
        EXPECT_EQ(v.artist, "");
        EXPECT_EQ(v.album, "");
    });
}

TEST_F(MprisTest, PlayOnlyStartsOrResumesAndPauseOnlyPauses) {
    run([&](HWND) {
        request(MediaRequest::Pause); // stopped: nothing to pause
        EXPECT_FALSE(playing);
        EXPECT_FALSE(paused);
        request(MediaRequest::Play);
        EXPECT_TRUE(playing);
        request(MediaRequest::Play); // already playing: stays so
        EXPECT_TRUE(playing);
        request(MediaRequest::Pause);
        EXPECT_TRUE(paused);
        request(MediaRequest::Pause); // already paused: stays so
        EXPECT_TRUE(paused);
        request(MediaRequest::Play);
        EXPECT_TRUE(playing);
        EXPECT_EQ(title(), "One");
    });
}

// A play that failed is not one the controls show as playing, and their Play tries again.
TEST_F(MprisTest, AFailedPlayIsStoppedAndPlayTriesAgain) {
    run([&](HWND) {
        request(MediaRequest::Play);
        ASSERT_EQ(view().status, PlaybackStatus::Playing);
        drive_->lose_sound();
        pm_process_pending();
        PlayerView v = view();
        EXPECT_EQ(v.status, PlaybackStatus::Stopped);
        EXPECT_EQ(v.track, 0);
        EXPECT_TRUE(v.canPlay);
        request(MediaRequest::Play);
        v = view();
        EXPECT_EQ(v.status, PlaybackStatus::Playing);
        EXPECT_EQ(v.track, 1);
    });
}

TEST_F(MprisTest, StopNeverOpensTheDoor) {
    run([&](HWND) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            request(MediaRequest::Play);
            request(MediaRequest::Next);
            if (round == 1) {
                request(MediaRequest::Pause); // the window's Stop would open the door here
            }
            if (round == 2) {
                request(MediaRequest::Stop); // already stopped: as well
            }
            request(MediaRequest::Stop);
            EXPECT_FALSE(playing);
            EXPECT_FALSE(paused);
            EXPECT_EQ(now_playing, 0);
            EXPECT_EQ(listpos, 0);
            EXPECT_EQ(title(), "Spindle");
            EXPECT_FALSE(drive_->door_open());
            EXPECT_EQ(drive_->mode(), SimDrive::Mode::Stopped);
        }
        // The window's own Stop still opens the door when nothing plays.
        send_command(main_, CMD_STOP);
        EXPECT_TRUE(drive_->door_open());
    });
}

TEST_F(MprisTest, NextAndPreviousOnlyWhereTheWindowWouldMove) {
    run([&](HWND) {
        request(MediaRequest::Previous); // on the first entry
        EXPECT_FALSE(playing);
        request(MediaRequest::Play);
        request(MediaRequest::Next);
        request(MediaRequest::Next);
        EXPECT_EQ(listpos, 2);
        EXPECT_FALSE(view().canGoNext); // the last entry
        request(MediaRequest::Next);
        EXPECT_EQ(listpos, 2);
        request(MediaRequest::Previous);
        EXPECT_EQ(listpos, 1);
        EXPECT_EQ(view().track, 2);
    });
}

TEST_F(MprisTest, NoDiscTakesNoRequestAndADialogHidesNoControl) {
    drive_->remove_disc();
    run([&](HWND) {
        const PlayerView empty = view();
        EXPECT_FALSE(empty.canPlay);
        EXPECT_FALSE(empty.canGoNext);
        EXPECT_FALSE(empty.canSeek);
        for (MediaRequest r : {MediaRequest::PlayPause, MediaRequest::Play, MediaRequest::Next}) {
            EXPECT_FALSE(command_for(r, empty).has_value());
        }
        // A request to stop is still taken: it never opens the door.
        EXPECT_EQ(command_for(MediaRequest::Stop, empty), std::optional<USHORT>(CMD_STOP_ONLY));

        drive_->insert_disc(THREE);
        WinSendMsg(main_, WM_TIMER, MPFROMSHORT(POLL_TIMER), 0);
        request(MediaRequest::Play);
        EXPECT_TRUE(main_window_reachable());
        const PlayerView before = view();
        bool seen = false;
        on_[dialog::ALBUM] = [&](HWND) {
            seen = true;
            // Requests wait for the editor to close, but the controls stay as they were.
            EXPECT_FALSE(main_window_reachable());
            EXPECT_EQ(view(), before);
            EXPECT_TRUE(view().canSeek);
        };
        send_command(main_, CMD_ALBUM);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(main_window_reachable());
    });
}

} // namespace
