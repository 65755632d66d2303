// The album editor, driven through its real dialogs from the main window's album command:
// Album Information, play order editing, Edit Songs, the mixer path and the about box.
#include "albumdb/albumdb.h"
#include "device/device.h"
#include "editor/editor.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/sim/sim_drive.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "platform/pm/stored_text.h"
#include "player/main_window.h"
#include "player/startup.h"
#include "resources/ids.h"
#include "state/state.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace support;
using namespace std::chrono_literals;

namespace {

std::string text_of(HWND dlg, USHORT field) {
    char text[256];
    WinQueryDlgItemText(dlg, field, sizeof text, text);
    return text;
}

std::vector<int> working_order() {
    std::vector<int> order;
    for (int i = 0; i < MAX_SONGS && templist[i] >= 1; ++i) {
        order.push_back(templist[i]);
    }
    return order;
}

const std::vector<double> FOUR{2, 2, 2, 2};

class EditorTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        drive_ = mci_use_simulated_drive(FOUR);
        char identity[IDENTITY_SIZE];
        cd_string(identity);
        identity_ = identity;
        // Options: nothing automatic, so only the test starts playing.
        write_file("spindle.ini", "30 30 0 0 0 0\r\nMixa.Exe");
        record_message_boxes();
        set_beep_recorder([this](ULONG hz, ULONG ms) { beeps_.emplace_back(hz, ms); });
    }

    void write_album(const std::vector<std::string>& titles, const std::vector<int>& order) {
        std::string r =
            "\n\n#" + identity_ + "The Artist\nThe Album\n" + std::to_string(titles.size()) + "\n";
        for (const std::string& t : titles) {
            r += t + "\n";
        }
        for (int entry : order) {
            r += std::to_string(entry) + " ";
        }
        write_file("spindle.dat", r);
    }

    // Runs the program: the main window finds the disc and opens the editor, whose dialog
    // `album` drives; `after` runs in the main window once the editor has closed.
    void edit(const std::function<void(HWND)>& album,
              const std::function<void(HWND)>& after = nullptr) {
        const EditorRun run = run_editor(album, after);
        editorStillOpen_ = run.leftOpen;
        ASSERT_EQ(run.status, 0);
        ASSERT_TRUE(run.opened);
    }

    std::shared_ptr<SimDrive> drive_;
    std::string identity_;
    std::vector<std::pair<ULONG, ULONG>> beeps_;
    bool editorStillOpen_ = false;
};

TEST_F(EditorTest, NewDiscOpensEmptyWithTheNaturalOrder) {
    edit([&](HWND dlg) {
        EXPECT_EQ(text_of(dlg, id::ARTIST), "");
        EXPECT_EQ(text_of(dlg, id::ALBUM), "");
        EXPECT_TRUE(list_items(dlg, id::SONG_LIST).empty());
        // One (empty) line per entry of the working order.
        EXPECT_EQ(list_items(dlg, id::PLAY_ORDER), (std::vector<std::string>(4, "")));
        EXPECT_EQ(std::vector<int>(templist, templist + 5), (std::vector<int>{1, 2, 3, 4, -1}));
        EXPECT_TRUE(new_record);
        EXPECT_FALSE(save);
        // The editor is centred on the screen.
        SWP swp;
        WinQueryWindowPos(dlg, &swp);
        EXPECT_EQ(swp.x, screenx / 2 - swp.cx / 2);
        EXPECT_EQ(swp.y, screeny / 2 - swp.cy / 2);
    });
}

TEST_F(EditorTest, KnownDiscShowsTitlesUpToTheFirstUntitledTrack) {
    write_album({"One", "Two", "", "Four"}, {4, 3, 1, 0});
    edit([&](HWND dlg) {
        EXPECT_EQ(text_of(dlg, id::ARTIST), "The Artist");
        EXPECT_EQ(text_of(dlg, id::ALBUM), "The Album");
        EXPECT_EQ(list_items(dlg, id::SONG_LIST), (std::vector<std::string>{"One", "Two"}));
        EXPECT_EQ(list_items(dlg, id::PLAY_ORDER), (std::vector<std::string>{"Four", "", "One"}));
        EXPECT_EQ(working_order(), (std::vector<int>{4, 3, 1}));
        EXPECT_FALSE(save); // filling the fields is no edit
        EXPECT_EQ(current, 0);
        // Remove acts on the entry the user selected, untitled or not.
        select_items(dlg, id::PLAY_ORDER, {1});
        pm_click(dlg, id::REMOVE_FROM_ORDER);
        EXPECT_EQ(working_order(), (std::vector<int>{4, 1}));
    });
}

TEST_F(EditorTest, OkWithoutChangesWritesNothingButTakesTheOptions) {
    write_album({"One", "Two", "Three", "Four"}, {1, 2, 3, 4});
    const std::string before = read_file("spindle.dat");
    edit([&](HWND dlg) {
        pm_click(dlg, id::REPEAT);
        pm_click(dlg, id::AUTO_EJECT);
        EXPECT_FALSE(save); // options are not album edits
        pm_press_key(dlg, 'O', KC_ALT);
    });
    EXPECT_FALSE(editorStillOpen_);
    EXPECT_EQ(read_file("spindle.dat"), before);
    EXPECT_TRUE(repeat);
    EXPECT_TRUE(autoeject);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(read_file("spindle.ini").substr(0, 15), "30 30 0 1 0 1\r\n");
}

TEST_F(EditorTest, ExitDropsOptionChangesWithoutAsking) {
    edit([&](HWND dlg) {
        pm_click(dlg, id::SHUFFLE);
        pm_press_key(dlg, 'x', KC_ALT);
    });
    EXPECT_FALSE(editorStillOpen_);
    EXPECT_FALSE(shuffle);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(EditorTest, TypingMakesExitAskAndNoKeepsTheDialog) {
    answers_ = {MBID_NO, MBID_YES};
    edit([&](HWND dlg) {
        pm_type(dlg, id::ARTIST, "Someone");
        EXPECT_TRUE(save);
        pm_click(dlg, id::EXIT);
        EXPECT_TRUE(WinIsWindowVisible(dlg)); // "No": still editing
        EXPECT_EQ(text_of(dlg, id::ARTIST), "Someone");
        pm_click(dlg, id::EXIT);
    });
    EXPECT_FALSE(editorStillOpen_);
    EXPECT_EQ(boxes_,
              (std::vector<std::string>(2, "Verification Request: Exit And Lose Changes?")));
    EXPECT_EQ(boxStyles_, (std::vector<ULONG>(2, MB_YESNO | MB_ICONQUESTION | MB_MOVEABLE)));
    EXPECT_EQ(boxOwners_, (std::vector<HWND>(2, HWND_DESKTOP)));
    EXPECT_EQ(read_file("spindle.dat"), "\n");
}

TEST_F(EditorTest, KeysOfTheAlbumDialog) {
    edit([&](HWND dlg) {
        for (char c : {'a', 'd', 'e', 'A'}) {
            pm_press_key(dlg, c, KC_ALT);
        }
        pm_press_escape(dlg);
        EXPECT_TRUE(WinIsWindowVisible(dlg));
        EXPECT_TRUE(boxes_.empty()); // Alt+D is not Delete
        pm_press_key(dlg, 'o', KC_ALT);
        EXPECT_FALSE(WinIsWindowVisible(dlg));
    });
}

TEST_F(EditorTest, EditSongsLeftWithExitStillResetsTheOrder) {
    write_album({"One", "Two", "Three", "Four"}, {4, 3});
    edit([&](HWND dlg) {
        on_[dialog::EDIT_SONGS] = [](HWND songs) {
            EXPECT_EQ(list_items(songs, id::TITLE_LIST),
                      (std::vector<std::string>{"One", "Two", "Three", "Four"}));
            pm_click(songs, id::EXIT); // nothing changed here: no question
        };
        pm_click(dlg, id::EDIT_SONGS);
        EXPECT_TRUE(save);
        EXPECT_EQ(working_order(), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(list_items(dlg, id::PLAY_ORDER),
                  (std::vector<std::string>{"One", "Two", "Three", "Four"}));
        pm_click(dlg, id::EXIT);
    });
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Verification Request: Exit And Lose Changes?"}));
}

TEST_F(EditorTest, EditSongsAddDeleteAndOk) {
    edit([&](HWND dlg) {
        on_[dialog::EDIT_SONGS] = [](HWND songs) {
            for (const char* title : {"First", "Second", "Third"}) {
                pm_type(songs, id::TITLE_FIELD, title);
                pm_press_key(songs, 'a', KC_ALT);
            }
            EXPECT_EQ(text_of(songs, id::TITLE_FIELD), "");
            EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(songs, id::TITLE_LIST, LM_QUERYSELECTION,
                                                   MPFROMSHORT(LIT_FIRST), 0)),
                      2); // the added line is selected
            select_items(songs, id::TITLE_LIST, {1});
            pm_press_key(songs, 'D', KC_ALT);
            EXPECT_EQ(list_items(songs, id::TITLE_LIST),
                      (std::vector<std::string>{"First", "Third"}));
            pm_press_key(songs, 'o', KC_ALT);
        };
        pm_click(dlg, id::EDIT_SONGS);
        EXPECT_EQ(list_items(dlg, id::SONG_LIST), (std::vector<std::string>{"First", "Third"}));
        EXPECT_EQ(working_order(), (std::vector<int>{1, 2}));
        EXPECT_STREQ(tempsongs[1], "Third");
        EXPECT_EQ(tempsongs[2][0], '\0');
        // A second visit to Edit Songs for this new album starts with what was typed.
        on_[dialog::EDIT_SONGS] = [](HWND songs) {
            EXPECT_EQ(list_items(songs, id::TITLE_LIST),
                      (std::vector<std::string>{"First", "Third"}));
            pm_press_escape(songs); // Esc does nothing
            EXPECT_TRUE(WinIsWindowVisible(songs));
            pm_click(songs, id::OK);
        };
        pm_click(dlg, id::EDIT_SONGS);
        pm_click(dlg, id::EXIT);
    });
}

TEST_F(EditorTest, EditSongsTakesAtMostAHundredLines) {
    edit([&](HWND dlg) {
        on_[dialog::EDIT_SONGS] = [](HWND songs) {
            for (int i = 0; i < 105; ++i) {
                pm_type(songs, id::TITLE_FIELD, ("t" + std::to_string(i)).c_str());
                pm_click(songs, id::ADD_TITLE);
            }
            EXPECT_EQ(list_items(songs, id::TITLE_LIST).size(), 100u);
            pm_click(songs, id::OK);
        };
        pm_click(dlg, id::EDIT_SONGS);
        EXPECT_EQ(working_order().size(), 100u); // a full order: no end mark
        EXPECT_EQ(templist[99], 100);
        // Add on a full order adds nothing; Remove shortens it and ends it at slot 99.
        select_items(dlg, id::SONG_LIST, {0});
        pm_click(dlg, id::ADD_TO_ORDER);
        EXPECT_EQ(working_order().size(), 100u);
        select_items(dlg, id::PLAY_ORDER, {0});
        pm_click(dlg, id::REMOVE_FROM_ORDER);
        EXPECT_EQ(working_order().size(), 99u);
        EXPECT_LT(templist[99], 1);
        EXPECT_EQ(templist[0], 2);
        EXPECT_STREQ(tempsongs[99], "t99");
        pm_click(dlg, id::EXIT);
    });
}

TEST_F(EditorTest, AddRemoveAndSwapOnThePlayOrder) {
    write_album({"One", "Two", "Three", "Four"}, {1, 2, 3, 4});
    edit([&](HWND dlg) {
        select_items(dlg, id::SONG_LIST, {0, 2});
        pm_click(dlg, id::ADD_TO_ORDER);
        EXPECT_EQ(working_order(), (std::vector<int>{1, 2, 3, 4, 1, 3}));
        EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dlg, id::SONG_LIST, LM_QUERYSELECTION,
                                               MPFROMSHORT(LIT_FIRST), 0)),
                  LIT_NONE);
        select_items(dlg, id::PLAY_ORDER, {1, 3});
        pm_click(dlg, id::REMOVE_FROM_ORDER);
        EXPECT_EQ(working_order(), (std::vector<int>{1, 3, 1, 3}));
        select_items(dlg, id::PLAY_ORDER, {2});
        pm_click(dlg, id::SWAP_IN_ORDER); // one line only
        EXPECT_EQ(boxes_.back(),
                  "Can't Swap: You must highlight 2 items in the play order list to swap them.");
        EXPECT_EQ(boxStyles_.back(), MB_OK | MB_ICONASTERISK | MB_MOVEABLE);
        EXPECT_EQ(boxOwners_.back(), dlg);
        WinSendDlgItemMsg(dlg, id::PLAY_ORDER, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), FALSE);
        select_items(dlg, id::PLAY_ORDER, {0, 1, 3}); // the two topmost are exchanged
        pm_click(dlg, id::SWAP_IN_ORDER);
        EXPECT_EQ(working_order(), (std::vector<int>{3, 1, 1, 3}));
        EXPECT_EQ(list_items(dlg, id::PLAY_ORDER),
                  (std::vector<std::string>{"Three", "One", "One", "Three"}));
        // Removing every entry leaves an empty order.
        select_items(dlg, id::PLAY_ORDER, {0, 1, 2, 3});
        pm_click(dlg, id::REMOVE_FROM_ORDER);
        EXPECT_TRUE(working_order().empty());
        EXPECT_LT(templist[0], 1);
        pm_click(dlg, id::EXIT);
    });
}

TEST_F(EditorTest, SavingAnEditedAlbumReplacesItsRecordAndIsPlayed) {
    write_album({"One", "Two", "Three", "Four"}, {1, 2, 3, 4});
    const std::string before = read_file("spindle.dat");
    edit(
        [&](HWND dlg) {
            select_items(dlg, id::PLAY_ORDER, {0, 3});
            pm_click(dlg, id::SWAP_IN_ORDER); // 4 2 3 1
            select_items(dlg, id::PLAY_ORDER, {1, 2});
            pm_click(dlg, id::REMOVE_FROM_ORDER); // 4 1
            pm_click(dlg, id::OK);
        },
        [&](HWND main) {
            drive_->clear_log();
            WinSendMsg(main, WM_TIMER, MPFROMSHORT(POLL_TIMER), 0);
            send_command(main, CMD_PLAY);
            char title[TITLE_SIZE];
            WinQueryWindowText(main, sizeof title, title);
            EXPECT_STREQ(title, "Four");
            const auto& log = drive_->command_log();
            EXPECT_NE(std::find(log.begin(), log.end(), "play CDaudio from 4 notify"), log.end());
        });
    const std::string after = read_file("spindle.dat");
    // The old record is marked deleted, one byte changed; the new one is appended.
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after[2], '%');
    EXPECT_EQ(after.substr(3, before.size() - 3), before.substr(3));
    EXPECT_EQ(after.substr(before.size()),
              "\n#" + identity_ + "The Artist\nThe Album\n4\nOne\nTwo\nThree\nFour\n4 1 0 0 ");
}

// Saving stops a playing or paused disc, so that the stored order applies from the next
// Play, and never opens the door, whatever plays.
TEST_F(EditorTest, SavingStopsWhatPlaysAndNeverOpensTheDoor) {
    const std::pair<const char*, int> cases[] = {{"stopped", 0}, {"playing", 1}, {"paused", 2}};
    for (const auto& [state, playPresses] : cases) {
        SCOPED_TRACE(state);
        write_album({"One", "Two", "Three", "Four"}, {1, 2, 3, 4});
        reset_player_state();
        edit([&](HWND dlg) {
            for (int i = 0; i < playPresses; ++i) {
                send_command(main_, CMD_PLAY);
            }
            drive_->clear_log();
            pm_type(dlg, id::ARTIST, " and Friends");
            pm_click(dlg, id::OK);
            EXPECT_FALSE(WinIsWindowVisible(dlg));
            EXPECT_FALSE(playing);
            EXPECT_FALSE(paused);
            const auto& log = drive_->command_log();
            EXPECT_EQ(std::count(log.begin(), log.end(), "set CDaudio door open"), 0);
            EXPECT_EQ(std::count(log.begin(), log.end(), "stop CDaudio wait"), 1);
            EXPECT_FALSE(drive_->door_open());
        });
        EXPECT_NE(read_file("spindle.dat").find("The Artist and Friends\n"), std::string::npos);
    }
}

// Texts that the original system stored in its code page 850 (here "Café", "ÄÖ" and
// "Straße") show decoded and are saved back byte for byte unless the user changes them.
TEST_F(EditorTest, CodePage850TextsShowDecodedAndAreSavedBackByteForByte) {
    const std::string artist = "Caf\x82";
    const std::string album = "\x8e\x99";
    const std::vector<std::string> titles = {"Caf\x82",
                                             "Stra\xe1"
                                             "e",
                                             "Plain", "Caf\xc3\xa9"};
    write_file("spindle.dat", "\n\n#" + identity_ + artist + "\n" + album + "\n4\n" + titles[0] +
                                  "\n" + titles[1] + "\n" + titles[2] + "\n" + titles[3] +
                                  "\n1 2 3 4 ");
    const std::string stored_songs =
        titles[0] + "\n" + titles[1] + "\n" + titles[2] + "\n" + titles[3] + "\n";
    struct Case {
        const char* what;
        std::function<void(HWND)> edit;
        std::string artist_saved;
    };
    const std::vector<Case> cases = {
        // Only the play order changes: the texts go back as they were read.
        {"order", [](HWND dlg) { pm_click(dlg, id::REMOVE_FROM_ORDER); }, artist},
        // Edit Songs left with OK takes the titles from its list: still the stored bytes.
        {"edit songs",
         [&](HWND dlg) {
             on_[dialog::EDIT_SONGS] = [](HWND songs) { pm_click(songs, id::OK); };
             pm_click(dlg, id::EDIT_SONGS);
         },
         artist},
        // A field the user changed is stored as typed, in UTF-8.
        {"typed", [](HWND dlg) { pm_type(dlg, id::ARTIST, "!"); }, "Caf\xc3\xa9!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes_.clear();
        drive_->close_door(); // the save before stopped the player and opened it
        edit([&](HWND dlg) {
            EXPECT_EQ(text_of(dlg, id::ARTIST), "Caf\xc3\xa9");
            EXPECT_EQ(text_of(dlg, id::ALBUM), "\xc3\x84\xc3\x96");
            c.edit(dlg);
            pm_click(dlg, id::OK);
        });
        EXPECT_TRUE(boxes_.empty());
        const std::string file = read_file("spindle.dat");
        const std::string last = file.substr(file.rfind("\n#"));
        EXPECT_EQ(last.substr(0, last.rfind('\n') + 1),
                  "\n#" + identity_ + c.artist_saved + "\n" + album + "\n4\n" + stored_songs);
    }
    // The mixer path too, through the mixer dialog and the settings file.
    write_file("spindle.ini", "30 30 0 0 0 0\r\nMix\x82.exe");
    drive_->close_door();
    edit([&](HWND dlg) {
        on_[dialog::MIXER] = [](HWND mixerDialog) {
            EXPECT_EQ(text_of(mixerDialog, id::MIXER_PATH), "Mix\xc3\xa9.exe");
            pm_click(mixerDialog, id::OK);
        };
        pm_click(dlg, id::MIXER_BUTTON);
        pm_click(dlg, id::OK);
    });
    EXPECT_EQ(read_file("spindle.ini").substr(read_file("spindle.ini").find('\n') + 1),
              "Mix\x82.exe");
    // Texts as stored and as shown; a last byte that would start a UTF-8 sequence is a letter
    // of code page 850 all the same, never dropped.
    const std::pair<const char*, const char*> stored_and_shown[] = {
        {"Caf\x82", "Caf\xc3\xa9"},
        {"Stra\xe1"
         "e",
         "Stra\xc3\x9f"
         "e"},
        {"Caf\xc3\xa9", "Caf\xc3\xa9"},
        {"Fu\xe1", "Fu\xc3\x9f"},
        {"Caf\xe9", "Caf\xc3\x9a"},
    };
    for (const auto& [stored, shown] : stored_and_shown) {
        EXPECT_EQ(shown_text(stored), shown) << stored;
    }
}

TEST_F(EditorTest, OkForADiscThatWasChangedSavesNothing) {
    edit([&](HWND dlg) {
        pm_type(dlg, id::ARTIST, "Wrong");
        drive_->insert_disc({5, 5}); // another disc while the editor is open
        pm_click(dlg, id::OK);
        EXPECT_TRUE(WinIsWindowVisible(dlg));
        drive_->insert_disc(FOUR);
        answers_ = {MBID_YES};
        pm_click(dlg, id::EXIT);
    });
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_[0].rfind("Unable to Process: The disc in the drive has changed", 0), 0u);
    EXPECT_EQ(read_file("spindle.dat"), "\n");
}

// An album file that cannot be written (a read-only folder or disk) is read: the player starts,
// says once that nothing can be saved, shows the album, and refuses a save without losing the
// edits or a byte of the file.
TEST_F(EditorTest, AnAlbumFileThatCannotBeWrittenIsReadAndSavesAreRefused) {
    write_album({"One", "Two", "Three", "Four"}, {1, 2, 3, 4});
    const std::string before = read_file("spindle.dat");
    if (!make_read_only(dir())) {
        GTEST_SKIP() << "this machine lets a test make no folder read-only";
    }
    edit([&](HWND dlg) {
        EXPECT_EQ(text_of(dlg, id::ARTIST), "The Artist");
        pm_type(dlg, id::ARTIST, " (edited)");
        pm_click(dlg, id::OK);
        EXPECT_TRUE(WinIsWindowVisible(dlg));
        EXPECT_EQ(text_of(dlg, id::ARTIST), "The Artist (edited)");
        answers_ = {MBID_YES};
        pm_click(dlg, id::EXIT);
    });
    ASSERT_GE(boxes_.size(), 2u) << testing::PrintToString(boxes_);
    EXPECT_EQ(boxes_[0], "Unable to Process: The album file spindle.dat cannot be written here.\n"
                         "Albums can be looked up, but changes cannot be saved.");
    EXPECT_EQ(boxes_[1].rfind("Unable to Process: The album could not be written", 0), 0u);
    EXPECT_EQ(read_file("spindle.dat"), before);
}

// Another player holds the album file: this one says so at start, keeps the dialog and
// the edits when OK cannot save, and saves once the other player has gone.
TEST_F(EditorTest, WhileAnotherPlayerHoldsTheFileNothingIsSavedAndTheUserIsTold) {
    write_album({"One", "Two", "Three", "Four"}, {1, 2, 3, 4});
    const std::string before = read_file("spindle.dat");
    int other = ::open("spindle.dat", O_RDWR);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    edit([&](HWND dlg) {
        pm_type(dlg, id::ARTIST, " (edited)");
        pm_click(dlg, id::OK);
        EXPECT_TRUE(WinIsWindowVisible(dlg));
        EXPECT_EQ(read_file("spindle.dat"), before);
        answers_ = {MBID_YES};
        pm_click(dlg, id::DELETE_ALBUM); // refused as well
        EXPECT_EQ(read_file("spindle.dat"), before);
        ::close(other);
        pm_type(dlg, id::ARTIST, " (edited)");
        pm_click(dlg, id::OK);
        EXPECT_FALSE(WinIsWindowVisible(dlg));
    });
    ASSERT_EQ(boxes_.size(), 4u);
    EXPECT_EQ(boxes_[0].rfind("Unable to Process: Another Spindle player is using", 0), 0u);
    EXPECT_EQ(boxes_[1].rfind("Unable to Process: The album could not be written", 0), 0u);
    EXPECT_NE(boxes_[1].find("Nothing was saved."), std::string::npos);
    EXPECT_EQ(boxes_[2], "Verify Delete: Delete This Album?");
    EXPECT_EQ(boxes_[3].rfind("Unable to Process: The album could not be deleted", 0), 0u);
    const std::string after = read_file("spindle.dat");
    EXPECT_EQ(after[2], '%');
    EXPECT_NE(after.find("\n#" + identity_ + "The Artist (edited)\n"), std::string::npos);
}

TEST_F(EditorTest, DeleteConfirmedRefusedAndOnANewAlbum) {
    write_album({"One", "Two", "Three", "Four"}, {1, 2, 3, 4});
    answers_ = {MBID_NO, MBID_YES};
    edit([&](HWND dlg) {
        pm_type(dlg, id::ALBUM, " (edited)");
        pm_click(dlg, id::DELETE_ALBUM); // "No": reloaded from the file, the edit dropped
        EXPECT_EQ(text_of(dlg, id::ALBUM), "The Album");
        EXPECT_FALSE(save);
        EXPECT_EQ(total_records, 1);
        pm_click(dlg, id::DELETE_ALBUM); // "Yes": the record goes, the dialog starts anew
        EXPECT_EQ(total_records, 0);
        EXPECT_EQ(text_of(dlg, id::ARTIST), "");
        EXPECT_TRUE(new_record);
        pm_click(dlg, id::DELETE_ALBUM); // nothing left to delete
        pm_click(dlg, id::EXIT);
    });
    EXPECT_EQ(boxes_, (std::vector<std::string>{
                          "Verify Delete: Delete This Album?", "Verify Delete: Delete This Album?",
                          "Delete: This album has not been saved yet.\nNothing to delete."}));
    constexpr ULONG question = MB_YESNO | MB_ICONQUESTION | MB_MOVEABLE;
    EXPECT_EQ(boxStyles_,
              (std::vector<ULONG>{question, question, MB_OK | MB_ICONEXCLAMATION | MB_MOVEABLE}));
    for (HWND owner : boxOwners_) {
        EXPECT_NE(owner, HWND_DESKTOP); // owned by the album dialog
    }
    EXPECT_EQ(read_file("spindle.dat")[2], '%');
}

TEST_F(EditorTest, MixerPathRoundTripThroughTheSettingsFile) {
    edit([&](HWND dlg) {
        on_[dialog::MIXER] = [](HWND mixerDlg) {
            EXPECT_EQ(text_of(mixerDlg, id::MIXER_PATH), "Mixa.Exe");
            WinSetDlgItemText(mixerDlg, id::MIXER_PATH, "");
            pm_type(mixerDlg, id::MIXER_PATH, (std::string(120, 'p')).c_str());
            EXPECT_EQ(text_of(mixerDlg, id::MIXER_PATH).size(), 100u);
            WinSetDlgItemText(mixerDlg, id::MIXER_PATH, "\"/opt/My Mixer/mixer\" --tab=3");
            pm_press_escape(mixerDlg);
            EXPECT_TRUE(WinIsWindowVisible(mixerDlg));
            pm_click(mixerDlg, id::OK);
        };
        pm_click(dlg, id::MIXER_BUTTON);
        EXPECT_STREQ(mixer, "\"/opt/My Mixer/mixer\" --tab=3");
        on_[dialog::MIXER] = [](HWND mixerDlg) {
            WinSetDlgItemText(mixerDlg, id::MIXER_PATH, "/bin/other");
            pm_click(mixerDlg, id::EXIT); // Cancel keeps the path
        };
        pm_click(dlg, id::MIXER_BUTTON);
        EXPECT_STREQ(mixer, "\"/opt/My Mixer/mixer\" --tab=3");
        pm_click(dlg, id::EXIT);
    });
    // The command with its argument is written whole and comes back whole.
    EXPECT_EQ(read_file("spindle.ini"), "30 30 0 0 0 0\r\n\"/opt/My Mixer/mixer\" --tab=3");
    reset_player_state();
    edit([&](HWND dlg) {
        EXPECT_STREQ(mixer, "\"/opt/My Mixer/mixer\" --tab=3");
        pm_click(dlg, id::EXIT);
    });
}

TEST_F(EditorTest, AboutBoxClosesOnOkAndSpaceButNotOnEsc) {
    int opened = 0;
    edit([&](HWND dlg) {
        on_[dialog::ABOUT] = [&](HWND about) {
            ++opened;
            pm_press_escape(about);
            pm_press_key(about, 'q', 0);
            EXPECT_TRUE(WinIsWindowVisible(about));
            pm_press_key(about, ' ', 0);
            EXPECT_FALSE(WinIsWindowVisible(about));
        };
        pm_click(dlg, id::ABOUT);
        on_[dialog::ABOUT] = [&](HWND about) {
            ++opened;
            pm_click(about, id::OK);
            EXPECT_FALSE(WinIsWindowVisible(about));
        };
        pm_click(dlg, id::ABOUT);
        pm_click(dlg, id::EXIT);
    });
    EXPECT_EQ(opened, 2);
}

TEST_F(EditorTest, ExitEmptiesTheSongTableOnlyWhileNothingPlays) {
    write_album({"One", "Two", "Three", "Four"}, {1, 2, 3, 4});
    edit(
        [&](HWND dlg) {
            pm_click(dlg, id::EXIT);
            EXPECT_EQ(songs[0][0], '\0'); // the main window reloads it next
        },
        [&](HWND main) {
            EXPECT_STREQ(songs[0], "One");
            send_command(main, CMD_PLAY);
            on_[dialog::ALBUM] = [](HWND dlg) {
                pm_click(dlg, id::EXIT);
                EXPECT_STREQ(songs[0], "One");
            };
            send_command(main, CMD_ALBUM);
        });
}

// The player reloading its song table under the editor (here a repeat from the top) must
// not take away the titles typed in Edit Songs.
TEST_F(EditorTest, TitlesTypedWhileTheListComesRoundAreSaved) {
    write_file("spindle.ini", "30 30 0 1 0 0\r\nMixa.Exe");
    edit([&](HWND dlg) {
        send_command(mother, CMD_PLAY);
        on_[dialog::EDIT_SONGS] = [](HWND songs) {
            for (const char* title : {"A", "B", "C", "D"}) {
                pm_type(songs, id::TITLE_FIELD, title);
                pm_click(songs, id::ADD_TITLE);
            }
            pm_click(songs, id::OK);
        };
        pm_click(dlg, id::EDIT_SONGS);
        for (int second = 0; second < 9; ++second) { // the four tracks and round again
            drive_->advance(1s);
            pm_process_pending();
        }
        EXPECT_EQ(listpos, 0);
        EXPECT_EQ(list_items(dlg, id::SONG_LIST), (std::vector<std::string>{"A", "B", "C", "D"}));
        pm_click(dlg, id::OK);
    });
    const std::string file = read_file("spindle.dat");
    EXPECT_NE(file.find("\n4\nA\nB\nC\nD\n1 2 3 4 "), std::string::npos) << file;
}

TEST_F(EditorTest, TheMainWindowDoesNotCloseUnderItsEditor) {
    edit([&](HWND dlg) {
        pm_close_frame(mother);
        EXPECT_TRUE(WinIsWindowVisible(mother));
        EXPECT_TRUE(WinIsWindowVisible(dlg));
        pm_click(dlg, id::EXIT);
    });
}

// Edit Songs, the mixer and the about box are modal to the editor: while one is up, the
// editor's buttons, Alt keys and frame do nothing (its OK would save under Edit Songs, its
// about box would stack over the mixer); once it has closed, the editor takes them again.
TEST_F(EditorTest, TheEditorTakesNoInputWhileItsOwnDialogsRun) {
    write_album({"One", "Two", "Three", "Four"}, {1, 2, 3, 4});
    const std::string before = read_file("spindle.dat");
    std::vector<ULONG> opened;
    answers_ = {MBID_YES};
    edit([&](HWND dlg) {
        for (const auto& [button, nested] :
             {std::pair{id::EDIT_SONGS, dialog::EDIT_SONGS},
              std::pair{id::MIXER_BUTTON, dialog::MIXER}, std::pair{id::ABOUT, dialog::ABOUT}}) {
            SCOPED_TRACE(nested);
            opened.clear();
            bool inside = false;
            const auto act_on_editor = [&](HWND) {
                opened.push_back(pm_dialog_template(pm_top_dialog()));
                if (inside) {
                    return; // a second dialog got through: seen in `opened`
                }
                inside = true;
                for (const USHORT other : {id::OK, id::EXIT, id::ABOUT, id::MIXER_BUTTON}) {
                    pm_click(dlg, other);
                }
                press_alt(dlg, 'o');
                press_alt(dlg, 'x');
                pm_close_frame(dlg);
                inside = false;
            };
            for (const ULONG any : {dialog::EDIT_SONGS, dialog::MIXER, dialog::ABOUT}) {
                on_[any] = act_on_editor;
            }
            pm_click(dlg, button);
            EXPECT_EQ(opened, std::vector<ULONG>{nested});
            EXPECT_TRUE(WinIsWindowVisible(dlg));
            EXPECT_TRUE(boxes_.empty());
        }
        on_.erase(dialog::ABOUT);
        pm_click(dlg, id::ABOUT);
        EXPECT_EQ(opened, std::vector<ULONG>{dialog::ABOUT});
        pm_click(dlg, id::EXIT); // after Edit Songs the album counts as changed: "Yes"
    });
    EXPECT_FALSE(editorStillOpen_);
    EXPECT_EQ(boxes_, std::vector<std::string>{"Verification Request: Exit And Lose Changes?"});
    EXPECT_EQ(read_file("spindle.dat"), before);
}

// The frame's close button, where the desktop draws one, leaves the editor as Exit does.
TEST_F(EditorTest, ClosingTheFrameIsExit) {
    struct Case {
        const char* typed;
        std::deque<ULONG> answers;
        bool stays;
    };
    for (const Case& c : {Case{"", {}, false}, Case{"Someone", {MBID_NO}, true},
                          Case{"Someone", {MBID_YES}, false}}) {
        SCOPED_TRACE(c.typed + std::string(c.stays ? " stays" : " leaves"));
        boxes_.clear();
        answers_ = c.answers;
        edit([&](HWND dlg) {
            if (*c.typed != '\0') {
                pm_type(dlg, id::ARTIST, c.typed);
            }
            pm_click(dlg, id::SHUFFLE); // an option, dropped as Exit drops it
            pm_close_frame(dlg);
            EXPECT_EQ(WinIsWindowVisible(dlg), c.stays);
        });
        EXPECT_EQ(boxes_, std::vector<std::string>(c.answers.size(),
                                                   "Verification Request: Exit And Lose Changes?"));
        EXPECT_FALSE(shuffle);
        EXPECT_EQ(read_file("spindle.dat"), "\n");
    }
}

// The disc taken out while the editor is open: starting the dialog anew finds no album,
// not one whose text happens to end in "#".
TEST_F(EditorTest, NoDiscFindsNoAlbum) {
    write_file("spindle.dat",
               "\n\n#" + identity_ + "The Band #\nAlbum\n4\nOne\nTwo\nThree\nFour\n1 2 3 4 ");
    const std::string before = read_file("spindle.dat");
    answers_ = {MBID_NO};
    edit([&](HWND dlg) {
        EXPECT_EQ(text_of(dlg, id::ARTIST), "The Band #");
        drive_->remove_disc();
        pm_click(dlg, id::DELETE_ALBUM); // "No": the dialog starts anew
        EXPECT_EQ(text_of(dlg, id::ARTIST), "");
        EXPECT_TRUE(new_record);
        EXPECT_EQ(current, -1);
        pm_click(dlg, id::EXIT);
    });
    EXPECT_EQ(read_file("spindle.dat"), before);
}

} // namespace
