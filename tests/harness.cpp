/*
 * Runs the player inside a test by hooking its dialogs as they open. The hook hands the main
 * window to the test's scenario and other dialogs to handlers registered by template id, then
 * closes whatever is left open so that the program can return. Polls, keys and clicks are sent as
 * messages to the windows, and message boxes are answered from a queue. The main window's handle
 * is kept when it opens, so the methods that poll or read it work only from then on.
 */
#include "harness.h"

#include "platform/mci/drive_choice.h"
#include "platform/pm/internal.h"
#include "platform/pm/seams.h"
#include "player/main_window.h"
#include "player/startup.h"
#include "resources/ids.h"
#include "state/state.h"

#include <QApplication>
#include <QKeyEvent>

namespace support {

void ProgramTest::SetUp() {
    TempDirTest::SetUp();
    reset_player_state();
    // A simulated drive whose disc file is missing: empty.
    drive_setting_.emplace("SPINDLE_CDAUDIO", ("sim:" + (dir() / "no-disc.txt").string()).c_str());
    mci_reset();
}

void ProgramTest::TearDown() {
    mci_reset();
    drive_setting_.reset();
    TempDirTest::TearDown();
}

int ProgramTest::run(const std::function<void(HWND)>& scenario) {
    set_dialog_hook([&](HWND dlg, ULONG templateId) {
        if (templateId == MAIN_WINDOW_TEMPLATE) {
            // With the timer stopped, the disc is polled only when the test sends WM_TIMER itself,
            // so timing can't change a result.
            WinStopTimer(hab, dlg, POLL_TIMER);
            main_ = dlg;
            scenario(dlg);
            // The scenario may have closed the player already, in which case no second exit
            // command is sent.
            if (WinIsWindowVisible(dlg)) {
                send_command(dlg, CMD_EXIT);
            }
            return;
        }
        if (auto handler = on_.find(templateId); handler != on_.end()) {
            handler->second(dlg);
        }
        if (WinIsWindowVisible(dlg)) {
            WinDismissDlg(dlg, 0);
        }
    });
    const int status = spindle_main();
    set_dialog_hook(nullptr); // the scenario it calls ends here
    return status;
}

EditorRun ProgramTest::run_editor(const std::function<void(HWND)>& album,
                                  const std::function<void(HWND)>& after) {
    EditorRun result;
    on_[dialog::ALBUM] = [&](HWND dlg) {
        result.opened = true;
        album(dlg);
        // Noted before the dismissal below, which would otherwise hide whether the album scenario
        // closed the editor itself.
        result.leftOpen = WinIsWindowVisible(dlg);
        if (result.leftOpen) {
            WinDismissDlg(dlg, 0);
        }
    };
    result.status = run([&](HWND main) {
        // The poll comes before Alt+E, so the main window has handled one by the time the editor
        // is asked for.
        WinSendMsg(main, WM_TIMER, MPFROMSHORT(POLL_TIMER), 0);
        pm_press_key(main, 'e', KC_ALT);
        if (after) {
            after(main);
        }
    });
    return result;
}

void ProgramTest::poll() {
    WinSendMsg(main_, WM_TIMER, MPFROMSHORT(POLL_TIMER), 0);
    pm_process_pending();
}

std::string ProgramTest::title() const {
    char text[TITLE_SIZE];
    WinQueryWindowText(main_, sizeof text, text);
    return text;
}

std::string ProgramTest::menu() const {
    // The click is sent, not posted, so it has been handled before the menu is read.
    WinSendMsg(main_, WM_BUTTON2DOWN, MPFROM2SHORT(5, 5), 0);
    return pm_menu_items(hmenu);
}

std::string ProgramTest::field(HWND dlg, USHORT id) {
    char text[TITLE_SIZE];
    WinQueryDlgItemText(dlg, id, sizeof text, text);
    return text;
}

void select_items(HWND dlg, USHORT listId, std::initializer_list<SHORT> rows) {
    for (SHORT row : rows) {
        WinSendDlgItemMsg(dlg, listId, LM_SELECTITEM, MPFROMSHORT(row), MPFROMLONG(TRUE));
    }
}

void press_alt(HWND dlg, char letter) {
    // Expects a lowercase letter: 'e' gives an offset of 4 and so Qt::Key_E.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_A + (letter - 'a'), Qt::AltModifier,
                    QString(QChar(letter)));
    QApplication::sendEvent(pm::widget_of(dlg), &event);
}

std::vector<std::string> list_items(HWND dlg, USHORT listId) {
    std::vector<std::string> result;
    const LONG count = LONGFROMMR(WinSendDlgItemMsg(dlg, listId, LM_QUERYITEMCOUNT, 0, 0));
    for (LONG i = 0; i < count; ++i) {
        char text[TITLE_SIZE];
        WinSendDlgItemMsg(dlg, listId, LM_QUERYITEMTEXT,
                          MPFROM2SHORT(static_cast<USHORT>(i), sizeof text), MPFROMP(text));
        result.emplace_back(text);
    }
    return result;
}

// Answers are used up front first, one a box: with two queued, a third box gets MBID_OK.
void ProgramTest::record_message_boxes() {
    set_message_box_handler([this](const MessageBoxCall& call) {
        boxes_.push_back(call.caption + ": " + call.text);
        boxStyles_.push_back(call.style);
        boxOwners_.push_back(call.owner);
        if (answers_.empty()) {
            return MBID_OK;
        }
        const ULONG answer = answers_.front();
        answers_.pop_front();
        return answer;
    });
}

} // namespace support
