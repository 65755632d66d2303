// The media command layer on the simulated drive: command strings, answers, completions,
// the drive chosen from the environment, and the trace.
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/cdio/default_drive.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/mci.h"
#include "platform/mci/sim/sim_drive.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"

#include "device_commands.h"
#include "support.h"
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace support;

namespace {

std::vector<Notification> received;

// Runs `body` while a window that records MM_MCINOTIFY is open.
void with_window(const std::function<void(HWND)>& body) {
    with_notified_window(received, body);
}

// Lets the window system deliver what has been posted.
void deliver() {
    support::deliver_posted();
}

// The disc of most tests: 180 s, 200.5 s and 95 s; track 1 starts at frame 150.
const std::vector<double> DISC = {180, 200.5, 95};
constexpr std::int32_t TRACK2 = 150 + 13500;
constexpr std::int32_t TRACK3 = TRACK2 + 15038;

class MciTest : public ::testing::Test {
  protected:
    void SetUp() override {
        received.clear();
        mci_reset();
        drive = mci_use_simulated_drive(DISC);
    }
    void TearDown() override {
        mci_reset();
        deliver(); // nothing posted by one test reaches the next
        received.clear();
    }
    std::shared_ptr<SimDrive> drive;
};

TEST_F(MciTest, StatusAnswersWhateverTheCaseOfTheDeviceName) {
    const struct {
        const char* command;
        const char* answer;
    } cases[] = {
        {"status CDaudio number of tracks wait", "3"},
        {"status cdaudio number of tracks wait", "3"},
        {"status CDAUDIO number of tracks", "3"},
        {"status CDaudio length wait", "07:55:38"},
        {"STATUS CDaudio LENGTH WAIT", "07:55:38"},
        {"status cdaudio ready", "TRUE"},
        {"status CDaudio ready", "TRUE"},
        {"  status\tCDaudio   ready  ", "TRUE"},
        {"open CDaudio shareable wait", ""},
        {"open CDaudio shareable wait", ""}, // a second open is harmless
        {"set CDaudio time format tmsf wait", ""},
        {"release CDaudio wait", ""},
    };
    for (const auto& c : cases) {
        const Reply reply = send_command(c.command);
        EXPECT_EQ(reply.rc, 0u) << c.command;
        EXPECT_EQ(reply.answer, c.answer) << c.command;
    }
}

TEST_F(MciTest, LengthRunsFromTrackOneToTheLeadOut) {
    const struct {
        std::vector<double> tracks;
        const char* count;
        const char* length;
    } cases[] = {
        {{1}, "1", "00:01:00"},
        {{0.4, 0.6}, "2", "00:01:00"},
        {{1.0 + 74.0 / 75}, "1", "00:01:74"},
        // 12 tracks of 45 min 32 s 12 frames: 11 of 230 s and one of 202.16 s.
        {{230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 202.16}, "12", "45:32:12"},
        // Minutes grow to three digits: 9 tracks of 800 s and one of 13805 frames.
        {{800, 800, 800, 800, 800, 800, 800, 800, 800, 13805.0 / 75}, "10", "123:04:05"},
    };
    for (const auto& c : cases) {
        drive->insert_disc(c.tracks);
        EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, c.count);
        EXPECT_EQ(send_command("status CDaudio length wait").answer, c.length);
    }
}

TEST_F(MciTest, AnEmptyOrUnreadyDriveAnswersNothingButReady) {
    const auto expect_no_disc = [](const char* why) {
        for (const char* query :
             {"status CDaudio number of tracks wait", "status CDaudio length wait",
              "play CDaudio from 1 to 2 notify", "pause CDaudio wait"}) {
            const Reply reply = send_command(query);
            EXPECT_NE(reply.rc, 0u) << why << ": " << query;
            EXPECT_EQ(reply.answer, "") << why << ": " << query;
        }
        EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE") << why;
        EXPECT_EQ(send_command("stop CDaudio wait").rc, 0u) << why;
    };
    drive->remove_disc();
    expect_no_disc("no disc");

    drive->insert_disc(DISC);
    EXPECT_EQ(send_command("set CDaudio door open").rc, 0u);
    EXPECT_TRUE(drive->door_open());
    expect_no_disc("door open");
    EXPECT_EQ(send_command("set CDaudio door closed").rc, 0u);
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "3");

    drive->set_ready(false);
    expect_no_disc("not ready");
    drive->set_ready(true);
    EXPECT_EQ(send_command("status cdaudio ready").answer, "TRUE");

    // Lengths no audio disc can have leave the drive empty.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const std::vector<double>& bad : {std::vector<double>{},
                                           {0},
                                           {-3},
                                           {0.001},
                                           {nan},
                                           {180, 1e9},
                                           std::vector<double>(100, 60)}) {
        drive->insert_disc(bad);
        expect_no_disc("unplayable disc");
    }
    drive->insert_disc(std::vector<double>(99, 60));
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "99");
}

TEST_F(MciTest, UnknownCommandsAndDevicesFailEmptyAndChangeNothing) {
    with_window([&](HWND window) {
        ASSERT_EQ(send_command("play CDaudio from 1 to 2 notify", window, 1).rc, 0u);
        drive->advance(10s);
        const char* const texts[] = {
            "",
            "   ",
            "status",
            "status CDaudio",
            "status CDaudio colour",
            "status waveaudio ready",
            "status CDaudio2 number of tracks wait",
            "stop waveaudio wait",
            "close cdaudi wait",
            "eject CDaudio wait",
            "play CDaudio",
            "play CDaudio from",
            "play CDaudio from x notify",
            "play CDaudio from 3x notify",
            "play CDaudio to 3 notify",
            "play CDaudio from 1 to 2 to 3 notify",
            "play CDaudio from 99999999999 notify",
            "set CDaudio time format smpte wait",
            "set CDaudio door",
            "stop CDaudio now",
        };
        for (const char* text : texts) {
            const Reply reply = send_command(text, window, 2);
            EXPECT_NE(reply.rc, 0u) << '"' << text << '"';
            EXPECT_EQ(reply.answer, "") << '"' << text << '"';
        }
        EXPECT_NE(mciSendString(nullptr, nullptr, 0, window, 2), 0u);

        // The play goes on to its end, the time format is still tmsf.
        deliver();
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(drive->mode(), SimDrive::Mode::Playing);
        EXPECT_EQ(drive->play_end(), TRACK2);
        EXPECT_EQ(send_command("status CDaudio length wait").answer, "07:55:38");
        drive->advance(170s);
        deliver();
        EXPECT_EQ(received, (std::vector<Notification>{{window, MCI_NOTIFY_SUCCESSFUL, 1}}));
    });
}

TEST_F(MciTest, AnswersNeverPassTheBufferSizeGiven) {
    // "07:55:38" needs 9 characters with its terminating zero.
    for (USHORT size : {0, 1, 2, 8, 9, 10}) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        const ULONG rc = mciSendString("status CDaudio length wait", buffer, size, NULLHANDLE, 0);
        for (std::size_t i = size; i < sizeof buffer; ++i) {
            EXPECT_EQ(buffer[i], '#') << "size " << size << ", byte " << i;
        }
        if (size >= 9) {
            EXPECT_EQ(rc, 0u);
            EXPECT_STREQ(buffer, "07:55:38");
        } else {
            // A cut answer could mislead ("1" of "12"): none is given.
            EXPECT_EQ(rc, MCIERR_ANSWER_TOO_LONG) << "size " << size;
            if (size > 0) {
                EXPECT_EQ(buffer[0], '\0') << "size " << size;
            }
        }
    }
    EXPECT_EQ(mciSendString("status CDaudio ready", nullptr, 0, NULLHANDLE, 0),
              MCIERR_ANSWER_TOO_LONG);
    // Commands without an answer need no buffer.
    EXPECT_EQ(mciSendString("stop CDaudio wait", nullptr, 0, NULLHANDLE, 0), 0u);
}

TEST_F(MciTest, APlayThatRunsOutNotifiesSuccessOnceAtItsEnd) {
    with_window([&](HWND window) {
        // Track 2 is 15038 frames: 200506.7 ms.
        ASSERT_EQ(send_command("play CDaudio from 2 to 3 notify", window, 5).rc, 0u);
        EXPECT_EQ(drive->current_track(), 2);
        drive->advance(200506ms);
        deliver();
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(drive->mode(), SimDrive::Mode::Playing);

        drive->advance(1ms);
        EXPECT_TRUE(received.empty()); // posted, not sent: it arrives through the queue
        deliver();
        EXPECT_EQ(received, (std::vector<Notification>{{window, MCI_NOTIFY_SUCCESSFUL, 5}}));
        EXPECT_EQ(drive->mode(), SimDrive::Mode::Stopped);
        EXPECT_EQ(drive->position(), TRACK3);

        drive->advance(10min);
        deliver();
        EXPECT_EQ(received.size(), 1u);

        // Without "to" the play runs to the end of the disc.
        received.clear();
        ASSERT_EQ(send_command("play CDaudio from 2 notify", window, 6).rc, 0u);
        drive->advance(200506ms + 95s);
        deliver();
        EXPECT_TRUE(received.empty());
        drive->advance(1ms);
        deliver();
        EXPECT_EQ(received, (std::vector<Notification>{{window, MCI_NOTIFY_SUCCESSFUL, 6}}));
    });
}

TEST_F(MciTest, AStopOrAReplacingPlayNotifiesANonZeroCode) {
    with_window([&](HWND window) {
        send_command("play CDaudio from 1 to 2 notify", window, 1);
        drive->advance(10s);
        EXPECT_EQ(send_command("stop CDaudio wait").rc, 0u);
        deliver();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].user, 1);
        EXPECT_NE(received[0].code, MCI_NOTIFY_SUCCESSFUL);
        EXPECT_EQ(drive->mode(), SimDrive::Mode::Stopped);

        // A second play replaces the first, which notifies at once; the second runs out.
        received.clear();
        send_command("play CDaudio from 1 to 2 notify", window, 2);
        drive->advance(10s);
        send_command("play CDaudio from 3 notify", window, 3);
        deliver();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].user, 2);
        EXPECT_NE(received[0].code, MCI_NOTIFY_SUCCESSFUL);
        drive->advance(95s);
        deliver();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[1], (Notification{window, MCI_NOTIFY_SUCCESSFUL, 3}));

        // A play without notification replaces one too, and ends without a word.
        received.clear();
        send_command("play CDaudio from 1 to 2 notify", window, 4);
        send_command("play CDaudio from 2 to 3 wait", window, 5);
        drive->advance(1h);
        deliver();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].user, 4);
        EXPECT_NE(received[0].code, MCI_NOTIFY_SUCCESSFUL);

        // Stopping while paused ends the play as well; a second stop finds nothing to end.
        received.clear();
        send_command("play CDaudio from 1 to 2 notify", window, 7);
        send_command("pause CDaudio wait");
        send_command("stop CDaudio wait");
        send_command("stop CDaudio wait");
        deliver();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].user, 7);
        EXPECT_NE(received[0].code, MCI_NOTIFY_SUCCESSFUL);
    });
}

TEST_F(MciTest, PauseHoldsThePositionAndResumeGoesOnToTheSameEnd) {
    with_window([&](HWND window) {
        send_command("play CDaudio from 1 to 2 notify", window, 1); // 180 s
        drive->advance(60s);
        EXPECT_EQ(send_command("pause CDaudio wait").rc, 0u);
        const std::int32_t held = drive->position();
        EXPECT_EQ(held, 150 + 60 * 75);
        drive->advance(30min);
        deliver();
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(drive->position(), held);
        EXPECT_EQ(drive->mode(), SimDrive::Mode::Paused);

        EXPECT_EQ(send_command("resume CDaudio wait").rc, 0u);
        EXPECT_EQ(send_command("resume CDaudio wait").rc, 0u); // resuming a play is harmless
        drive->advance(119999ms);
        deliver();
        EXPECT_TRUE(received.empty());
        drive->advance(1ms);
        deliver();
        EXPECT_EQ(received, (std::vector<Notification>{{window, MCI_NOTIFY_SUCCESSFUL, 1}}));
        EXPECT_EQ(drive->position(), TRACK2);
    });
}

// The position of the sound heard, in either time format: track and time into it in tmsf,
// milliseconds from the start of track 1 otherwise; the start of track 1 with nothing heard.
TEST_F(MciTest, ThePositionIsWhereTheSoundIsInTheTimeFormat) {
    EXPECT_EQ(send_command("status CDaudio position wait").answer, "01:00:00:00");
    send_command("play CDaudio from 2 notify");
    drive->advance(61s + 40ms); // three frames
    EXPECT_EQ(send_command("status CDaudio position wait").answer, "02:01:01:03");
    send_command("pause CDaudio wait");
    drive->advance(5s);
    EXPECT_EQ(send_command("status CDaudio position wait").answer, "02:01:01:03");
    send_command("set CDaudio time format milliseconds wait");
    EXPECT_EQ(send_command("status CDaudio position wait").answer,
              std::to_string((TRACK2 - 150 + 61 * 75 + 3) * 1000 / 75));
    send_command("stop CDaudio wait");
    EXPECT_EQ(send_command("status CDaudio position wait").answer, "0");
    drive->remove_disc();
    EXPECT_EQ(send_command("status CDaudio position wait").rc, MCIERR_DEVICE_NOT_READY);
}

// A seek moves the play in progress within its own range, keeps it paused when it was, and
// the play's end is still notified once, as the end of the play that was moved.
TEST_F(MciTest, ASeekMovesThePlayInProgressAndItsEndIsStillNotified) {
    with_window([&](HWND window) {
        EXPECT_EQ(send_command("seek CDaudio to 1 wait").rc, MCIERR_NO_PLAY);
        send_command("play CDaudio from 2 to 3 notify", window, 9);
        drive->advance(10s);
        send_command("set CDaudio time format milliseconds wait");
        const std::int64_t track2_ms = 180'000; // track 1 is 180 s
        struct Case {
            std::int64_t ms;
            ULONG rc;
        };
        for (const Case c :
             {Case{track2_ms + 150'000, 0}, Case{track2_ms - 1000, MCIERR_OUTOFRANGE},
              Case{track2_ms + 201'000, MCIERR_OUTOFRANGE}, Case{track2_ms, 0},
              Case{track2_ms + 190'000, 0}}) {
            SCOPED_TRACE(c.ms);
            EXPECT_EQ(
                send_command(("seek CDaudio to " + std::to_string(c.ms) + " wait").c_str()).rc,
                c.rc);
        }
        EXPECT_EQ(drive->position(), TRACK2 + 190 * 75);
        send_command("set CDaudio time format tmsf wait");
        send_command("pause CDaudio wait");
        EXPECT_EQ(send_command("seek CDaudio to 2 wait").rc,
                  0u); // a bare number: the track's start
        EXPECT_EQ(drive->mode(), SimDrive::Mode::Paused);
        EXPECT_EQ(drive->position(), TRACK2);
        send_command("resume CDaudio wait");
        deliver();
        EXPECT_TRUE(received.empty()); // the moved play goes on: nothing superseded
        drive->advance(200506ms);
        deliver();
        EXPECT_TRUE(received.empty());
        drive->advance(1ms);
        deliver();
        EXPECT_EQ(received, (std::vector<Notification>{{window, MCI_NOTIFY_SUCCESSFUL, 9}}));
        // Played out, or stopped: nothing left to move.
        EXPECT_EQ(send_command("seek CDaudio to 2 wait").rc, MCIERR_NO_PLAY);
        send_command("play CDaudio from 1 to 2 notify", window, 10);
        send_command("stop CDaudio wait");
        EXPECT_EQ(send_command("seek CDaudio to 1 wait").rc, MCIERR_NO_PLAY);
    });
}

// A drive that records the plays it is told come next.
class CueRecordingDrive : public SimDrive {
  public:
    using SimDrive::SimDrive;
    void cue(std::int32_t from, std::int32_t to) override { cues.emplace_back(from, to); }
    std::vector<std::pair<std::int32_t, std::int32_t>> cues;
};

// A cue names the next play to the drive in the frames its play would have, and changes
// nothing else: the play in progress goes on and is notified at its end; a seek of that play
// names the same next play again, for the moved play ends where it did.
TEST_F(MciTest, ACueNamesTheNextPlayToTheDriveAndASeekNamesItAgain) {
    auto recording = std::make_shared<CueRecordingDrive>(DISC);
    mci_use_drive(recording);
    with_window([&](HWND window) {
        send_command("play CDaudio from 1 to 2 notify", window, 3);
        const std::int32_t leadout = TRACK3 + 95 * 75;
        const struct {
            const char* command;
            ULONG rc;
        } cases[] = {
            {"cue CDaudio from 3 wait", 0},
            {"cue CDaudio from 4 wait", MCIERR_OUTOFRANGE},
            {"cue CDaudio from 3 to 2 wait", MCIERR_OUTOFRANGE},
            {"cue CDaudio from 2 to 3 wait", 0},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(send_command(c.command).rc, c.rc) << c.command;
        }
        using Cue = std::pair<std::int32_t, std::int32_t>;
        EXPECT_EQ(recording->cues, (std::vector<Cue>{{TRACK3, leadout}, {TRACK2, TRACK3}}));
        EXPECT_EQ(send_command("seek CDaudio to 1 wait").rc, 0u);
        EXPECT_EQ(recording->cues.back(), (Cue{TRACK2, TRACK3}));
        EXPECT_EQ(recording->cues.size(), 3u);
        deliver();
        EXPECT_TRUE(received.empty());
        recording->advance(180s);
        deliver();
        EXPECT_EQ(received, (std::vector<Notification>{{window, MCI_NOTIFY_SUCCESSFUL, 3}}));
    });
    recording->insert_disc({});
    EXPECT_EQ(send_command("cue CDaudio from 1 wait").rc, MCIERR_DEVICE_NOT_READY);
    EXPECT_EQ(recording->cues.size(), 3u);
}

// The volume: thousandths of full, 1000 until set, refused outside 0 to 1000; the drive is
// told, and so is a drive put behind the device later, until the device is reset.
TEST_F(MciTest, TheVolumeIsSetForTheSessionAndGivenToEveryDrive) {
    EXPECT_EQ(send_command("status CDaudio volume wait").answer, "1000");
    EXPECT_EQ(drive->volume(), std::nullopt); // the sound server's own choice
    struct Case {
        const char* command;
        ULONG rc;
        const char* after;
    };
    for (const Case c : {Case{"setaudio CDaudio volume to 500 wait", 0, "500"},
                         Case{"setaudio CDaudio volume to 1001 wait", MCIERR_OUTOFRANGE, "500"},
                         Case{"setaudio CDaudio volume to -1 wait", MCIERR_OUTOFRANGE, "500"},
                         Case{"setaudio cdaudio VOLUME to 0 wait", 0, "0"},
                         Case{"setaudio CDaudio volume to 1000", 0, "1000"},
                         Case{"setaudio CDaudio volume to 7", 0, "7"},
                         Case{"setaudio CDaudio volume wait", MCIERR_UNRECOGNIZED_COMMAND, "7"}}) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(send_command(c.command).rc, c.rc);
        EXPECT_EQ(send_command("status CDaudio volume wait").answer, c.after);
    }
    EXPECT_EQ(drive->volume(), 7);
    drive->remove_disc(); // the volume is the sound's, with or without a disc
    EXPECT_EQ(send_command("setaudio CDaudio volume to 300 wait").rc, 0u);
    EXPECT_EQ(drive->volume(), 300);

    const std::shared_ptr<SimDrive> next = mci_use_simulated_drive(DISC);
    EXPECT_EQ(next->volume(), 300);
    EXPECT_EQ(send_command("status CDaudio volume wait").answer, "300");
    mci_reset();
    EXPECT_EQ(send_command("status CDaudio volume wait").answer, "1000");
}

TEST_F(MciTest, ADiscTakenAwayMidPlayEndsItWithANonZeroCode) {
    const std::function<void()> take_away[] = {
        [&] { drive->remove_disc(); },
        [&] { drive->open_door(); },
        [&] { send_command("set CDaudio door open"); },
        [&] {
            drive->insert_disc({60, 60});
        },
        [&] { drive->set_ready(false); },
        [&] { send_command("close CDaudio wait"); },
    };
    for (std::size_t i = 0; i < std::size(take_away); ++i) {
        drive->insert_disc(DISC);
        received.clear();
        with_window([&](HWND window) {
            send_command("play CDaudio from 1 to 3 notify", window, 9);
            drive->advance(5s);
            take_away[i]();
            drive->advance(1h);
            deliver();
            ASSERT_EQ(received.size(), 1u) << "case " << i;
            EXPECT_EQ(received[0].user, 9);
            EXPECT_NE(received[0].code, MCI_NOTIFY_SUCCESSFUL) << "case " << i;
            EXPECT_EQ(drive->mode(), SimDrive::Mode::Stopped) << "case " << i;
        });
    }
}

// A play that fails once started notifies an error, and the device says why in words that
// tell a person what to do, until the next play; a play ended by a person or by the disc
// going away has no reason to give.
TEST_F(MciTest, APlayThatFailsSaysWhyUntilTheNextPlay) {
    const struct {
        const char* how;
        std::function<void()> end;
        USHORT code;
        std::string reason; // the start of the answer; empty: the answer is empty
    } cases[] = {
        {"no sound", [&] { drive->lose_sound(); }, MCI_NOTIFY_ERROR, "No sound server answers"},
        {"unreadable", [&] { drive->set_ready(false); }, MCI_NOTIFY_ERROR,
         "The disc could not be read"},
        {"taken out", [&] { drive->remove_disc(); }, MCI_NOTIFY_ABORTED, ""},
        {"stopped", [&] { send_command("stop CDaudio wait"); }, MCI_NOTIFY_ABORTED, ""},
    };
    EXPECT_EQ(send_command("status CDaudio error wait").answer, "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        with_window([&](HWND window) {
            ASSERT_EQ(send_command("play CDaudio from 1 to 2 notify", window, 4).rc, 0u);
            drive->advance(2s);
            c.end();
            deliver();
            EXPECT_EQ(received, (std::vector<Notification>{{window, c.code, 4}}));
            const Reply why = send_command("status CDaudio error wait");
            EXPECT_EQ(why.rc, 0u);
            EXPECT_TRUE(c.reason.empty() ? why.answer.empty() : why.answer.starts_with(c.reason))
                << why.answer;
            // The next play is a new attempt: nothing has gone wrong with it yet.
            drive->insert_disc(DISC);
            ASSERT_EQ(send_command("play CDaudio from 2 notify").rc, 0u);
            EXPECT_EQ(send_command("status CDaudio error wait").answer, "");
            send_command("stop CDaudio wait");
            received.clear();
        });
    }
}

TEST_F(MciTest, APlayOutsideTheDiscFailsAndTheRunningOneGoesOn) {
    with_window([&](HWND window) {
        send_command("play CDaudio from 3 notify", window, 1);
        for (const char* bad :
             {"play CDaudio from 0 to 1 notify", "play CDaudio from 4 notify",
              "play CDaudio from 3 to 4 notify", "play CDaudio from 2 to 2 notify",
              "play CDaudio from 3 to 1 notify", "play CDaudio from -1 notify"}) {
            EXPECT_EQ(send_command(bad, window, 2).rc, MCIERR_OUTOFRANGE) << bad;
        }
        drive->fail_commands(true);
        EXPECT_NE(send_command("play CDaudio from 1 notify", window, 3).rc, 0u);
        drive->fail_commands(false);
        drive->advance(95s);
        deliver();
        EXPECT_EQ(received, (std::vector<Notification>{{window, MCI_NOTIFY_SUCCESSFUL, 1}}));
    });
}

TEST_F(MciTest, MillisecondsFormatChangesPositionsAndLengthUntilTmsfIsSetAgain) {
    EXPECT_EQ(send_command("set CDaudio time format milliseconds wait").rc, 0u);
    EXPECT_EQ(send_command("status CDaudio length wait").answer, "475506");
    EXPECT_EQ(send_command("play CDaudio from 180000 to 190000").rc, 0u);
    EXPECT_EQ(drive->position(), TRACK2);
    EXPECT_EQ(drive->play_end(), TRACK2 + 750);
    EXPECT_EQ(send_command("play CDaudio from 475507").rc, MCIERR_OUTOFRANGE);
    EXPECT_EQ(send_command("set CDaudio time format tmsf wait").rc, 0u);
    EXPECT_EQ(send_command("status CDaudio length wait").answer, "07:55:38");
    EXPECT_EQ(send_command("play CDaudio from 3").rc, 0u);
    EXPECT_EQ(drive->position(), TRACK3);
}

TEST_F(MciTest, TheDriveLogsEveryCommandAndCanBeMadeToRefuseThem) {
    send_command("open CDaudio shareable wait");
    send_command("status CDaudio ready"); // all caps or not, each string as sent
    send_command("status foo ready");     // not addressed to the drive
    send_command("dance CDaudio");
    EXPECT_EQ(drive->command_log(),
              (std::vector<std::string>{"open CDaudio shareable wait", "status CDaudio ready",
                                        "dance CDaudio"}));
    drive->clear_log();
    drive->fail_commands(true);
    for (const char* command : {"open CDaudio shareable wait", "status cdaudio ready",
                                "status CDaudio number of tracks wait", "stop CDaudio wait",
                                "set CDaudio time format milliseconds wait"}) {
        const Reply reply = send_command(command);
        EXPECT_NE(reply.rc, 0u) << command;
        EXPECT_EQ(reply.answer, "") << command;
    }
    EXPECT_EQ(drive->command_log().size(), 5u);
    drive->fail_commands(false);
    EXPECT_EQ(send_command("status CDaudio length wait").answer, "07:55:38"); // format untouched
}

// --- The drive chosen from SPINDLE_CDAUDIO, in real time ------------------------------------

// The simulated drive's clock counts whole milliseconds: a play that starts late in one
// millisecond may end early in another.
constexpr std::chrono::milliseconds CLOCK_GRAIN{1};

class EnvironmentTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        received.clear();
        disc_ = dir() / "disc.txt";
        mci_install_drive_choice(cdio_drive_choice); // the program's own choice of drive
    }
    void TearDown() override {
        choice_.reset();
        mci_install_drive_choice(cdio_drive_choice);
        mci_reset();
        deliver();
        received.clear();
        TempDirTest::TearDown();
    }
    // Puts `value` behind SPINDLE_CDAUDIO (unsets it for null) until the test ends.
    void choose(const char* value) {
        choice_.reset();
        choice_.emplace("SPINDLE_CDAUDIO", value);
        mci_reset();
    }
    void write_disc(const std::string& text) { write_file(disc_, text); }

    fs::path disc_;
    std::optional<ScopedEnvironment> choice_;
};

TEST_F(EnvironmentTest, TheSimulatedDriveReadsItsFileAtEachStatusQuery) {
    write_disc("180 200.5 95\n");
    choose(("sim:" + disc_.string()).c_str());
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "3");
    EXPECT_EQ(send_command("status CDaudio length wait").answer, "07:55:38");
    EXPECT_EQ(send_command("status cdaudio ready").answer, "TRUE");

    write_disc("60\t60\r\n");
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "2");
    EXPECT_EQ(send_command("status CDaudio length wait").answer, "02:00:00");

    for (const char* unplayable : {"", "   \n", "60 sixty", "0", "-60"}) {
        write_disc(unplayable);
        EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE") << '"' << unplayable << '"';
        EXPECT_NE(send_command("status CDaudio number of tracks wait").rc, 0u);
    }
    fs::remove(disc_);
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");

    // Opening the door takes the disc out of the file; writing one puts it back in.
    write_disc("100 100");
    EXPECT_EQ(send_command("status cdaudio ready").answer, "TRUE");
    EXPECT_EQ(send_command("set CDaudio door open").rc, 0u);
    EXPECT_EQ(read_file(disc_), "");
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
    write_disc("100 100");
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "2");
}

TEST_F(EnvironmentTest, InRealTimeAPlayNotifiesWhenItHasRunItsLength) {
    write_disc("0.3 0.2");
    choose(("sim:" + disc_.string()).c_str());
    with_window([&](HWND window) {
        ASSERT_EQ(send_command("status CDaudio number of tracks wait").answer, "2");
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(send_command("play CDaudio from 1 to 2 notify", window, 1).rc, 0u);
        EXPECT_TRUE(pm_process_events_until([] { return !received.empty(); }, 10000));
        EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms - CLOCK_GRAIN)
            << "notified before its end";
        EXPECT_EQ(received, (std::vector<Notification>{{window, MCI_NOTIFY_SUCCESSFUL, 1}}));

        // Rewriting the file mid-play swaps the disc, and the play is cut short.
        received.clear();
        write_disc("10 10");
        send_command("status CDaudio number of tracks wait");
        ASSERT_EQ(send_command("play CDaudio from 1 notify", window, 2).rc, 0u);
        write_disc("20 20 20");
        EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "3");
        EXPECT_TRUE(pm_process_events_until([] { return !received.empty(); }, 10000));
        ASSERT_EQ(received.size(), 1u);
        EXPECT_NE(received[0].code, MCI_NOTIFY_SUCCESSFUL);
    });
}

// A slow drive: the disc is not ready until it has been read in, and a play is heard (and
// ends) only after the head has found its start.
TEST_F(EnvironmentTest, TheSimulatedDriveCanTakeItsTimeToLoadAndToSeek) {
    write_disc("0.2 0.2\nLOAD 0.3\nSEEK 0.4\n");
    choose(("sim:" + disc_.string()).c_str());
    EXPECT_TRUE(cdaudio_drive().loading());
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
    ASSERT_TRUE(pm_process_events_until([] { return !cdaudio_drive().loading(); }, 10000));
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "2");
    with_window([&](HWND window) {
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(send_command("play CDaudio from 1 to 2 notify", window, 1).rc, 0u);
        EXPECT_TRUE(pm_process_events_until([] { return !received.empty(); }, 10000));
        EXPECT_GE(std::chrono::steady_clock::now() - asked, 600ms - CLOCK_GRAIN); // seek, track
        EXPECT_EQ(received, (std::vector<Notification>{{window, MCI_NOTIFY_SUCCESSFUL, 1}}));
    });
    // Lines that say nothing of the kind, or an unlikely time, are passed over.
    int seconds = 60;
    for (const char* odd : {"LOAD\n", "LOAD -1\n", "LOAD 1e9\n", "LOAD 1 2\n", "LOAD x\n"}) {
        write_disc(std::to_string(++seconds) + " 60\n" + odd); // another disc each time
        send_command("status cdaudio ready");
        EXPECT_FALSE(cdaudio_drive().loading()) << odd;
        EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "2") << odd;
    }
}

TEST_F(EnvironmentTest, OtherwiseTheDriveIsEmpty) {
    // A device path where no drive is, whatever drives the machine has.
    std::vector<const char*> values{"sim:", "/dev/spindle-no-drive", "disc.cue"};
    // Unset or empty means the machine's first drive: empty only where it has none.
    if (!first_drive_path()) {
        values.insert(values.end(), {nullptr, ""});
    }
    for (const char* value : values) {
        choose(value);
        EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE")
            << (value ? value : "unset");
        EXPECT_NE(send_command("status CDaudio number of tracks wait").rc, 0u);
        EXPECT_EQ(send_command("close CDaudio wait").rc, 0u);
    }
}

// The values the layer leaves to the program reach the choice it installed, as they are; the
// simulated drive never does. Where the choice finds no drive, or none is installed, the
// drive is empty.
TEST_F(EnvironmentTest, WhatTheLayerDoesNotKnowIsLeftToTheInstalledChoice) {
    static std::vector<std::string> asked;
    static bool findsDisc = true;
    asked.clear();
    mci_install_drive_choice([](const char* value) -> std::shared_ptr<CdDrive> {
        asked.emplace_back(value == nullptr ? "(unset)" : value);
        if (!findsDisc) {
            return nullptr;
        }
        return std::make_shared<SimDrive>(std::vector<double>{60, 60, 60});
    });
    write_disc("100 100");
    const std::string simulated = "sim:" + disc_.string();
    const struct {
        const char* value;
        const char* tracks; // the answer to "number of tracks"
        std::vector<std::string> asked;
    } cases[] = {
        {simulated.c_str(), "2", {}},    {"/dev/sr1", "3", {"/dev/sr1"}},
        {"disc.cue", "3", {"disc.cue"}}, {"sim:", "3", {"sim:"}},
        {nullptr, "3", {"(unset)"}},     {"", "3", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        asked.clear();
        choose(c.value);
        EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, c.tracks);
        EXPECT_EQ(asked, c.asked);
    }

    findsDisc = false;
    choose("disc.cue");
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
    findsDisc = true;
    mci_install_drive_choice(nullptr);
    choose("disc.cue");
    EXPECT_EQ(send_command("status cdaudio ready").answer, "FALSE");
    choose(simulated.c_str());
    EXPECT_EQ(send_command("status CDaudio number of tracks wait").answer, "2");
}

// --- The trace ----------------------------------------------------------------------------

TEST_F(MciTest, TheTraceShowsCommandsWithTheirAnswersAndTheCompletions) {
    const TempDir scratch;
    const TraceFile trace(scratch.path() / "trace.log");
    with_window([&](HWND window) {
        send_command("status CDaudio number of tracks wait");
        send_command("status CDaudio nonsense");
        send_command("play CDaudio from 3 notify", window, 0);
        drive->advance(95s);
        deliver();
        send_command("play CDaudio from 1 to 2 notify", window, 0);
        send_command("stop CDaudio wait");
        deliver();
    });
    EXPECT_EQ(trace.text(), "mci\tstatus CDaudio number of tracks wait\t3\n"
                            "mci\tstatus CDaudio nonsense\t\n"
                            "mci\tplay CDaudio from 3 notify\t\n"
                            "notify\t0\n"
                            "mci\tplay CDaudio from 1 to 2 notify\t\n"
                            "mci\tstop CDaudio wait\t\n"
                            "notify\t4\n");
}

} // namespace
