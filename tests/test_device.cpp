// The CD device commands and the disc identity, on the simulated drive.
#include "device/device.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/mci.h"
#include "platform/mci/sim/sim_drive.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "state/state.h"

#include "support.h"
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

using namespace support;

namespace {

// 12 tracks, 45 min 32 s 12 frames in all: 11 of 230 s and one of 202.16 s.
const std::vector<double> TWELVE = {230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 230, 202.16};

// 99 tracks of 999 min 59 s 74 frames in all: 98 of 45454 frames and one of 45507.
std::vector<double> longest_disc() {
    // Dividing by 75 turns frames into the seconds the drive takes. 98 x 45454 + 45507 = 4499999
    // frames, and (999 x 60 + 59) x 75 + 74 is the same number, so the total lands exactly on
    // 999:59:74.
    std::vector<double> tracks(98, 45454.0 / 75);
    tracks.push_back(45507.0 / 75);
    return tracks;
}

// A copy of the player's four global flags at one moment. The defaulted equality lets a test
// compare them in a single expectation.
struct Flags {
    bool playing, paused, delay;
    std::int8_t now_playing;
    bool operator==(const Flags&) const = default;
};

// Lets a failed expectation print the flags by name. now_playing is cast to int because a stream
// would write an int8_t as a character.
std::ostream& operator<<(std::ostream& out, const Flags& f) {
    return out << "{playing " << f.playing << ", paused " << f.paused << ", delay " << f.delay
               << ", now_playing " << int(f.now_playing) << "}";
}

// The values fill Flags by position, so their order must stay that of its fields.
Flags flags() {
    return {playing, paused, delay, now_playing};
}

// Writes the globals directly, so a case can start from a state without sending the drive a
// command that would land in its log.
void set_flags(const Flags& f) {
    playing = f.playing;
    paused = f.paused;
    delay = f.delay;
    now_playing = f.now_playing;
}

// A simulated drive that also notes the player's flags as each command reaches it.
class FlagWatchingDrive : public SimDrive {
  public:
    using SimDrive::SimDrive;
    // The flags are copied before the base class handles the command, so a refused command leaves
    // an entry too.
    bool accept_command(std::string_view command) override {
        seen.push_back(flags());
        return SimDrive::accept_command(command);
    }
    std::vector<Flags> seen;
};

std::vector<Notification> received;

// Runs `body` while a window that records MM_MCINOTIFY is open.
void with_window(const std::function<void(HWND)>& body) {
    with_notified_window(received, body);
}

// Gives each test a fresh twelve-track drive, cleared flags and a sleep that returns at once, so
// the two-second wait costs no real time.
class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_player_state();
        received.clear();
        mci_reset();
        drive = std::make_shared<FlagWatchingDrive>(TWELVE);
        mci_use_drive(drive);
        // Each sleep is noted with the number of commands the drive had seen by then.
        previousSleep_ = set_sleep_function([this](ULONG ms) {
            sleeps.push_back({ms, drive->command_log().size()});
        });
    }
    void TearDown() override {
        // The installed sleep function captures this fixture, so the earlier one has to be back
        // before the fixture is destroyed.
        set_sleep_function(previousSleep_);
        mci_reset();
        // Messages still in the queue are delivered before the list is cleared, so they cannot
        // turn up in the next test's received.
        support::deliver_posted();
        received.clear();
        reset_player_state();
    }

    // Shared with the MCI layer, so the test can read the log and move the clock of the very drive
    // that the commands reach.
    std::shared_ptr<FlagWatchingDrive> drive;
    std::vector<std::pair<ULONG, std::size_t>> sleeps;
    SleepFunction previousSleep_;
};

TEST_F(DeviceTest, PlayWaitsTwoSecondsFirstOnlyWhenDelayIsSet) {
    delay = true;
    cd_play(3, 4, NULLHANDLE);
    EXPECT_FALSE(delay);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0], (std::pair<ULONG, std::size_t>{2000, 0})); // before the command
    EXPECT_EQ(drive->command_log(), (std::vector<std::string>{"play CDaudio from 3 to 4 notify"}));

    cd_play(4, 5, NULLHANDLE); // delay is clear now: no wait
    EXPECT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(drive->command_log().back(), "play CDaudio from 4 to 5 notify");
}

TEST_F(DeviceTest, PlayNotifiesTheWindowGivenWithUserParameterZero) {
    with_window([&](HWND window) {
        cd_play(3, 4, window);
        EXPECT_TRUE(playing);
        EXPECT_FALSE(paused);
        EXPECT_EQ(drive->current_track(), 3);
        // The play from 3 to 4 covers track 3 alone, so 230 s brings it exactly to its end. The
        // notification is posted, so it reaches the window once the queue is delivered.
        drive->advance(230s);
        support::deliver_posted();
        EXPECT_EQ(received, (std::vector<Notification>{{window, MCI_NOTIFY_SUCCESSFUL, 0}}));
    });
}

TEST_F(DeviceTest, FlagsChangeInTheirPlaceAroundTheCommandEvenWhenItFails) {
    const struct {
        const char* name;
        std::function<void()> operation;
        const char* command;
        // Play changes the flags after its command, so atCommand equals before. The other three
        // change them first, so atCommand equals after. Stop alone zeroes now_playing, and delay
        // stays as it was in all four.
        Flags before, atCommand, after;
    } cases[] = {
        {"play",
         [] { cd_play(2, 3, NULLHANDLE); },
         "play CDaudio from 2 to 3 notify",
         {false, true, false, 5},
         {false, true, false, 5},
         {true, false, false, 5}},
        {"stop",
         [] { cd_stop(); },
         "stop CDaudio wait",
         {true, true, true, 7},
         {false, false, true, 0},
         {false, false, true, 0}},
        {"pause",
         [] { cd_pause(); },
         "pause CDaudio wait",
         {true, false, false, 7},
         {false, true, false, 7},
         {false, true, false, 7}},
        {"resume",
         [] { cd_resume(); },
         "resume CDaudio wait",
         {false, true, false, 7},
         {true, false, false, 7},
         {true, false, false, 7}},
    };
    // Both rounds use the same expected flags: a refusal neither holds back a change nor undoes
    // one.
    for (bool fail : {false, true}) {
        for (const auto& c : cases) {
            drive->fail_commands(fail);
            drive->clear_log();
            drive->seen.clear();
            set_flags(c.before);
            c.operation();
            const std::string what = std::string(c.name) + (fail ? " (refused)" : "");
            EXPECT_EQ(drive->command_log(), (std::vector<std::string>{c.command})) << what;
            ASSERT_EQ(drive->seen.size(), 1u) << what;
            EXPECT_EQ(drive->seen[0], c.atCommand) << what;
            EXPECT_EQ(flags(), c.after) << what;
        }
    }
}

// The count and the length are joined with nothing between them: 12 tracks and 45:32:12 give
// 1245:32:12. In the second case 475.5 s is 7 min 55 s and 37.5 frames, which comes out as 38. An
// empty disc adds neither part, leaving the newline.
TEST_F(DeviceTest, IdentityIsTheCountAnswerTheLengthAnswerAndOneNewline) {
    const struct {
        std::vector<double> tracks;
        std::int32_t count;
        const char* identity;
    } cases[] = {
        {TWELVE, 12, "1245:32:12\n"},
        {{180, 200.5, 95}, 3, "307:55:38\n"},
        // The longest identity the drive can give: 99 tracks, 999:59:74.
        {longest_disc(), 99, "99999:59:74\n"},
        {{}, 0, "\n"},
    };
    for (const auto& c : cases) {
        drive->insert_disc(c.tracks);
        for (int call = 0; call < 2; ++call) { // the same disc twice gives the same answer
            drive->clear_log();
            char identity[IDENTITY_SIZE];
            // The filler leaves no zero byte in the buffer, so the string comparison depends on
            // cd_string writing its own terminator.
            std::memset(identity, 'z', sizeof identity);
            EXPECT_EQ(cd_string(identity), c.count) << c.identity;
            EXPECT_STREQ(identity, c.identity);
            EXPECT_EQ(drive->command_log(),
                      (std::vector<std::string>{"set CDaudio time format tmsf wait",
                                                "status CDaudio number of tracks wait",
                                                "status CDaudio length wait"}));
        }
    }
}

// The identity holds the track count and total length, not the single lengths. Two tracks
// totalling 300 s match in whatever way they are split; one second more, or a third track within
// the same 300 s, makes a difference.
TEST_F(DeviceTest, EqualDiscsHaveEqualIdentities) {
    const auto identity_of = [&](std::vector<double> tracks) {
        drive->insert_disc(std::move(tracks));
        char identity[IDENTITY_SIZE];
        cd_string(identity);
        return std::string(identity);
    };
    EXPECT_EQ(identity_of({100, 200}), identity_of({200, 100}));
    EXPECT_EQ(identity_of({100, 200}), identity_of({150, 150}));
    EXPECT_NE(identity_of({100, 200}), identity_of({100, 201}));
    EXPECT_NE(identity_of({100, 200}), identity_of({100, 100, 100}));
}

TEST_F(DeviceTest, RefusedQueriesGiveCountZeroAndTheNewlineAlone) {
    drive->fail_commands(true);
    char identity[IDENTITY_SIZE];
    std::memset(identity, 'z', sizeof identity);
    EXPECT_EQ(cd_string(identity), 0);
    EXPECT_STREQ(identity, "\n");
}

TEST_F(DeviceTest, IdentityLeavesTheTimeFormatAtTmsf) {
    // Starts from another format, so the test fails if cd_string relies on tmsf being set already.
    // No answer is wanted, hence the null buffer of size 0.
    mciSendString("set CDaudio time format milliseconds wait", nullptr, 0, NULLHANDLE, 0);
    char identity[IDENTITY_SIZE];
    EXPECT_EQ(cd_string(identity), 12);
    EXPECT_STREQ(identity, "1245:32:12\n");
    char answer[ANSWER_SIZE];
    // Asked directly, without cd_string, to show that the format outlasts the call. The answer is
    // the length alone, without the track count in front.
    mciSendString("status CDaudio length wait", answer, sizeof answer, NULLHANDLE, 0);
    EXPECT_STREQ(answer, "45:32:12");
    cd_play(11, 12, NULLHANDLE); // a track number now, not a time
    EXPECT_EQ(drive->command_log().back(), "play CDaudio from 11 to 12 notify");
    EXPECT_EQ(drive->current_track(), 11);
}

} // namespace
