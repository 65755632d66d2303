// The settings file and window placement.
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "settings/settings.h"
#include "state/state.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace support;

namespace {

// Runs `body` with a main window open, as restore_winpos and save_winpos see it.
void with_window(ULONG id, const std::function<void(HWND)>& body) {
    with_dialog(id, PlainDlgProc, body);
}

SWP position_of(HWND hwnd) {
    SWP swp;
    WinQueryWindowPos(hwnd, &swp);
    return swp;
}

class SettingsTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        reset_player_state();
        std::strcpy(mixer, DEFAULT_MIXER);
        screenx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
        screeny = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    }
};

// Points the search path at a directory of this test holding fake programs with these
// names, and puts the old search path back at the end.
class FakePrograms {
  public:
    explicit FakePrograms(const std::vector<std::string>& names)
        : path_("PATH", (fs::current_path() / "bin").c_str()) {
        fs::create_directory("bin");
        for (const std::string& name : names) {
            write_file("bin/" + name, "#!/bin/sh\n");
            fs::permissions("bin/" + name, fs::perms::owner_all);
        }
    }
    ~FakePrograms() { fs::remove_all("bin"); }

  private:
    ScopedEnvironment path_;
};

TEST_F(SettingsTest, NoFileGivesDefaultsAndTheTemplatePosition) {
    const FakePrograms none({});
    with_window(2, [](HWND dlg) {
        const SWP before = position_of(dlg);
        repeat = shuffle = true;
        restore_winpos(dlg);
        EXPECT_TRUE(auto_play);
        EXPECT_FALSE(repeat);
        EXPECT_FALSE(shuffle);
        EXPECT_TRUE(autoeject);
        EXPECT_STREQ(mixer, "Mixa.Exe");
        EXPECT_EQ(position_of(dlg).x, before.x);
        EXPECT_EQ(position_of(dlg).y, before.y);
    });
}

// A first run takes the desktop's sound settings as its mixer, when one is installed; a
// settings file, even one without a mixer line, keeps what it says.
TEST_F(SettingsTest, FirstRunMixerIsTheDesktopsSoundSettings) {
    struct Case {
        std::vector<std::string> installed;
        const char* expected;
    };
    const Case cases[] = {
        {{"pavucontrol", "pavucontrol-qt", "gnome-control-center"}, "pavucontrol"},
        {{"pavucontrol-qt", "gnome-control-center"}, "pavucontrol-qt"},
        {{"gnome-control-center"}, "gnome-control-center sound"},
        {{"systemsettings", "kcmshell5", "kcmshell6"}, "kcmshell6 kcm_pulseaudio"},
        {{"systemsettings", "kcmshell5"}, "kcmshell5 kcm_pulseaudio"},
        {{"systemsettings"}, "systemsettings kcm_pulseaudio"},
        {{"kcmshell5", "gnome-control-center"}, "gnome-control-center sound"},
        {{"pavucontrol.sh", "mixer"}, "Mixa.Exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const FakePrograms programs(c.installed);
        std::strcpy(mixer, DEFAULT_MIXER);
        with_window(2, [](HWND dlg) { restore_winpos(dlg); });
        EXPECT_STREQ(mixer, c.expected);
    }
    const FakePrograms programs({"pavucontrol"});
    write_file("spindle.ini", "10 20 1 0 0 1\r\n");
    std::strcpy(mixer, DEFAULT_MIXER);
    with_window(2, [](HWND dlg) { restore_winpos(dlg); });
    EXPECT_STREQ(mixer, "Mixa.Exe");
}

TEST_F(SettingsTest, WritesTheRecordByteForByte) {
    with_window(2, [](HWND dlg) {
        WinSetWindowPos(dlg, HWND_TOP, 120, 560, 0, 0, SWP_MOVE);
        auto_play = true;
        repeat = shuffle = false;
        autoeject = true;
        save_winpos(dlg);
    });
    EXPECT_EQ(read_file("spindle.ini"), "120 560 1 0 0 1\r\nMixa.Exe");
    EXPECT_FALSE(fs::exists("spindle.ini.new"));
}

TEST_F(SettingsTest, RoundTripIncludingNegativePositions) {
    with_window(2, [](HWND dlg) {
        WinSetWindowPos(dlg, HWND_TOP, -40, -12, 0, 0, SWP_MOVE);
        auto_play = false;
        repeat = shuffle = autoeject = true;
        std::strcpy(mixer, "/usr/bin/pavucontrol");
        save_winpos(dlg);
    });
    reset_player_state();
    std::strcpy(mixer, DEFAULT_MIXER);
    with_window(2, [](HWND dlg) {
        restore_winpos(dlg);
        EXPECT_EQ(position_of(dlg).x, -40);
        EXPECT_EQ(position_of(dlg).y, -12);
    });
    EXPECT_FALSE(auto_play);
    EXPECT_TRUE(repeat);
    EXPECT_TRUE(shuffle);
    EXPECT_TRUE(autoeject);
    EXPECT_STREQ(mixer, "/usr/bin/pavucontrol");
}

TEST_F(SettingsTest, MalformedAndUnusualFiles) {
    struct Case {
        const char* content;
        bool moved;
        bool options[4]; // auto_play, repeat, shuffle, autoeject
        const char* mixer;
    };
    const Case cases[] = {
        // Written on the old system, with carriage returns: read the same.
        {"10 20 0 1 1 0\r\nMIX.EXE\r\n", true, {false, true, true, false}, "MIX.EXE"},
        // Plain line ends.
        {"10 20 0 1 1 0\nmix\n", true, {false, true, true, false}, "mix"},
        // Fields stop at the first one that is not a number; the rest keep their defaults.
        {"10 20 0 x 1 0\nmix", true, {false, false, false, true}, "mix"},
        {"10 abc\nmix", false, {true, false, false, true}, "mix"},
        {"", false, {true, false, false, true}, "Mixa.Exe"},
        // No second line, or one of blanks: the mixer path stays as it was.
        {"10 20 1 0 0 1\r\n", true, {true, false, false, true}, "Mixa.Exe"},
        {"10 20 1 0 0 1\r\n   \t  ", true, {true, false, false, true}, "Mixa.Exe"},
        // A command with arguments comes back whole, without the blanks around it.
        {"10 20 1 0 0 1\r\n  \"/opt/My Mixer/mixer\" --tab=3 \t\r\n",
         true,
         {true, false, false, true},
         "\"/opt/My Mixer/mixer\" --tab=3"},
        // Numbers other than 0 and 1 count as on.
        {"10 20 2 -1 0 7\nm", true, {true, true, false, true}, "m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        write_file("spindle.ini", c.content);
        std::strcpy(mixer, DEFAULT_MIXER);
        with_window(2, [&](HWND dlg) {
            WinSetWindowPos(dlg, HWND_TOP, 300, 300, 0, 0, SWP_MOVE);
            restore_winpos(dlg);
            const SWP swp = position_of(dlg);
            EXPECT_EQ(swp.x == 10 && swp.y == 20, c.moved);
        });
        EXPECT_EQ(auto_play, c.options[0]);
        EXPECT_EQ(repeat, c.options[1]);
        EXPECT_EQ(shuffle, c.options[2]);
        EXPECT_EQ(autoeject, c.options[3]);
        EXPECT_STREQ(mixer, c.mixer);
    }
}

TEST_F(SettingsTest, OverlongLinesAreCutNeverSpilledIntoTheNextLine) {
    // A first line of 300 characters: its tail must not be read as the mixer path, and a
    // mixer line longer than the path buffer is cut to 254 characters.
    const std::string first = "10 20 1 0 0 1" + std::string(287, ' ') + "tail";
    write_file("spindle.ini", first + "\n" + std::string(400, 'm'));
    with_window(2, [](HWND dlg) { restore_winpos(dlg); });
    EXPECT_EQ(std::string(mixer), std::string(254, 'm'));
}

TEST_F(SettingsTest, EmptyMixerPathFallsBackOnTheNextRun) {
    with_window(2, [](HWND dlg) {
        mixer[0] = '\0';
        save_winpos(dlg);
    });
    const std::string content = read_file("spindle.ini");
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n"); // nothing after line 1
    std::strcpy(mixer, DEFAULT_MIXER);
    with_window(2, [](HWND dlg) { restore_winpos(dlg); });
    EXPECT_STREQ(mixer, "Mixa.Exe");
}

TEST_F(SettingsTest, ScratchFileThatCannotBeWrittenLeavesTheOldFile) {
    write_file("spindle.ini", "1 2 1 0 0 1\r\nold");
    fs::create_directory("spindle.ini.new"); // the scratch file cannot be created
    with_window(2, [](HWND dlg) { save_winpos(dlg); });
    EXPECT_EQ(read_file("spindle.ini"), "1 2 1 0 0 1\r\nold");
}

// Whatever lies under the scratch file's name is neither followed nor written through.
TEST_F(SettingsTest, APlantedScratchFileIsNeverFollowed) {
    const auto planted_link = [] { fs::create_symlink("victim", "spindle.ini.new"); };
    const auto dangling_link = [] { fs::create_symlink("nowhere/at/all", "spindle.ini.new"); };
    const auto leftover = [] { write_file("spindle.ini.new", "left over"); };
    for (const auto& plant :
         std::vector<std::function<void()>>{planted_link, dangling_link, leftover}) {
        fs::remove_all("spindle.ini");
        write_file("victim", "precious");
        plant();
        with_window(2, [](HWND dlg) {
            WinSetWindowPos(dlg, HWND_TOP, 7, 8, 0, 0, SWP_MOVE);
            save_winpos(dlg);
        });
        EXPECT_EQ(read_file("victim"), "precious");
        EXPECT_FALSE(fs::is_symlink("spindle.ini"));
        EXPECT_EQ(read_file("spindle.ini").rfind("7 8 ", 0), 0u);
        EXPECT_FALSE(fs::exists(fs::symlink_status("spindle.ini.new")));
        fs::remove("victim");
    }
}

// A settings file kept elsewhere and linked here, as dotfile managers do: the link stays and
// the file it points to takes the settings.
TEST_F(SettingsTest, ALinkedSettingsFileIsWrittenThroughAndStaysALink) {
    fs::create_directory("dotfiles");
    write_file("dotfiles/spindle.ini", "1 2 1 0 0 1\r\nold");
    fs::create_symlink("dotfiles/spindle.ini", "spindle.ini");
    with_window(2, [](HWND dlg) {
        WinSetWindowPos(dlg, HWND_TOP, 7, 8, 0, 0, SWP_MOVE);
        save_winpos(dlg);
    });
    EXPECT_TRUE(fs::is_symlink("spindle.ini"));
    EXPECT_EQ(read_file("dotfiles/spindle.ini").rfind("7 8 ", 0), 0u);
    EXPECT_FALSE(fs::exists("dotfiles/spindle.ini.new"));
    // A link that another user planted here is replaced, not followed.
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown("spindle.ini", 12345, 12345), 0);
        with_window(2, [](HWND dlg) { save_winpos(dlg); });
        EXPECT_FALSE(fs::is_symlink("spindle.ini"));
        EXPECT_EQ(read_file("dotfiles/spindle.ini").rfind("7 8 ", 0), 0u);
    }
}

TEST_F(SettingsTest, CenteringHalvesEachSideRoundingDown) {
    screenx = 1024;
    screeny = 768;
    with_window(1, [](HWND dlg) {
        WinSetWindowPos(dlg, HWND_TOP, 0, 0, 301, 201, SWP_SIZE | SWP_MOVE);
        center_window(dlg);
        const SWP swp = position_of(dlg);
        EXPECT_EQ(swp.x, 362);
        EXPECT_EQ(swp.y, 284);
        EXPECT_EQ(swp.cx, 301); // size unchanged
    });
}

} // namespace
