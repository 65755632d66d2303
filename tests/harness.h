// The whole program run inside a test: the main window hooked so that the test drives it,
// the other dialogs handed to the test or dismissed.
#pragma once

#include "platform/pm/pm.h"
#include "support.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The lines of list box `listId` of a dialog, in order.
std::vector<std::string> list_items(HWND dlg, USHORT listId);
// Selects lines `rows` of list box `listId`, as clicks with Ctrl held would.
void select_items(HWND dlg, USHORT listId, std::initializer_list<SHORT> rows);
// An Alt+letter key as the keyboard gives it to a window.
void press_alt(HWND dlg, char letter);

// What running the program with its album editor open gave.
struct EditorRun {
    int status = -1;       // the program's exit status
    bool opened = false;   // the editor opened
    bool leftOpen = false; // the editor was still open when its scenario ended
};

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
    // Runs the program: the main window polls the disc once and opens the album editor (Alt+E),
    // whose dialog `album` drives, and which is dismissed if it stays open; `after` runs in the
    // main window once the editor has closed.
    EditorRun run_editor(const std::function<void(HWND)>& album,
                         const std::function<void(HWND)>& after = nullptr);
    // One disc poll, as the timer would send it, and what it posts in turn.
    void poll();
    std::string title() const;
    // The track pop-up menu as a right click on the main window shows it.
    std::string menu() const;
    static std::string field(HWND dlg, USHORT id);
    // Message boxes are recorded in `boxes_` as "caption: text", with their style in
    // `boxStyles_` and their owner in `boxOwners_`, and answered from `answers_`, then with OK.
    void record_message_boxes();

    HWND main_ = NULLHANDLE;
    std::map<ULONG, std::function<void(HWND)>> on_;
    std::vector<std::string> boxes_;
    std::vector<ULONG> boxStyles_;
    std::vector<HWND> boxOwners_;
    std::deque<ULONG> answers_;

  private:
    std::optional<ScopedEnvironment> drive_setting_;
};

} // namespace support
