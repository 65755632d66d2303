// Start-up and shutdown: the album data file, the main window's run, the exit status.
#include "harness.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "player/startup.h"
#include "state/state.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace support;

namespace {

// Each test runs the program in a fresh, empty current directory.
class StartupTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        set_message_box_handler([this](const MessageBoxCall& call) {
            messages_.push_back(call.text);
            return MBID_OK;
        });
    }

    // Runs the whole program; `close` ends the main window once it is up.
    int run_program(const std::function<void(HWND)>& close) {
        return run([&](HWND dlg) {
            titles_.push_back(title());
            close(dlg);
        });
    }

    std::vector<std::string> messages_;
    std::vector<std::string> titles_;
};

TEST_F(StartupTest, FirstRunCreatesTheDataFileWithOneLineEnd) {
    EXPECT_EQ(run_program([](HWND dlg) { pm_press_key(dlg, 'x', KC_ALT); }), 0);
    EXPECT_EQ(read_file("spindle.dat"), "\n");
    EXPECT_EQ(titles_, (std::vector<std::string>{"Spindle"}));
    EXPECT_STREQ(mixer, "Mixa.Exe");
    EXPECT_EQ(datafile, nullptr); // closed at shutdown
    EXPECT_TRUE(messages_.empty());
}

// A pipe would block the start, a device never ends, a folder holds no albums: each is
// refused at once with a message, and the player stops in order.
TEST_F(StartupTest, ADataFileThatIsNoRegularFileIsRefusedWithAMessage) {
    const std::vector<std::function<void()>> plants = {
        [] { ASSERT_EQ(::mkfifo("spindle.dat", 0600), 0); },
        [] { fs::create_symlink("/dev/zero", "spindle.dat"); },
        [] { fs::create_directory("spindle.dat"); },
    };
    for (const auto& plant : plants) {
        fs::remove("spindle.dat");
        messages_.clear();
        plant();
        bool ran = false;
        EXPECT_EQ(run_program([&](HWND) { ran = true; }), 0);
        EXPECT_FALSE(ran);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].rfind("spindle.dat is not a regular file", 0), 0u);
    }
}

TEST_F(StartupTest, SecondRunLeavesTheFileByteForByte) {
    const std::string content = "\n\n#21:02:03\nArtist\nAlbum\n2\nA\nB\n2 1 ";
    write_file("spindle.dat", content);
    EXPECT_EQ(run_program([](HWND dlg) { pm_press_key(dlg, 'X', KC_ALT); }), 0);
    EXPECT_EQ(read_file("spindle.dat"), content);
}

TEST_F(StartupTest, ExitStatusIsZeroHoweverTheWindowCloses) {
    const std::vector<std::function<void(HWND)>> ways{
        [](HWND dlg) { pm_press_key(dlg, 'x', KC_ALT); },
        [](HWND dlg) { pm_click(dlg, 117); },
        [](HWND dlg) { pm_close_frame(dlg); },
    };
    for (const auto& way : ways) {
        reset_player_state();
        EXPECT_EQ(run_program(way), 0);
        EXPECT_EQ(pm_open_dialog_count(), 0);
    }
}

TEST_F(StartupTest, EscAndOtherKeysDoNotCloseTheMainWindow) {
    bool stillOpen = false;
    run_program([&](HWND dlg) {
        pm_press_escape(dlg);
        pm_press_key(dlg, 'x', 0);
        pm_press_key(dlg, 'c', KC_ALT);
        stillOpen = WinIsWindowVisible(dlg);
        pm_press_key(dlg, 'x', KC_ALT);
    });
    EXPECT_TRUE(stillOpen);
}

TEST_F(StartupTest, UnusableDataFileStopsInOrderWithAMessage) {
    // A directory where the file should be: it can neither be opened nor created.
    fs::create_directory("spindle.dat");
    bool mainWindowRan = false;
    EXPECT_EQ(run_program([&](HWND dlg) {
                  mainWindowRan = true;
                  WinDismissDlg(dlg, 0);
              }),
              0);
    EXPECT_FALSE(mainWindowRan);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("spindle.dat"), std::string::npos);
    EXPECT_TRUE(fs::is_directory("spindle.dat"));
}

} // namespace
