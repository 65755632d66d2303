// The player: main window, disc polling, play sequencing and the pop-up track menu, driven
// through the real dialog procedure on the simulated drive with a hand-driven clock.
#include "albumdb/albumdb.h"
#include "device/device.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/sim/sim_drive.h"
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "player/main_window.h"
#include "player/popup_menu.h"
#include "player/sequencing.h"
#include "player/startup.h"
#include "state/state.h"

#include "harness.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Lets posted messages (device completions, menu choices) reach the window.
void settle() {
    pm_process_pending();
}

struct Options {
    bool autoPlay = false;
    bool repeat = false;
    bool shuffle = false;
    bool autoeject = false;
};

class PlayerTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        drive_ = mci_use_simulated_drive({});
        set_message_box_handler([this](const MessageBoxCall& call) {
            messages_.push_back(call.caption + ": " + call.text);
            // Every message of the player: desktop-owned, OK, exclamation, moveable.
            EXPECT_EQ(call.owner, HWND_DESKTOP);
            EXPECT_EQ(call.style, MB_OK | MB_ICONEXCLAMATION | MB_MOVEABLE);
            return MBID_OK;
        });
        set_sleep_function([this](ULONG ms) { sleeps_.push_back(ms); });
        set_beep_recorder([this](ULONG hz, ULONG ms) { beeps_.emplace_back(hz, ms); });
        set_detached_starter(
            [this](const std::string& program, const std::vector<std::string>& arguments) {
                started_.push_back(program);
                started_.insert(started_.end(), arguments.begin(), arguments.end());
                return true;
            });
    }
    void write_options(const Options& o, const std::string& mixerPath = "Mixa.Exe") {
        std::ofstream("spindle.ini", std::ios::binary)
            << "30 30 " << o.autoPlay << ' ' << o.repeat << ' ' << o.shuffle << ' ' << o.autoeject
            << "\r\n"
            << mixerPath;
    }

    // The identity the drive gives for a disc, as the album file stores it.
    std::string identity_of(const std::vector<double>& disc) {
        auto probe = mci_use_simulated_drive(disc);
        char identity[IDENTITY_SIZE];
        cd_string(identity);
        drive_ = mci_use_simulated_drive({});
        return identity;
    }

    // A record as the player writes it.
    static std::string record(const std::string& identity, const std::vector<std::string>& titles,
                              const std::vector<int>& order, char mark = '#') {
        std::string r = "\n";
        r += mark;
        r += identity + "Artist\nAlbum\n" + std::to_string(titles.size()) + "\n";
        for (const std::string& t : titles) {
            r += t + "\n";
        }
        for (int entry : order) {
            r += std::to_string(entry) + " ";
        }
        return r;
    }

    // Runs the whole program; `scenario` drives the main window, then the player exits.
    void run(const std::function<void(HWND)>& scenario) {
        EXPECT_EQ(ProgramTest::run(scenario), 0);
    }

    // The disc file of a simulated drive on the real clock, as SPINDLE_CDAUDIO=sim:FILE gives.
    void write_disc(const std::string& text) { write_file(dir() / "disc.txt", text); }
    void use_disc_file() {
        drive_ = SimDrive::real_time(dir() / "disc.txt");
        mci_use_drive(drive_);
    }
    void command(USHORT id) {
        send_command(main_, id);
        settle();
    }
    // Plays for `elapsed` of the drive's time, in steps, letting completions through.
    void play_for(std::chrono::milliseconds elapsed) {
        for (auto step = 500ms; elapsed > 0ms; elapsed -= step) {
            drive_->advance(std::min(step, elapsed));
            settle();
        }
    }
    // A right click on the window, then a click on the menu item `id`.
    void choose_from_menu(USHORT id) {
        WinSendMsg(main_, WM_BUTTON2DOWN, MPFROM2SHORT(5, 5), 0);
        pm_choose_menu_item(hmenu, id);
        settle();
    }
    // The play commands the drive received since the last call.
    std::vector<std::string> plays() {
        std::vector<std::string> result;
        for (const std::string& c : drive_->command_log()) {
            if (c.rfind("play ", 0) == 0) {
                result.push_back(c);
            }
        }
        drive_->clear_log();
        return result;
    }
    bool sent(const std::string& command) {
        const auto& log = drive_->command_log();
        return std::find(log.begin(), log.end(), command) != log.end();
    }
    static std::string play(int from, int to = 0) {
        return to == 0 ? "play CDaudio from " + std::to_string(from) + " notify"
                       : "play CDaudio from " + std::to_string(from) + " to " + std::to_string(to) +
                             " notify";
    }

    std::shared_ptr<SimDrive> drive_;
    std::vector<std::string> messages_;
    std::vector<ULONG> sleeps_;
    std::vector<std::pair<ULONG, ULONG>> beeps_;
    std::vector<std::string> started_;
};

const std::vector<double> TWELVE(12, 2.0);
const std::vector<double> THREE{2.0, 2.0, 2.0};

TEST_F(PlayerTest, TwelveTrackDiscPlaysThroughInOrderAndStops) {
    write_options({});
    drive_->insert_disc(TWELVE);
    run([&](HWND) {
        poll();
        EXPECT_TRUE(plays().empty()); // no auto-play
        command(CMD_PLAY);
        play_for(30s);
        std::vector<std::string> expected;
        for (int t = 1; t < 12; ++t) {
            expected.push_back(play(t, t + 1));
        }
        expected.push_back(play(12)); // the disc's last track plays to the end of the disc
        EXPECT_EQ(plays(), expected);
        EXPECT_FALSE(playing);
        EXPECT_EQ(listpos, 12); // resting on the end mark
        command(CMD_PLAY);      // plays nothing there
        EXPECT_TRUE(plays().empty());
        EXPECT_FALSE(drive_->door_open());
    });
    // Starting from the top never waits for the drive to settle.
    EXPECT_TRUE(sleeps_.empty());
}

TEST_F(PlayerTest, StoredOrderWithRepeatsAndTheDiscsLastTrackInside) {
    write_options({});
    const std::string id = identity_of({2, 2, 2, 2});
    write_file("spindle.dat", "\n" + record(id, {"One", "Two", "Three", "Four"}, {2, 4, 2, 1}));
    drive_->insert_disc({2, 2, 2, 2});
    run([&](HWND) {
        poll();
        command(CMD_PLAY);
        EXPECT_EQ(title(), "Two");
        play_for(2s);
        EXPECT_EQ(title(), "Four");
        play_for(10s);
        EXPECT_EQ(plays(), (std::vector<std::string>{play(2, 3), play(4), play(2, 3), play(1, 2)}));
    });
}

// After each play the device hears which track the end of that play will start (a cue), so
// that a drive can read it ahead: the next entry, the first again under repeat, nothing after
// the last entry that ends the list or opens the door.
TEST_F(PlayerTest, EachPlayIsFollowedByACueOfTheTrackItsEndWillPlay) {
    const auto cue = [](int from, int to = 0) {
        return to == 0 ? "cue CDaudio from " + std::to_string(from) + " wait"
                       : "cue CDaudio from " + std::to_string(from) + " to " + std::to_string(to) +
                             " wait";
    };
    const std::vector<std::string> once{play(2, 3), cue(4),    play(4),   cue(2, 3),
                                        play(2, 3), cue(1, 2), play(1, 2)};
    std::vector<std::string> repeated = once;
    repeated.insert(repeated.end(), {cue(2, 3), play(2, 3), cue(4)});
    const struct {
        Options options;
        std::vector<std::string> sent;
    } cases[] = {
        {{}, once},
        {{.repeat = true}, repeated},
        {{.repeat = true, .autoeject = true}, once},
    };
    const std::string id = identity_of({2, 2, 2, 2});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.repeat + c.options.autoeject);
        reset_player_state();
        write_options(c.options);
        write_file("spindle.dat", "\n" + record(id, {"One", "Two", "Three", "Four"}, {2, 4, 2, 1}));
        drive_ = mci_use_simulated_drive({2, 2, 2, 2});
        run([&](HWND) {
            poll();
            command(CMD_PLAY);
            play_for(9s);
            std::vector<std::string> sent;
            for (const std::string& command : drive_->command_log()) {
                if (command.starts_with("play ") || command.starts_with("cue ")) {
                    sent.push_back(command);
                }
            }
            EXPECT_EQ(sent, c.sent);
        });
    }
}

// The album file is indexed behind the window. A disc looked up before the index is built
// waits for it and finds its album; without a lookup, the index reaches the window through its
// queue and no lookup waits.
TEST_F(PlayerTest, ADiscLookedUpBeforeTheIndexIsBuiltFindsItsAlbum) {
    const std::string id = identity_of({2, 2, 2, 2});
    for (const bool looked_up_first : {true, false}) {
        SCOPED_TRACE(looked_up_first ? "looked up first" : "index handed over first");
        reset_player_state();
        write_options({});
        write_file("spindle.dat", "\n" + record(id, {"One", "Two", "Three", "Four"}, {2, 4, 2, 1}));
        drive_->insert_disc({2, 2, 2, 2});
        // The build is held until a lookup waits for it, or let go at once.
        auto gate = std::make_shared<std::promise<void>>();
        const std::shared_future<void> opened = gate->get_future().share();
        if (!looked_up_first) {
            gate->set_value();
        }
        bool waited = false;
        albumdb::before_index_build = [opened] { opened.wait(); };
        albumdb::before_index_wait = [gate, &waited] {
            waited = true;
            gate->set_value();
        };
        run([&](HWND) {
            if (!looked_up_first) {
                ASSERT_TRUE(pm_process_events_until([] { return total_records == 1; }, 20000));
            }
            poll();
            command(CMD_PLAY);
            EXPECT_EQ(title(), "Two");
        });
        EXPECT_EQ(waited, looked_up_first);
        if (!waited && looked_up_first) {
            gate->set_value(); // the build's thread ends
        }
        albumdb::before_index_build = nullptr;
        albumdb::before_index_wait = nullptr;
    }
}

TEST_F(PlayerTest, AutoPlayOnANewDiscAndAutoEjectAtTheEnd) {
    write_options({.autoPlay = true, .repeat = true, .autoeject = true});
    drive_->insert_disc(THREE);
    run([&](HWND) {
        poll();
        EXPECT_EQ(plays(), (std::vector<std::string>{play(1, 2)}));
        poll(); // the same disc: nothing happens
        EXPECT_TRUE(plays().empty());
        play_for(6s);
        EXPECT_TRUE(sent("set CDaudio door open"));
        EXPECT_EQ(plays(), (std::vector<std::string>{play(2, 3), play(3)}));
        EXPECT_TRUE(drive_->door_open()); // auto-eject wins over repeat
        poll();
        EXPECT_EQ(last_disc[0], '\0');
    });
}

TEST_F(PlayerTest, RepeatStartsAgainReshuffledEachTime) {
    write_options({.repeat = true, .shuffle = true});
    const std::vector<double> disc(20, 1.0);
    drive_->insert_disc(disc);
    run([&](HWND) {
        poll();
        command(CMD_PLAY);
        std::vector<std::vector<int>> orders;
        for (int round = 0; round < 4; ++round) {
            orders.emplace_back(playlist, playlist + 20);
            play_for(20s);
        }
        for (const auto& order : orders) {
            std::vector<int> sorted = order;
            std::sort(sorted.begin(), sorted.end());
            std::vector<int> all(20);
            std::iota(all.begin(), all.end(), 1);
            EXPECT_EQ(sorted, all); // every entry kept, each once
        }
        EXPECT_NE(orders[0], orders[1]);
        EXPECT_NE(orders[1], orders[2]);
        EXPECT_TRUE(playing);
    });
}

TEST_F(PlayerTest, PauseKeepsTheTitleAndResumeRestoresIt) {
    write_options({});
    const std::string id = identity_of(THREE);
    write_file("spindle.dat", "\n" + record(id, {"Alpha", "", "Gamma"}, {1, 2, 3}));
    drive_->insert_disc(THREE);
    run([&](HWND dlg) {
        poll();
        pm_press_key(dlg, 'p', KC_ALT);
        settle();
        EXPECT_EQ(title(), "Alpha");
        pm_press_key(dlg, 'P', KC_ALT);
        EXPECT_EQ(title(), "Paused...");
        EXPECT_TRUE(paused);
        EXPECT_STREQ(title_save, "Alpha");
        play_for(5s); // time passes while paused: the track does not end
        EXPECT_EQ(listpos, 0);
        pm_press_key(dlg, 'p', KC_ALT);
        EXPECT_EQ(title(), "Alpha");
        EXPECT_TRUE(playing);
        play_for(2s); // track 2 has no title: the window keeps the previous one
        EXPECT_EQ(listpos, 1);
        EXPECT_EQ(title(), "Alpha");
        pm_press_key(dlg, 'c', KC_ALT); // not a command
        EXPECT_TRUE(playing);
    });
}

TEST_F(PlayerTest, NextAndPreviousAtTheEndsDoNothing) {
    write_options({});
    drive_->insert_disc(THREE);
    run([&](HWND) {
        poll();
        command(CMD_PREVIOUS); // on entry 0
        EXPECT_TRUE(plays().empty());
        // Next right after a new disc was found waits for the drive to settle, once.
        command(CMD_NEXT);
        EXPECT_EQ(plays(), (std::vector<std::string>{play(2, 3)}));
        EXPECT_EQ(sleeps_, (std::vector<ULONG>{2000}));
        command(CMD_PREVIOUS); // back to entry 0: a start from the top
        command(CMD_NEXT);
        command(CMD_NEXT);
        EXPECT_EQ(plays(), (std::vector<std::string>{play(1, 2), play(2, 3), play(3)}));
        command(CMD_NEXT); // on the last entry
        EXPECT_TRUE(plays().empty());
        EXPECT_EQ(listpos, 2);
        command(CMD_PREVIOUS);
        EXPECT_EQ(plays(), (std::vector<std::string>{play(2, 3)}));
        EXPECT_EQ(sleeps_.size(), 1u);
    });
}

// A play that fails once started is not shown as playing: the player stops where it was and
// says why, once; neither the polls nor the list say it again. The next Play tries the same
// entry again, and would say so again.
TEST_F(PlayerTest, AFailedPlayStopsSaysWhyOnceAndPlayTriesAgain) {
    write_options({.autoPlay = true, .repeat = true});
    const std::string id = identity_of(THREE);
    write_file("spindle.dat", "\n" + record(id, {"Alpha", "Beta", "Gamma"}, {1, 2, 3}));
    drive_->insert_disc(THREE);
    const auto said = [&](std::size_t count, const std::string& reason) {
        ASSERT_EQ(messages_.size(), count);
        EXPECT_TRUE(messages_.back().starts_with("Unable to Process: " + reason))
            << messages_.back();
    };
    run([&](HWND) {
        poll(); // a new disc, played at once
        EXPECT_EQ(plays(), (std::vector<std::string>{play(1, 2)}));
        EXPECT_EQ(title(), "Alpha");
        drive_->lose_sound();
        settle();
        said(1, "No sound server answers");
        EXPECT_FALSE(playing);
        EXPECT_FALSE(paused);
        EXPECT_EQ(now_playing, 0);
        EXPECT_EQ(title(), "Spindle");
        poll();
        poll();
        play_for(10s);
        EXPECT_TRUE(plays().empty());
        EXPECT_EQ(messages_.size(), 1u);

        command(CMD_PLAY);
        EXPECT_EQ(plays(), (std::vector<std::string>{play(1, 2)}));
        EXPECT_TRUE(playing);
        EXPECT_EQ(title(), "Alpha");

        // Further down the list the position stays on the entry that failed.
        command(CMD_NEXT);
        EXPECT_EQ(plays(), (std::vector<std::string>{play(2, 3)}));
        drive_->set_ready(false);
        drive_->set_ready(true);
        settle();
        said(2, "The disc could not be read");
        EXPECT_FALSE(playing);
        EXPECT_EQ(listpos, 1);
        command(CMD_PLAY);
        EXPECT_EQ(title(), "Beta");
        play_for(2s);
        EXPECT_EQ(plays(), (std::vector<std::string>{play(2, 3), play(3)}));
        EXPECT_EQ(messages_.size(), 2u);
    });
}

TEST_F(PlayerTest, NextOnTheEndMarkOfAFullListReadsNoFurther) {
    write_options({});
    const std::vector<double> disc(99, 1.0);
    drive_->insert_disc(disc);
    run([&](HWND) {
        poll();
        for (int i = 0; i < MAX_SONGS; ++i) {
            playlist[i] = 1 + i % 99; // 100 entries, no end mark
        }
        listpos = 100;
        command(CMD_NEXT);
        command(CMD_PLAY);
        EXPECT_TRUE(plays().empty());
    });
}

TEST_F(PlayerTest, EmptyStoredOrderPlaysNothing) {
    write_options({});
    const std::string id = identity_of(THREE);
    write_file("spindle.dat", "\n" + record(id, {"", "", ""}, {0, 2, 3}));
    drive_->insert_disc(THREE);
    run([&](HWND) {
        poll();
        command(CMD_PLAY);
        EXPECT_TRUE(plays().empty());
        EXPECT_FALSE(playing);
    });
}

TEST_F(PlayerTest, DiscSwappedOrRemovedResetsWithoutAStop) {
    write_options({});
    drive_->insert_disc(THREE);
    run([&](HWND) {
        poll();
        command(CMD_PLAY);
        play_for(2s);
        EXPECT_EQ(listpos, 1);
        drive_->insert_disc({3.0, 4.0}); // another disc between two polls
        drive_->clear_log();
        poll();
        EXPECT_FALSE(playing);
        EXPECT_FALSE(paused);
        EXPECT_EQ(listpos, 0);
        EXPECT_TRUE(delay);
        EXPECT_EQ(title(), "Spindle");
        EXPECT_FALSE(sent("stop CDaudio wait"));
        command(CMD_PLAY);
        play_for(1s);
        drive_->remove_disc(); // emptied while playing
        drive_->clear_log();
        poll();
        EXPECT_FALSE(playing);
        EXPECT_EQ(last_disc[0], '\0');
        EXPECT_EQ(title(), "Spindle");
        EXPECT_FALSE(sent("stop CDaudio wait"));
        EXPECT_FALSE(sent("set CDaudio door open"));
    });
}

TEST_F(PlayerTest, StopStopsWhilePlayingAndOpensTheDoorOtherwise) {
    write_options({});
    drive_->insert_disc(THREE);
    run([&](HWND dlg) {
        poll();
        command(CMD_PLAY);
        play_for(2s);
        drive_->clear_log();
        pm_press_key(dlg, 's', KC_ALT);
        EXPECT_TRUE(sent("stop CDaudio wait"));
        EXPECT_FALSE(sent("set CDaudio door open"));
        EXPECT_EQ(listpos, 0);
        EXPECT_EQ(now_playing, 0);
        EXPECT_FALSE(drive_->door_open());
        command(CMD_STOP);
        EXPECT_TRUE(sent("set CDaudio door open"));
        EXPECT_TRUE(drive_->door_open());
    });
}

TEST_F(PlayerTest, NoDiscOrNotReadyMessages) {
    write_options({});
    run([&](HWND dlg) {
        poll();
        command(CMD_ALBUM);
        drive_->fail_commands(true);
        command(CMD_PLAY);
        drive_->fail_commands(false);
        pm_press_key(dlg, 'e', KC_ALT);
    });
    EXPECT_EQ(messages_,
              (std::vector<std::string>{"Unable to Process: There is no Audio CD in the drive.",
                                        "Unable to Process: CDAudio Device Not Ready",
                                        "Unable to Process: There is no Audio CD in the drive."}));
}

TEST_F(PlayerTest, AlbumCommandReloadsAndFillsAnEmptyOrder) {
    write_options({});
    const std::string id = identity_of(THREE);
    write_file("spindle.dat", "\n" + record(id, {"a", "b", "c"}, {0, 0, 0}));
    drive_->insert_disc(THREE);
    run([&](HWND) {
        poll();
        EXPECT_LT(playlist[0], 1);
        command(CMD_ALBUM);
        EXPECT_EQ(std::vector<int>(playlist, playlist + 4), (std::vector<int>{1, 2, 3, -1}));
    });
    EXPECT_TRUE(fs::exists("spindle.ini")); // written after the editor closed
}

TEST_F(PlayerTest, ExitCompactsWhenMoreThanTwentyFiveRecordsAreDeleted) {
    const std::string id = identity_of(THREE);
    for (int deletedCount : {25, 26}) {
        SCOPED_TRACE(deletedCount);
        std::string content = "\n";
        for (int i = 0; i < deletedCount; ++i) {
            content += record(id, {"x", "y", "z"}, {1, 2, 3}, '%');
        }
        content += record(id, {"live", "y", "z"}, {3, 2, 1});
        write_file("spindle.dat", content);
        reset_player_state();
        run([&](HWND dlg) { pm_press_key(dlg, 'x', KC_ALT); });
        const std::string after = read_file("spindle.dat");
        if (deletedCount == 25) {
            EXPECT_EQ(after, content);
        } else {
            EXPECT_EQ(after, record(id, {"live", "y", "z"}, {3, 2, 1}).substr(1));
        }
    }
}

TEST_F(PlayerTest, MinimisingHidesExitAndRestoringShowsIt) {
    run([&](HWND dlg) {
        const HWND exitButton = WinWindowFromID(dlg, CMD_EXIT);
        for (int cycle = 0; cycle < 2; ++cycle) {
            pm_set_minimized(dlg, true);
            EXPECT_FALSE(WinIsWindowVisible(exitButton));
            pm_set_minimized(dlg, false);
            EXPECT_TRUE(WinIsWindowVisible(exitButton));
        }
    });
}

TEST_F(PlayerTest, PopupMenuItems) {
    write_options({});
    const std::string id = identity_of({2, 2, 2, 2});
    write_file("spindle.dat", "\n" + record(id, {"One", "", "Three", "Four"}, {3, 1, 3, 0}));
    run([&](HWND) {
        // No disc: the separator and "Open Mixer" only.
        WinSendMsg(main_, WM_BUTTON2DOWN, MPFROM2SHORT(5, 5), 0);
        EXPECT_TRUE(pm_menu_is_open(hmenu));
        EXPECT_EQ(pm_menu_items(hmenu), "0:-\n190:Open Mixer");
        // A disc without a record: numbers only.
        drive_->insert_disc(THREE);
        poll();
        WinSendMsg(main_, WM_BUTTON2DOWN, MPFROM2SHORT(5, 5), 0);
        EXPECT_EQ(pm_menu_items(hmenu), "1:1: \n2:2: \n3:3: \n0:-\n190:Open Mixer");
        // A stored order shorter than the disc, a track listed twice and playing.
        drive_->insert_disc({2, 2, 2, 2});
        poll();
        command(CMD_PLAY);
        WinSendMsg(main_, WM_BUTTON2DOWN, MPFROM2SHORT(5, 5), 0);
        EXPECT_EQ(pm_menu_items(hmenu), "1:@3: Three\n2:1: One\n3:@3: Three");
        command(CMD_PLAY); // paused: the mark stays
        WinSendMsg(main_, WM_BUTTON2DOWN, MPFROM2SHORT(5, 5), 0);
        EXPECT_EQ(pm_menu_items(hmenu), "1:@3: Three\n2:1: One\n3:@3: Three");
        command(CMD_PLAY); // resumed
        command(CMD_STOP); // stopped: no mark
        WinSendMsg(main_, WM_BUTTON2DOWN, MPFROM2SHORT(5, 5), 0);
        EXPECT_EQ(pm_menu_items(hmenu), "1:3: Three\n2:1: One\n3:3: Three");
    });
}

// What the screen shows of the main window: its title as the window system has it, and the
// items of the pop-up menu now open.
QString shown_title(HWND window) {
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->property("pm_hwnd").toUInt() == window && widget->windowHandle() != nullptr) {
            return widget->windowHandle()->title();
        }
    }
    return {};
}

TEST_F(PlayerTest, AmpersandInASongTitleShowsAsWrittenAndIsNoKey) {
    write_options({});
    const std::string id = identity_of(THREE);
    write_file("spindle.dat",
               "\n" + record(id, {"Salt & Pepper", "Rock&Roll", "Tea [*] Cake"}, {1, 2, 3}));
    drive_->insert_disc(THREE);
    run([&](HWND) {
        poll();
        command(CMD_PLAY);
        EXPECT_EQ(title(), "Salt & Pepper");
        EXPECT_EQ(shown_title(main_), "Salt & Pepper");
        command(CMD_NEXT);
        command(CMD_NEXT);
        EXPECT_EQ(shown_title(main_), "Tea [*] Cake");
        command(CMD_PLAY); // paused, then resumed: the saved title comes back whole
        command(CMD_PLAY);
        EXPECT_EQ(title(), "Tea [*] Cake");
        plays();

        WinSendMsg(main_, WM_BUTTON2DOWN, MPFROM2SHORT(5, 5), 0);
        EXPECT_EQ(pm_menu_items(hmenu),
                  "1:1: Salt & Pepper\n2:2: Rock&Roll\n3:@3: Tea [*] Cake\n0:-\n190:Open Mixer");
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (const QAction* action : menu->actions()) {
            EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty())
                << action->text().toStdString();
        }
        // The letters after the "&"s, typed into the open menu, choose nothing.
        for (const auto& [key, text] : {std::pair{Qt::Key_R, "r"}, std::pair{Qt::Key_Space, " "}}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
            QApplication::sendEvent(menu, &press);
            settle();
        }
        EXPECT_TRUE(plays().empty());
        EXPECT_EQ(listpos, 2);
        EXPECT_TRUE(pm_menu_is_open(hmenu));
        menu->hide();
    });
}

TEST_F(PlayerTest, JumpWhilePlayingAndOpenMixer) {
    write_options({}, "/opt/my-mixer");
    drive_->insert_disc({2, 2, 2, 2});
    run([&](HWND) {
        poll();
        command(CMD_PLAY);
        plays();
        choose_from_menu(3);
        EXPECT_TRUE(sent("stop CDaudio wait"));
        EXPECT_EQ(plays(), (std::vector<std::string>{play(3, 4)}));
        EXPECT_EQ(listpos, 2);
        choose_from_menu(CMD_MIXER);
        EXPECT_TRUE(playing); // the mixer item is no transport command
    });
    EXPECT_EQ(started_, (std::vector<std::string>{"/opt/my-mixer"}));
}

TEST_F(PlayerTest, NinetyNineTrackDiscKeepsStopAndItsMixerItem) {
    write_options({});
    drive_->insert_disc(std::vector<double>(99, 1.0));
    run([&](HWND) {
        poll();
        command(CMD_PLAY);
        WinSendMsg(main_, WM_BUTTON2DOWN, MPFROM2SHORT(5, 5), 0);
        const std::string items = pm_menu_items(hmenu);
        EXPECT_NE(items.find("99:99: \n0:-\n190:Open Mixer"), std::string::npos);
        command(CMD_STOP);
        EXPECT_FALSE(playing); // 101 is still Stop
    });
    EXPECT_TRUE(started_.empty());
}

TEST_F(PlayerTest, MixerPathThatCannotFitIsRefused) {
    write_options({}, std::string(121, 'm'));
    run([&](HWND) { choose_from_menu(CMD_MIXER); });
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(messages_,
              (std::vector<std::string>{"Unable to Process: The mixer program \"" +
                                        std::string(121, 'm') + "\" cannot be started."}));
}

// The mixer command started for real: a program in a folder with a blank in its name that
// writes down the arguments it was given.
TEST_F(PlayerTest, MixerCommandRunsWithItsArgumentsOrSaysWhyNot) {
    set_detached_starter(nullptr);
    fs::create_directory("My Mixer");
    const fs::path program = dir() / "My Mixer" / "mixer";
    const fs::path argv = dir() / "My Mixer" / "argv";
    write_file(program,
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"${0%/*}/argv\"\n");
    fs::permissions(program, fs::perms::owner_all);
    write_file(dir() / "not-a-program", "text");
    write_options({}, "\"" + program.string() + "\" --tab=3 \"two words\" ;x");
    run([&](HWND) {
        choose_from_menu(CMD_MIXER);
        EXPECT_TRUE(pm_process_events_until([&] { return fs::exists(argv); }, 60000));
        EXPECT_TRUE(messages_.empty());

        const std::pair<std::string, std::string> failures[] = {
            {dir().string() + "/missing --tab=3", dir().string() + "/missing"},
            {"\"" + (dir() / "not-a-program").string() + "\" -x",
             (dir() / "not-a-program").string()},
            {"no-such-mixer-anywhere", "no-such-mixer-anywhere"},
        };
        for (const auto& [command, name] : failures) {
            SCOPED_TRACE(command);
            messages_.clear();
            std::strcpy(mixer, command.c_str());
            choose_from_menu(CMD_MIXER);
            EXPECT_EQ(messages_,
                      (std::vector<std::string>{"Unable to Process: The mixer program \"" + name +
                                                "\" cannot be started."}));
        }
        // The mixer of a first run that found no sound settings: what to install is named.
        messages_.clear();
        std::strcpy(mixer, DEFAULT_MIXER);
        choose_from_menu(CMD_MIXER);
        EXPECT_EQ(messages_, (std::vector<std::string>{
                                 "Unable to Process: The mixer program \"Mixa.Exe\" cannot be "
                                 "started. Install pavucontrol, then enter pavucontrol with the "
                                 "album editor's mixer button."}));
        messages_.clear();
        mixer[0] = '\0';
        choose_from_menu(CMD_MIXER);
        EXPECT_EQ(messages_, (std::vector<std::string>{
                                 "Unable to Process: No mixer program has been chosen."}));
    });
    EXPECT_EQ(read_file(argv), "--tab=3\ntwo words\n;x\n");
}

// The requests the device got since the last call, from the trace (each "mci" line's
// command), which starts afresh.
std::vector<std::string> device_requests(const TraceFile& trace) {
    std::vector<std::string> requests;
    std::istringstream lines(trace.text());
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("mci\t")) {
            requests.push_back(line.substr(4, line.find('\t', 4) - 4));
        }
    }
    fs::remove(trace.path());
    return requests;
}

// Every action asks the device for the disc (its number of tracks and its length) at most
// once and carries on with what it was told; a new disc's names for the lookup come in one
// request.
TEST_F(PlayerTest, EachActionAsksForTheDiscOnce) {
    const std::string TMSF = "set CDaudio time format tmsf wait";
    const std::string TRACKS = "status CDaudio number of tracks wait";
    const std::string LENGTH = "status CDaudio length wait";
    const std::string TEXT = "status CDaudio text wait";
    const TraceFile trace(dir() / "trace.txt");
    write_options({.autoPlay = true});
    drive_->insert_disc(THREE);
    run([&](HWND) {
        device_requests(trace); // the window's start
        poll();                 // a new disc, played at once
        EXPECT_EQ(device_requests(trace),
                  (std::vector<std::string>{// the poll: the disc, its texts, its names
                                            TMSF, TRACKS, LENGTH, TEXT, "identity CDaudio",
                                            // the Play that auto-play sends
                                            "status cdaudio ready", TMSF, TRACKS, LENGTH,
                                            "open CDaudio shareable wait", TMSF, TEXT,
                                            "play CDaudio from 1 to 2 notify",
                                            // the next entry, for a drive to read ahead
                                            "cue CDaudio from 2 to 3 wait"}));
        const std::pair<const char*, USHORT> actions[] = {
            {"pause", CMD_PLAY},        {"resume", CMD_PLAY}, {"next", CMD_NEXT},
            {"previous", CMD_PREVIOUS}, {"stop", CMD_STOP},   {"play from the top", CMD_PLAY},
        };
        for (const auto& [what, id] : actions) {
            command(id);
            const std::vector<std::string> sent = device_requests(trace);
            const auto asked = std::count(sent.begin(), sent.end(), TRACKS);
            EXPECT_EQ(asked, id == CMD_STOP ? 0 : 1) << what;
        }
        EXPECT_EQ(title(), "Spindle");
        EXPECT_TRUE(playing);
    });
}

// A drive that is spinning up whenever it is asked whether it is ready: each poll finds the
// new disc, and the Play that auto-play sends finds the drive not ready.
class SpinningUpDrive : public SimDrive {
  public:
    bool accept_command(std::string_view command) override {
        set_ready(command.rfind("status cdaudio ready", 0) != 0);
        return SimDrive::accept_command(command);
    }
};

TEST_F(PlayerTest, ADiscSwapStormRaisesOneBoxAtATime) {
    write_options({.autoPlay = true});
    auto drive = std::make_shared<SpinningUpDrive>();
    mci_use_drive(drive);
    drive_ = drive;
    double length = 2;
    const auto swap_and_poll = [&] {
        drive_->insert_disc({length += 1});
        poll();
    };
    int open = 0;
    int most = 0;
    set_message_box_handler([&](const MessageBoxCall& call) {
        messages_.push_back(call.caption + ": " + call.text);
        most = std::max(most, ++open);
        // The first box's modal loop keeps the window polling, disc after disc.
        for (int i = 0; open == 1 && i < 10; ++i) {
            swap_and_poll();
        }
        --open;
        return MBID_OK;
    });
    run([&](HWND) {
        swap_and_poll();
        EXPECT_EQ(messages_.size(), 1u);
        swap_and_poll(); // once the box is closed, the same fault says so again
    });
    EXPECT_EQ(most, 1);
    EXPECT_EQ(messages_,
              (std::vector<std::string>(2, "Unable to Process: CDAudio Device Not Ready")));
}

TEST_F(PlayerTest, JumpWithoutADiscSaysSo) {
    write_options({});
    run([&](HWND) {
        strcpy(songs[0], "left over");
        command(2);
    });
    EXPECT_EQ(messages_, (std::vector<std::string>{"Unable to Process: No Audio CD Found"}));
    EXPECT_EQ(songs[0][0], '\0');
}

// A long run on random discs: every shuffled list keeps all its entries, nothing grows.
TEST_F(PlayerTest, LongRunWithRepeatShuffleAndSwappedDiscs) {
    write_options({.autoPlay = true, .repeat = true, .shuffle = true});
    std::mt19937 random(7);
    std::uniform_int_distribution<int> trackCount(1, 40);
    auto random_disc = [&] { return std::vector<double>(trackCount(random), 1.0); };
    drive_->insert_disc(random_disc());
    run([&](HWND) {
        poll();
        int played = 0;
        while (played < 10000) {
            drive_->advance(1000ms);
            settle();
            ++played;
            if (played % 500 == 0) {
                drive_->insert_disc(random_disc());
                poll();
            }
            if (played % 97 == 0) {
                std::vector<int> sorted;
                for (int i = 0; i < MAX_SONGS && playlist[i] >= 1; ++i) {
                    sorted.push_back(playlist[i]);
                }
                std::sort(sorted.begin(), sorted.end());
                std::vector<int> all(tracks);
                std::iota(all.begin(), all.end(), 1);
                ASSERT_EQ(sorted, all);
                drive_->clear_log();
            }
        }
        EXPECT_TRUE(playing);
    });
}

// --- A slow drive --------------------------------------------------------------------------
// A disc takes seconds to be read in, the tray seconds to move: the window answers at once all
// the while, a disc swapped while another is being read in ends in the newer one, and leaving
// the player never waits for the tray.

bool await_loaded() {
    return pm_process_events_until([] { return !cdaudio_drive().loading(); }, 20000);
}

TEST_F(PlayerTest, TheWindowAnswersAtOnceWhileADiscIsReadIn) {
    write_options(Options{});
    write_disc("180 200\nLOAD 4\nSEEK 0.5\n");
    use_disc_file();
    run([&](HWND dlg) {
        // Each key is posted as the keyboard would and answered through the window; the
        // answer (Play on a drive that is not ready) is a message.
        int answered = 0;
        Clock::duration slowest{};
        while (cdaudio_drive().loading()) {
            poll();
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
            EXPECT_EQ(messages_.back(), "Unable to Process: CDAudio Device Not Ready");
            pm_process_events_until([] { return false; }, 100); // the window goes on meanwhile
        }
        EXPECT_GE(answered, 10) << "the load ended too soon to tell";
        // An answer that waited for the drive would take seconds (the load takes 4); a loaded
        // machine may be slow to deliver a key, so the bound is well above that.
        EXPECT_LT(slowest, 1s);
        std::printf("answers while loading: %d, slowest %.1f ms\n", answered,
                    std::chrono::duration<double, std::milli>(slowest).count());
        poll();
        EXPECT_EQ(tracks, 2);
        EXPECT_STREQ(last_disc, "206:20:00\n");
    });
}

TEST_F(PlayerTest, ADiscSwappedWhileAnotherIsReadInEndsInTheNewerOne) {
    write_disc("100 100\nLOAD 4\n");
    use_disc_file();
    run([&](HWND) {
        poll();
        EXPECT_EQ(tracks, 0);
        ASSERT_TRUE(cdaudio_drive().loading());
        write_disc("50 50 50\nLOAD 0.5\nTITLE Newer\n");
        poll(); // the newer disc is seen and read in, in place of the first
        EXPECT_EQ(tracks, 0);
        ASSERT_TRUE(await_loaded());
        poll();
        EXPECT_EQ(tracks, 3);
        EXPECT_STREQ(last_disc, "302:30:00\n");
        EXPECT_TRUE(cdaudio_drive().disc_text().has_value());
    });
}

} // namespace
