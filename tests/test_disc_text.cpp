// The titles a disc carries itself (CD-TEXT, a cue sheet's TITLE and PERFORMER lines): how
// the media layer answers them, and how a disc without a record shows them in the window,
// the pop-up menu and the album editor without storing anything before OK.
#include "device/device.h"
#include "device_commands.h"
#include "harness.h"
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/mci.h"
#include "platform/mci/sim/sim_drive.h"
#include "platform/mci/sound/simulated_output.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "player/main_window.h"
#include "player/startup.h"
#include "resources/ids.h"
#include "state/state.h"
#include "support.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

using support::ProgramTest;
using support::read_file;
using support::Reply;
using support::send_command;
using support::TempDirTest;
using support::TraceFile;
using support::write_file;

namespace {

const std::vector<double> THREE{2, 2, 2};
const DiscText CARRIED{"The Performer", "The Title", {"First", "", "Third"}};

class DiscTextCommands : public TempDirTest {
  protected:
    void TearDown() override {
        mci_reset();
        TempDirTest::TearDown();
    }
};

TEST_F(DiscTextCommands, AnswerWhatTheDiscCarries) {
    auto drive = mci_use_simulated_drive({});
    DiscText text = CARRIED;
    text.tracks[2] = "Third\tpart\none";
    drive->insert_disc(THREE, text);
    const std::vector<std::pair<std::string, Reply>> cases{
        {"status CDaudio text wait", {0, "TRUE"}},
        {"info CDaudio title wait", {0, "The Title"}},
        {"info CDaudio performer", {0, "The Performer"}},
        {"INFO cdaudio TITLE track 1", {0, "First"}},
        {"info CDaudio title track 2 wait", {0, ""}},
        {"info CDaudio title track 3 wait", {0, "Third part one"}}, // one line, always
        {"info CDaudio title track 4 wait", {MCIERR_OUTOFRANGE, ""}},
        {"info CDaudio title track 0 wait", {MCIERR_OUTOFRANGE, ""}},
        {"info CDaudio artist wait", {MCIERR_UNRECOGNIZED_COMMAND, ""}},
    };
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(send_command(command), expected) << command;
    }
    EXPECT_EQ(send_command("info CDaudio title wait", NULLHANDLE, 0, 5),
              (Reply{MCIERR_ANSWER_TOO_LONG, ""}));

    drive->insert_disc(THREE); // a disc that carries nothing
    EXPECT_EQ(send_command("status CDaudio text"), (Reply{0, "FALSE"}));
    EXPECT_EQ(send_command("info CDaudio title"), (Reply{0, ""}));
    EXPECT_EQ(send_command("info CDaudio title track 3"), (Reply{0, ""}));

    drive->insert_disc(THREE, CARRIED);
    drive->open_door(); // a disc that cannot be read carries nothing that can be asked
    EXPECT_EQ(send_command("status CDaudio text"), (Reply{MCIERR_DEVICE_NOT_READY, ""}));
    EXPECT_EQ(send_command("info CDaudio title track 1"), (Reply{MCIERR_DEVICE_NOT_READY, ""}));
}

TEST_F(DiscTextCommands, DiscFileGivesTheTextsOnTheLinesAfterTheDisc) {
    write_file("disc", "3 3 3\nPERFORMER Somebody\r\nTITLE Their Album\nTRACK 2 Second Song\n"
                       "TRACK 1 First Song\nTRACK 100 no such track\nTRACK x nothing\nnoise\n");
    mci_use_drive(drive_from_environment("sim:disc"));
    EXPECT_EQ(send_command("info CDaudio performer").answer, "Somebody");
    EXPECT_EQ(send_command("info CDaudio title").answer, "Their Album");
    EXPECT_EQ(send_command("info CDaudio title track 1").answer, "First Song");
    EXPECT_EQ(send_command("info CDaudio title track 2").answer, "Second Song");
    EXPECT_EQ(send_command("info CDaudio title track 3").answer, "");
    const std::string identity = send_command("status CDaudio length").answer;

    // New texts for the same disc: the same identity, the new texts.
    write_file("disc", "3 3 3\nTITLE Another Album\n");
    EXPECT_EQ(send_command("info CDaudio title").answer, "Another Album");
    EXPECT_EQ(send_command("info CDaudio performer").answer, "");
    EXPECT_EQ(send_command("status CDaudio length").answer, identity);

    // The door opened takes the disc out, texts and all.
    EXPECT_EQ(send_command("set CDaudio door open wait").rc, 0u);
    EXPECT_EQ(send_command("status CDaudio text").rc, MCIERR_DEVICE_NOT_READY);
    write_file("disc", "3 3 3\n");
    EXPECT_EQ(send_command("status CDaudio text").answer, "FALSE");
}

TEST_F(DiscTextCommands, TitlesAreCutToTheSongTableWithoutSplittingACharacter) {
    auto drive = mci_use_simulated_drive({});
    const std::string accented = std::string(126, 'a') + "\xC3\xA9"; // 128 bytes: one too many
    const std::string huge(TEXT_ANSWER_SIZE, 'x');                   // more than any answer
    drive->insert_disc({2, 2, 2, 2}, DiscText{"", huge, {accented, std::string(127, 'b')}});
    std::memset(songs, 'z', sizeof songs);
    char artist[TITLE_SIZE] = "old";
    char album_title[TITLE_SIZE] = "old";
    ASSERT_TRUE(cd_text(3, songs, artist, album_title));
    EXPECT_EQ(std::string(songs[0]), std::string(126, 'a'));
    EXPECT_EQ(std::string(songs[1]), std::string(127, 'b'));
    EXPECT_EQ(std::string(songs[2]), "");
    EXPECT_EQ(songs[3][0], 'z'); // only the tracks asked for
    EXPECT_STREQ(artist, "");
    EXPECT_STREQ(album_title, ""); // too long for any answer: none

    drive->insert_disc(THREE); // nothing carried: nothing changed
    songs[0][0] = 'z';
    EXPECT_FALSE(cd_text(3, songs, artist, album_title));
    EXPECT_EQ(songs[0][0], 'z');
}

// The player and the album editor on a disc that carries its titles.
class DiscTextPlayer : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        drive_ = mci_use_simulated_drive({});
        drive_->insert_disc(THREE, CARRIED);
        write_file("spindle.ini", "30 30 0 0 0 0\r\nMixa.Exe");
        record_message_boxes();
        set_sleep_function([](ULONG) {});
    }

    // Runs the program; `scenario` drives the main window after its first disc poll.
    void run(const std::function<void(HWND)>& scenario) {
        ASSERT_EQ(ProgramTest::run([&](HWND dlg) {
                      poll();
                      scenario(dlg);
                  }),
                  0);
    }
    // Opens the album editor from the main window; `body` drives it.
    void edit(const std::function<void(HWND)>& body) {
        on_[dialog::ALBUM] = body;
        pm_press_key(main_, 'e', KC_ALT);
        on_.erase(dialog::ALBUM);
    }
    static std::vector<std::string> song_list(HWND dlg) {
        return support::list_items(dlg, id::SONG_LIST);
    }

    std::shared_ptr<SimDrive> drive_;
};

TEST_F(DiscTextPlayer, TitlesShowInTheWindowMenuAndEditorAndAreStoredOnlyAtOk) {
    run([&](HWND) {
        const std::string empty = read_file("spindle.dat");
        EXPECT_EQ(album, -1);
        EXPECT_STREQ(loaded_artist, "The Performer");
        EXPECT_STREQ(loaded_album, "The Title");
        send_command(main_, CMD_PLAY);
        EXPECT_EQ(title(), "First");
        EXPECT_EQ(menu(), "1:@1: First\n2:2: \n3:3: Third\n0:-\n190:Open Mixer");
        send_command(main_, CMD_STOP);

        // The editor starts from the disc's texts; nothing was typed, so leaving it asks
        // nothing and stores nothing.
        edit([&](HWND dlg) {
            EXPECT_EQ(field(dlg, id::ARTIST), "The Performer");
            EXPECT_EQ(field(dlg, id::ALBUM), "The Title");
            EXPECT_EQ(song_list(dlg), (std::vector<std::string>{"First"})); // up to a gap
            EXPECT_TRUE(new_record);
            EXPECT_FALSE(save);
            pm_click(dlg, id::EXIT);
            EXPECT_FALSE(WinIsWindowVisible(dlg));
        });
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(read_file("spindle.dat"), empty);
        EXPECT_EQ(menu(), "1:1: First\n2:2: \n3:3: Third\n0:-\n190:Open Mixer");

        // Once the user types, leaving asks as always; "No" stays, "Yes" drops it all.
        answers_ = {MBID_NO, MBID_YES};
        edit([&](HWND dlg) {
            pm_type(dlg, id::ALBUM, " (Live)");
            pm_click(dlg, id::EXIT);
            EXPECT_TRUE(WinIsWindowVisible(dlg));
            pm_click(dlg, id::EXIT);
            EXPECT_FALSE(WinIsWindowVisible(dlg));
        });
        EXPECT_EQ(boxes_, (std::vector<std::string>(2, "Verification Request: "
                                                       "Exit And Lose Changes?")));
        EXPECT_EQ(read_file("spindle.dat"), empty);
        boxes_.clear();

        // OK, with nothing typed, stores the album as shown; the record is what the player
        // shows from then on, whatever the disc carries.
        edit([&](HWND dlg) {
            EXPECT_EQ(read_file("spindle.dat"), empty);
            pm_click(dlg, id::OK);
        });
        EXPECT_FALSE(drive_->door_open()); // saving never ejects the disc
        EXPECT_TRUE(boxes_.empty());
        drive_->insert_disc(THREE, DiscText{"Other", "Other", {"Other", "Other", "Other"}});
        send_command(main_, CMD_PLAY);
        EXPECT_EQ(title(), "First");
        EXPECT_EQ(menu(), "1:@1: First\n2:2: \n3:3: Third\n0:-\n190:Open Mixer");
        EXPECT_STREQ(loaded_artist, "The Performer");
        EXPECT_STREQ(loaded_album, "The Title");
    });
    const std::string stored = read_file("spindle.dat");
    EXPECT_NE(stored.find("The Performer\nThe Title\n3\nFirst\n\nThird\n1 2 3 "), std::string::npos)
        << stored;
}

// A disc image made here: three silent tracks of two seconds and a cue sheet in UTF-8 that
// gives the album's performer and title and the titles of two tracks.
class DiscTextOnImage : public DiscTextPlayer {
  protected:
    void SetUp() override {
        DiscTextPlayer::SetUp();
        write_file("disc.bin", std::string(3 * 2 * 75 * 2352, '\0'));
        write_file("disc.cue", "PERFORMER \"Bj\xC3\xB6rk Gu\xC3\xB0mundsd\xC3\xB3ttir\"\n"
                               "TITLE \"D\xC3\xA9"
                               "but\"\n"
                               "FILE \"disc.bin\" BINARY\n"
                               "  TRACK 01 AUDIO\n"
                               "    TITLE \"Human Behaviour\"\n"
                               "    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n"
                               "    INDEX 01 00:02:00\n"
                               "  TRACK 03 AUDIO\n"
                               "    TITLE \"Venus as a Boy \xE2\x99\x80\"\n"
                               "    INDEX 01 00:04:00\n");
        mci_use_drive(CdioDrive::image(dir() / "disc.cue"));
        // The disc is read in off the window thread, before the first poll.
        EXPECT_TRUE(pm_process_events_until([] { return !cdaudio_drive().loading(); }, 10000));
    }
};

TEST_F(DiscTextOnImage, CueSheetTitlesShowInTheMenuAndEditorAndAreStoredOnlyAtOk) {
    run([&](HWND) {
        const std::string empty = read_file("spindle.dat");
        EXPECT_EQ(tracks, 3);
        EXPECT_EQ(menu(), "1:1: Human Behaviour\n2:2: \n3:3: Venus as a Boy \xE2\x99\x80\n"
                          "0:-\n190:Open Mixer");
        edit([&](HWND dlg) {
            EXPECT_EQ(field(dlg, id::ARTIST), "Bj\xC3\xB6rk Gu\xC3\xB0mundsd\xC3\xB3ttir");
            EXPECT_EQ(field(dlg, id::ALBUM), "D\xC3\xA9"
                                             "but");
            EXPECT_EQ(song_list(dlg), (std::vector<std::string>{"Human Behaviour"}));
            EXPECT_EQ(read_file("spindle.dat"), empty);
            pm_press_key(dlg, 'x', KC_ALT); // leaves at once: nothing was typed
            EXPECT_FALSE(WinIsWindowVisible(dlg));
        });
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(read_file("spindle.dat"), empty);
        edit([&](HWND dlg) { pm_click(dlg, id::OK); });
    });
    EXPECT_NE(read_file("spindle.dat")
                  .find("Bj\xC3\xB6rk Gu\xC3\xB0mundsd\xC3\xB3ttir\nD\xC3\xA9"
                        "but\n3\n"
                        "Human Behaviour\n\nVenus as a Boy \xE2\x99\x80\n1 2 3 "),
              std::string::npos)
        << read_file("spindle.dat");
}

// An image whose sheet is edited while it plays: with the same tracks it is the same disc, which
// plays on and shows its new titles from the next poll; with other tracks it is another disc.
TEST_F(DiscTextOnImage, ASheetEditedWhileItPlaysPlaysOnWithItsNewTitles) {
    mci_use_drive(CdioDrive::image(dir() / "disc.cue",
                                   [] { return std::make_unique<SimulatedOutput>(88200); }));
    const auto read_in = [] {
        return pm_process_events_until([] { return !cdaudio_drive().loading(); }, 10000);
    };
    ASSERT_TRUE(read_in());
    const TraceFile trace("trace.txt");
    const auto rewrite = [&](const std::string& from, const std::string& to) {
        std::string sheet = read_file("disc.cue");
        sheet.replace(sheet.find(from), from.size(), to);
        write_file("disc.cue", sheet);
    };
    run([&](HWND) {
        send_command(main_, CMD_PLAY);
        EXPECT_EQ(title(), "Human Behaviour");
        rewrite("Human Behaviour", "Human Behaviour (Live)");
        poll(); // the drive sees the new sheet, and reads it in
        EXPECT_TRUE(read_in());
        poll();
        EXPECT_EQ(title(), "Human Behaviour (Live)");
        EXPECT_EQ(menu(), "1:@1: Human Behaviour (Live)\n2:2: \n3:3: Venus as a Boy \xE2\x99\x80\n"
                          "0:-\n190:Open Mixer");
        EXPECT_TRUE(playing);
        EXPECT_EQ(trace.text().find("\nnotify\t"), std::string::npos) << "the play was ended";

        std::string sheet = read_file("disc.cue");
        write_file("disc.cue", sheet.substr(0, sheet.find("  TRACK 03"))); // two tracks
        poll();
        EXPECT_TRUE(read_in());
        poll();
        EXPECT_FALSE(playing);
        EXPECT_EQ(tracks, 2);
        EXPECT_EQ(title(), "Spindle");
        EXPECT_NE(trace.text().find("\nnotify\t"), std::string::npos)
            << "the play of the disc taken out never ended";
    });
}

TEST_F(DiscTextPlayer, DiscWithoutTextsIsAsBefore) {
    drive_->insert_disc(THREE);
    run([&](HWND) {
        EXPECT_STREQ(loaded_artist, "");
        send_command(main_, CMD_PLAY);
        EXPECT_EQ(title(), "Spindle");
        EXPECT_EQ(menu(), "1:@1: \n2:2: \n3:3: \n0:-\n190:Open Mixer");
        edit([&](HWND dlg) {
            EXPECT_EQ(field(dlg, id::ARTIST), "");
            EXPECT_TRUE(song_list(dlg).empty());
            EXPECT_FALSE(save);
            pm_click(dlg, id::EXIT);
        });
        EXPECT_TRUE(boxes_.empty()); // nothing to lose
    });
}

TEST_F(DiscTextPlayer, ANewDiscDropsTheLastDiscsTexts) {
    run([&](HWND) {
        drive_->insert_disc({5, 5});
        poll();
        EXPECT_STREQ(loaded_artist, "");
        EXPECT_STREQ(loaded_album, "");
        EXPECT_EQ(songs[0][0], '\0');
    });
}

} // namespace
