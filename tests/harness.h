// The whole program run inside a test: the main window hooked so that the test drives it,
// the other dialogs handed to the test or dismissed.
#pragma once

#include "platform/pm/pm.h"
#include "support.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The lines of list box `listId` of a dialog, in order.
std::vector<std::string> list_items(HWND dlg, USHORT listId);

// Each test starts from the player's initial state in its own current directory, with an
// empty drive unless it puts another behind the device (never the machine's own drive); the
// drive is let go afterwards.
class ProgramTest : public TempDirTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the whole program. Once the main window is up its poll timer stops (the test polls
    // by hand), `scenario` drives it, and the player exits unless the scenario closed it.
    // Every other dialog goes to its handler in `on_` and is dismissed if that left it open
    // (or had none). Answers the program's exit status.
    int run(const std::function<void(HWND)>& scenario);
    // One disc poll, as the timer would send it, and what it posts in turn.
    void poll();
    std::string title() const;
    // The track pop-up menu as a right click on the main window shows it.
    std::string menu() const;
    static std::string field(HWND dlg, USHORT id);
    // Message boxes are recorded in `boxes_` as "caption: text" and answered from
    // `answers_`, then with OK.
    void record_message_boxes();

    HWND main_ = NULLHANDLE;
    std::map<ULONG, std::function<void(HWND)>> on_;
    std::vector<std::string> boxes_;
    std::deque<ULONG> answers_;

  private:
    std::optional<ScopedEnvironment> drive_setting_;
};

} // namespace support
