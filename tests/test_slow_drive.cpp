// A slow drive, as a real one is: a disc takes seconds to be read in, the tray seconds to move.
// The player's window answers at once all the while, a disc swapped while another is being
// read in ends in the newer one, and leaving the player never waits for the tray.
#include "platform/mci/cdio_drive.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/sim_drive.h"
#include "platform/mci/simulated_output.h"
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "player/main_window.h"
#include "player/startup.h"
#include "player/state.h"
#include "sound_fixtures.h"
#include "support.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class SlowDriveTest : public support::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        reset_player_state();
        set_message_box_handler([this](const MessageBoxCall& call) {
            messages_.push_back(call.text);
            return MBID_OK;
        });
        set_sleep_function([](ULONG) {});
        // No auto-play: a disc found stays stopped.
        std::ofstream("spindle.ini", std::ios::binary) << "30 30 0 0 0 0\r\nMixa.Exe";
    }
    void TearDown() override {
        mci_reset();
        TempDirTest::TearDown();
    }

    // Runs the whole program; `scenario` drives the main window, then the player exits.
    void run(const std::function<void(HWND)>& scenario) {
        set_dialog_hook([&](HWND dlg, ULONG id) {
            if (id != MAIN_WINDOW_TEMPLATE) {
                WinDismissDlg(dlg, 0);
                return;
            }
            WinStopTimer(hab, dlg, POLL_TIMER); // polls are sent by hand
            scenario(dlg);
            if (WinIsWindowVisible(dlg)) {
                send_command(dlg, CMD_EXIT);
            }
        });
        EXPECT_EQ(spindle_main(), 0);
    }
    static void poll(HWND dlg) {
        WinSendMsg(dlg, WM_TIMER, MPFROMSHORT(POLL_TIMER), 0);
        pm_process_pending();
    }
    // An Alt+letter key as the keyboard gives it to the window.
    static void press_alt(HWND dlg, char letter) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_A + (letter - 'a'), Qt::AltModifier,
                        QString(QChar(letter)));
        QApplication::sendEvent(pm::widget_of(dlg), &event);
    }
    static bool await_loaded() {
        return pm_process_events_until([] { return !cdaudio_drive().loading(); }, 20000);
    }
    void write_disc(const std::string& text) {
        std::ofstream(dir() / "disc.txt", std::ios::binary) << text;
    }

    std::vector<std::string> messages_;
};

TEST_F(SlowDriveTest, TheWindowAnswersAtOnceWhileADiscIsReadIn) {
    write_disc("180 200\nLOAD 4\nSEEK 0.5\n");
    mci_use_drive(SimDrive::real_time(dir() / "disc.txt"));
    run([&](HWND dlg) {
        // Each key is posted as the keyboard would and answered through the window; the
        // answer (Play on a drive that is not ready) is a message.
        int answered = 0;
        Clock::duration slowest{};
        while (cdaudio_drive().loading()) {
            poll(dlg);
            EXPECT_EQ(tracks, 0); // not ready yet: the drive counts as empty
            EXPECT_STREQ(last_disc, "");
            const std::size_t before = messages_.size();
            const Clock::time_point posted = Clock::now();
            QCoreApplication::postEvent(
                pm::widget_of(dlg),
                new QKeyEvent(QEvent::KeyPress, Qt::Key_P, Qt::AltModifier, QStringLiteral("p")));
            ASSERT_TRUE(pm_process_events_until([&] { return messages_.size() > before; }, 5000));
            const Clock::duration took = Clock::now() - posted;
            if (!cdaudio_drive().loading()) {
                break; // the answer came after the load: it does not count
            }
            slowest = std::max(slowest, took);
            ++answered;
            EXPECT_EQ(messages_.back(), "CDAudio Device Not Ready");
            pm_process_events_until([] { return false; }, 100); // the window goes on meanwhile
        }
        EXPECT_GE(answered, 10) << "the load ended too soon to tell";
        EXPECT_LT(slowest, 100ms);
        std::printf("answers while loading: %d, slowest %.1f ms\n", answered,
                    std::chrono::duration<double, std::milli>(slowest).count());
        poll(dlg);
        EXPECT_EQ(tracks, 2);
        EXPECT_STREQ(last_disc, "206:20:00\n");
    });
}

TEST_F(SlowDriveTest, ADiscSwappedWhileAnotherIsReadInEndsInTheNewerOne) {
    write_disc("100 100\nLOAD 4\n");
    mci_use_drive(SimDrive::real_time(dir() / "disc.txt"));
    run([&](HWND dlg) {
        poll(dlg);
        EXPECT_EQ(tracks, 0);
        ASSERT_TRUE(cdaudio_drive().loading());
        write_disc("50 50 50\nLOAD 0.5\nTITLE Newer\n");
        poll(dlg); // the newer disc is seen and read in, in place of the first
        EXPECT_EQ(tracks, 0);
        ASSERT_TRUE(await_loaded());
        poll(dlg);
        EXPECT_EQ(tracks, 3);
        EXPECT_STREQ(last_disc, "302:30:00\n");
        EXPECT_TRUE(cdaudio_drive().disc_text().has_value());
    });
}

// The tray of the test's image: it moves out only when the test lets it.
struct Tray {
    std::mutex mutex;
    std::condition_variable changed;
    bool moving = false;
    bool released = false;
    bool out = false;
};

TEST_F(SlowDriveTest, LeavingDuringASlowEjectDoesNotWaitForTheTray) {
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
    ASSERT_TRUE(await_loaded());
    Clock::time_point pressed;
    run([&](HWND dlg) {
        poll(dlg);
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
    EXPECT_LT(took, 500ms);
    std::printf("left in %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());
    std::unique_lock held(tray->mutex);
    EXPECT_FALSE(tray->out) << "the exit waited for the tray";
    // The tray gets there in the end, and the drive's worker ends after it.
    tray->released = true;
    tray->changed.notify_all();
    EXPECT_TRUE(tray->changed.wait_for(held, 10s, [&] { return tray->out; }));
}

} // namespace
