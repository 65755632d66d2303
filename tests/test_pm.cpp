// The window layer on Qt: dialogs from templates, messages, keys, timers, menus, seams.
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "support.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// A dialog procedure whose behaviour each test sets.
std::function<MRESULT(HWND, ULONG, MPARAM, MPARAM)> behaviour;
// With no behaviour set, each message goes to the default procedure, so a test that cares only
// about controls needs no procedure of its own.
MRESULT TestDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return behaviour ? behaviour(hwnd, msg, mp1, mp2) : WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Runs template `id` with the test procedure; `drive` runs once the dialog is up.
ULONG run_dialog(ULONG id, const std::function<void(HWND)>& drive) {
    // The hook fires for each dialog opened while it is set, nested ones included, so a `drive`
    // that opens another dialog must first set a hook of its own or it would be run again for that
    // one. Capturing `drive` by reference holds because WinDlgBox returns only after the dialog
    // has ended and the hook is put back right after. Either `drive` or the behaviour has to
    // dismiss the dialog, or this call does not return.
    DialogHook previous = set_dialog_hook([&](HWND dlg, ULONG) { drive(dlg); });
    const ULONG result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, TestDlgProc, 0, id, nullptr);
    set_dialog_hook(previous);
    return result;
}

// Returns the plain QWidget behind the control's handle; callers cast it to the class they expect
// from the template.
QWidget* control(HWND dlg, ULONG id) {
    return pm::widget_of(WinWindowFromID(dlg, id));
}

// A click of push button `id` as the mouse gives it (a disabled button takes none).
void control_click(HWND dlg, ULONG id) {
    // The cast is unchecked, so `id` must name a push button of the template.
    static_cast<QPushButton*>(control(dlg, id))->click();
}

// A key press as the keyboard delivers it to `target` (the control with the focus, or the
// dialog itself).
void press(QWidget* target, int key, Qt::KeyboardModifiers mods, const QString& text) {
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and its effects can be checked as soon as this returns. Only the press is sent, with no
    // release after it.
    QKeyEvent event(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &event);
}

// Shared fixture: its one duty is to clear the global procedure between tests.
class PmTest : public ::testing::Test {
  protected:
    // Behaviours capture locals of their test by reference. Left in place, one would be called by
    // the next test's dialogs after those locals are gone.
    void TearDown() override { behaviour = nullptr; }
};

// No hook is set here, so nothing would dismiss a dialog that did open: both calls must fail
// before any message loop starts.
TEST_F(PmTest, MissingTemplateGivesDidError) {
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, TestDlgProc, 0, 4, nullptr), DID_ERROR);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, TestDlgProc, 0, 99, nullptr), DID_ERROR);
}

TEST_F(PmTest, DismissResultAndInitDlgComeFirst) {
    std::vector<ULONG> seen;
    // Records each message and still hands it on, so the dialog works as it would by default while
    // the order is noted.
    behaviour = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        seen.push_back(msg);
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    };
    // 42 is no standard button's answer here, just a value that can only have come from
    // WinDismissDlg; it must come out of WinDlgBox unchanged.
    const ULONG result = run_dialog(5, [](HWND dlg) { WinDismissDlg(dlg, 42); });
    EXPECT_EQ(result, 42u);
    // front() on an empty vector is undefined, so the test has to stop here if no message was
    // seen.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), WM_INITDLG);
    // A dismissed dialog must also leave the count of open ones, or later checks on that count
    // would be off.
    EXPECT_EQ(pm_open_dialog_count(), 0);
}

TEST_F(PmTest, SendMsgRunsTheProcedureNestedAndPostMsgLater) {
    std::vector<std::string> order;
    behaviour = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        if (msg != WM_COMMAND) {
            return WinDefDlgProc(hwnd, msg, mp1, mp2);
        }
        // The command id is the low half of mp1. The nested send below fills the upper half too,
        // and reading only SHORT1 keeps that from changing the id.
        const USHORT id = SHORT1FROMMP(mp1);
        order.push_back("begin " + std::to_string(id));
        if (id == 1) {
            // Command 3 is posted before command 2 is sent, yet must run after it. Sending calls
            // the procedure inside command 1, giving "begin 1, begin 2, end 2, end 1"; the posted
            // one waits for the loop and gives "begin 3, end 3".
            WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(3), 0);
            WinSendMsg(hwnd, WM_COMMAND, MPFROM2SHORT(2, 1), 0);
        }
        if (id == 3) {
            // Dismissing does not cut the procedure short: control comes back here and "end 3" is
            // still recorded.
            WinDismissDlg(hwnd, 0);
        }
        order.push_back("end " + std::to_string(id));
        return 0;
    };
    // The driver sends only command 1 and dismisses nothing; the dialog ends when the posted
    // command 3 is handled.
    run_dialog(5, [](HWND dlg) { WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(1), 0); });
    const std::vector<std::string> expected{"begin 1", "begin 2", "end 2",
                                            "end 1",   "begin 3", "end 3"};
    EXPECT_EQ(order, expected);
}

TEST_F(PmTest, ButtonPressBecomesCommand) {
    std::vector<USHORT> commands;
    behaviour = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        // A push button's command carries the button's id in mp1 and its source in mp2. Answering
        // 0 without calling the default keeps the dialog open for the second click.
        if (msg == WM_COMMAND) {
            commands.push_back(SHORT1FROMMP(mp1));
            EXPECT_EQ(SHORT1FROMMP(mp2), CMDSRC_PUSHBUTTON);
            return 0;
        }
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    };
    run_dialog(2, [](HWND dlg) {
        static_cast<QPushButton*>(control(dlg, 112))->click();
        static_cast<QPushButton*>(control(dlg, 117))->click();
        WinDismissDlg(dlg, 0);
    });
    // Both clicks must have arrived, in order, even though the dialog is dismissed straight after
    // the second.
    EXPECT_EQ(commands, (std::vector<USHORT>{112, 117}));
}

TEST_F(PmTest, AltKeyReachesProcedureAndEscNeverClosesByItself) {
    std::vector<USHORT> commands;
    behaviour = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        // For WM_CHAR the low half of mp1 holds the key flags and the low half of mp2 the
        // character. toupper lets the test match whether the key arrives as "x" or "X".
        if (msg == WM_CHAR && (SHORT1FROMMP(mp1) & KC_ALT) &&
            std::toupper(SHORT1FROMMP(mp2)) == 'X') {
            WinDismissDlg(hwnd, 7);
            return 0;
        }
        if (msg == WM_COMMAND) {
            // Esc is expected to arrive as a command with DID_CANCEL. It is answered here and not
            // passed on, so whether the dialog closes is left to this procedure.
            commands.push_back(SHORT1FROMMP(mp1));
            return 0;
        }
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    };
    bool openAfterEsc = false;
    const ULONG result = run_dialog(1, [&](HWND dlg) {
        press(control(dlg, 201), Qt::Key_Escape, Qt::NoModifier, "\x1b");
        // Anything Esc has posted gets its turn before visibility is read; without this a late
        // close would go unnoticed.
        QApplication::processEvents();
        openAfterEsc = WinIsWindowVisible(dlg);
        // Alt+X goes to a different control than Esc did, which shows that the dialog's procedure
        // sees keys whichever control receives them. Its answer ends the dialog with 7.
        press(control(dlg, 303), Qt::Key_X, Qt::AltModifier, "x");
    });
    EXPECT_TRUE(openAfterEsc);
    EXPECT_EQ(commands, (std::vector<USHORT>{DID_CANCEL})); // the procedure decides
    EXPECT_EQ(result, 7u);
}

TEST_F(PmTest, KeysHandedOnReachTheControl) {
    int changes = 0;
    behaviour = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        // In WM_CONTROL the upper half of mp1 is the notification code. WM_CHAR is not caught
        // here, so each key goes through the default procedure and on to the entry field.
        if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == EN_CHANGE) {
            ++changes;
            return 0;
        }
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    };
    std::string typed;
    run_dialog(3, [&](HWND dlg) {
        press(control(dlg, 203), Qt::Key_A, Qt::NoModifier, "a");
        press(control(dlg, 203), Qt::Key_B, Qt::ShiftModifier, "B");
        // The text is read while the dialog is still up, since its controls cannot be reached by
        // handle once it is gone.
        char text[16];
        WinQueryDlgItemText(dlg, 203, sizeof text, text);
        typed = text;
        WinDismissDlg(dlg, 0);
    });
    EXPECT_EQ(typed, "aB");
    // One change notice for each key: "a" and "B" make two.
    EXPECT_EQ(changes, 2);
}

TEST_F(PmTest, KeysAnsweredByTheProcedureStopThere) {
    behaviour = [](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        // Answering WM_CHAR without the default procedure uses the key up, so the entry field must
        // not receive it.
        return msg == WM_CHAR ? 0 : WinDefDlgProc(hwnd, msg, mp1, mp2);
    };
    // Starts as something other than empty, so that the empty text expected below proves the field
    // was really read.
    std::string typed = "unset";
    run_dialog(3, [&](HWND dlg) {
        press(control(dlg, 203), Qt::Key_A, Qt::NoModifier, "a");
        char text[16];
        WinQueryDlgItemText(dlg, 203, sizeof text, text);
        typed = text;
        WinDismissDlg(dlg, 0);
    });
    EXPECT_EQ(typed, "");
}

TEST_F(PmTest, FrameCloseSendsWmCloseAndDefaultCancels) {
    std::vector<ULONG> seen;
    behaviour = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        if (msg == WM_CLOSE || msg == WM_COMMAND) {
            // One list holds two kinds of number: the close message as itself, and a command by
            // its id. That lets a single comparison check that WM_CLOSE came first and DID_CANCEL
            // followed from it.
            seen.push_back(msg == WM_CLOSE ? WM_CLOSE : SHORT1FROMMP(mp1));
        }
        if (msg == WM_COMMAND) {
            WinDismissDlg(hwnd, 0);
            return 0;
        }
        // WM_CLOSE has to get here: it is the default procedure that turns it into the cancel
        // command, which then ends the dialog above.
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    };
    run_dialog(2, [](HWND dlg) { pm_close_frame(dlg); });
    EXPECT_EQ(seen, (std::vector<ULONG>{WM_CLOSE, DID_CANCEL}));
}

TEST_F(PmTest, TimerDeliversWmTimerWithItsId) {
    std::vector<USHORT> ticks;
    behaviour = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        if (msg == WM_TIMER) {
            ticks.push_back(SHORT1FROMMP(mp1));
            if (ticks.size() == 3) {
                // The timer repeats until it is stopped. Stopping it on the third tick, before the
                // dismissal, is what makes exactly three entries the right count.
                WinStopTimer(0, hwnd, 2000);
                WinDismissDlg(hwnd, 0);
            }
            return 0;
        }
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    };
    // A started timer returns its own id. The driver leaves the dialog open, and the third tick
    // closes it.
    run_dialog(2, [](HWND dlg) { EXPECT_EQ(WinStartTimer(0, dlg, 2000, 5), 2000u); });
    EXPECT_EQ(ticks, (std::vector<USHORT>{2000, 2000, 2000}));
}

TEST_F(PmTest, EveryMinimiseAndRestoreSendsMinMaxFrame) {
    int count = 0;
    behaviour = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        if (msg == WM_MINMAXFRAME) {
            ++count;
            return 0;
        }
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    };
    // Two rounds of minimise and restore give four messages. The second round matters: it shows
    // that the notice is sent at each change and not just the first time.
    run_dialog(2, [](HWND dlg) {
        for (int i = 0; i < 2; ++i) {
            pm_set_minimized(dlg, true);
            pm_set_minimized(dlg, false);
        }
        WinDismissDlg(dlg, 0);
    });
    EXPECT_EQ(count, 4);
}

TEST_F(PmTest, MessageBoxGoesThroughTheSeam) {
    std::vector<MessageBoxCall> calls;
    // The setter returns the handler it replaces, which is put back below so later tests are
    // unaffected. The handler's answer becomes the result of WinMessageBox, and no box waits for a
    // person.
    MessageBoxHandler previous = set_message_box_handler([&](const MessageBoxCall& call) {
        calls.push_back(call);
        return MBID_NO;
    });
    const ULONG answer =
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Delete This Album?", "Verify Delete", 0,
                      MB_YESNO | MB_ICONQUESTION | MB_MOVEABLE);
    set_message_box_handler(previous);
    EXPECT_EQ(answer, MBID_NO);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Delete This Album?");
    EXPECT_EQ(calls[0].caption, "Verify Delete");
    // The style must arrive whole, with the icon and moveable bits still set beside the button
    // choice.
    EXPECT_EQ(calls[0].style, MB_YESNO | MB_ICONQUESTION | MB_MOVEABLE);
}

TEST_F(PmTest, TextQueriesNeverPassTheBuffer) {
    run_dialog(6, [](HWND dlg) {
        // The size passed includes the terminating zero: 5 bytes hold "MIXA" and the zero, and the
        // result 4 leaves the zero out. Filling with 'z' first makes a missing terminator show up
        // in the string comparison.
        char small[5];
        std::memset(small, 'z', sizeof small);
        EXPECT_EQ(WinQueryDlgItemText(dlg, 120, 5, small), 4);
        EXPECT_STREQ(small, "MIXA");
        // A multi-byte character that does not fit whole is left out whole.
        WinSetDlgItemText(dlg, 120, "ab\xC3\xA9");
        // Four bytes leave room for three of text. "ab" takes two, and "é" needs two more where
        // one is left, so the copy stops at 2.
        char three[4];
        EXPECT_EQ(WinQueryDlgItemText(dlg, 120, 4, three), 2);
        EXPECT_STREQ(three, "ab");
        // A buffer of one byte has room for the terminator alone, so the result is 0 and the
        // string is empty.
        char one[1];
        EXPECT_EQ(WinQueryDlgItemText(dlg, 120, 1, one), 0);
        EXPECT_STREQ(one, "");
        WinDismissDlg(dlg, 0);
    });
}

TEST_F(PmTest, ListBoxMessages) {
    run_dialog(1, [](HWND dlg) {
        for (const char* text : {"one", "two", "three", "four"}) {
            WinSendDlgItemMsg(dlg, 303, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(text));
        }
        EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dlg, 303, LM_QUERYITEMCOUNT, 0, 0)), 4);
        EXPECT_EQ(
            LONGFROMMR(WinSendDlgItemMsg(dlg, 303, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0)),
            LIT_NONE);
        WinSendDlgItemMsg(dlg, 303, LM_SELECTITEM, MPFROMSHORT(1), MPFROMLONG(TRUE));
        WinSendDlgItemMsg(dlg, 303, LM_SELECTITEM, MPFROMSHORT(3), MPFROMLONG(TRUE));
        // Walking the selection visits the lines from top to bottom.
        std::vector<LONG> selected;
        // Each query asks for the next selected line after `at`, with LIT_FIRST meaning from the
        // top. Here it answers 1, then 3, then LIT_NONE, which ends the loop.
        for (LONG at = LIT_FIRST;;) {
            at = LONGFROMMR(WinSendDlgItemMsg(dlg, 303, LM_QUERYSELECTION,
                                              MPFROMSHORT(static_cast<SHORT>(at)), 0));
            if (at == LIT_NONE) {
                break;
            }
            selected.push_back(at);
        }
        EXPECT_EQ(selected, (std::vector<LONG>{1, 3}));
        WinSendDlgItemMsg(dlg, 303, LM_DELETEITEM, MPFROMSHORT(1), 0);
        char text[8];
        // The second half of mp1 is the buffer's size in bytes and mp2 is the buffer itself; the 8
        // bytes hold "three" and its terminator.
        WinSendDlgItemMsg(dlg, 303, LM_QUERYITEMTEXT, MPFROM2SHORT(1, sizeof text), MPFROMP(text));
        EXPECT_STREQ(text, "three");
        WinSendDlgItemMsg(dlg, 303, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), MPFROMLONG(FALSE));
        EXPECT_EQ(
            LONGFROMMR(WinSendDlgItemMsg(dlg, 303, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0)),
            LIT_NONE);
        WinSendDlgItemMsg(dlg, 303, LM_DELETEALL, 0, 0);
        EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dlg, 303, LM_QUERYITEMCOUNT, 0, 0)), 0);
        WinDismissDlg(dlg, 0);
    });
}

TEST_F(PmTest, SingleSelectionListKeepsOneSelection) {
    run_dialog(3, [](HWND dlg) {
        for (const char* text : {"a", "b", "c"}) {
            WinSendDlgItemMsg(dlg, 301, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(text));
        }
        WinSendDlgItemMsg(dlg, 301, LM_SELECTITEM, MPFROMSHORT(0), MPFROMLONG(TRUE));
        WinSendDlgItemMsg(dlg, 301, LM_SELECTITEM, MPFROMSHORT(2), MPFROMLONG(TRUE));
        EXPECT_EQ(
            LONGFROMMR(WinSendDlgItemMsg(dlg, 301, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0)),
            2);
        EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dlg, 301, LM_QUERYSELECTION, MPFROMSHORT(2), 0)),
                  LIT_NONE);
        WinDismissDlg(dlg, 0);
    });
}

TEST_F(PmTest, CheckBoxesAndTextLimit) {
    run_dialog(1, [](HWND dlg) {
        WinSendDlgItemMsg(dlg, 118, BM_SETCHECK, MPFROMSHORT(1), 0);
        EXPECT_EQ(WinSendDlgItemMsg(dlg, 118, BM_QUERYCHECK, 0, 0), 1u);
        // Box 119 was never set; it must stay clear when its neighbour is checked.
        EXPECT_EQ(WinSendDlgItemMsg(dlg, 119, BM_QUERYCHECK, 0, 0), 0u);
        WinSendDlgItemMsg(dlg, 201, EM_SETTEXTLIMIT, MPFROMSHORT(100), 0);
        pm_type(dlg, 201, std::string(150, 'x').c_str());
        // Far larger than the limit, so a text cut at 100 bytes was cut by the field and not by
        // this query.
        char text[512];
        EXPECT_EQ(WinQueryDlgItemText(dlg, 201, sizeof text, text), 100);
        // The limit counts the bytes that will be stored: 100 "é" take 200.
        WinSetDlgItemText(dlg, 201, "");
        std::string accents;
        for (int i = 0; i < 100; ++i) {
            accents += "\xC3\xA9";
        }
        pm_type(dlg, 201, accents.c_str());
        // Only 50 of the 100 characters fit, since each takes two bytes. The cut falls between
        // characters, so the first 100 bytes of the input come back exactly.
        EXPECT_EQ(WinQueryDlgItemText(dlg, 201, sizeof text, text), 100);
        EXPECT_EQ(std::string(text), accents.substr(0, 100));
        WinDismissDlg(dlg, 0);
    });
}

TEST_F(PmTest, WindowPositionRoundTripsWithYUpward) {
    run_dialog(2, [](HWND dlg) {
        // With SWP_MOVE alone, only the position is applied; the zero width and height are
        // ignored.
        ASSERT_TRUE(WinSetWindowPos(dlg, HWND_TOP, 120, 560, 0, 0, SWP_MOVE));
        SWP swp;
        ASSERT_TRUE(WinQueryWindowPos(dlg, &swp));
        EXPECT_EQ(swp.x, 120);
        EXPECT_EQ(swp.y, 560);
        // y upward: the bottom edge of the window is 560 pels above the screen's.
        const QRect area = pm::widget_of(dlg)->geometry();
        // Qt counts y downward from the top, so y plus height is the bottom edge. On a screen 1080
        // high, for example, that edge is at 1080 - 560 = 520. QRect::bottom() would be one less.
        EXPECT_EQ(area.y() + area.height(), WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - 560);
        // Negative positions, with the window partly off the screen, must come back as given and
        // not be moved to the edge.
        ASSERT_TRUE(WinSetWindowPos(dlg, HWND_TOP, -30, -10, 0, 0, SWP_MOVE));
        ASSERT_TRUE(WinQueryWindowPos(dlg, &swp));
        EXPECT_EQ(swp.x, -30);
        EXPECT_EQ(swp.y, -10);
        WinDismissDlg(dlg, 0);
    });
}

TEST_F(PmTest, MapWindowPointsToTheDesktop) {
    run_dialog(2, [](HWND dlg) {
        WinSetWindowPos(dlg, HWND_TOP, 100, 200, 0, 0, SWP_MOVE);
        // The point is changed in place: the dialog's corner at (100, 200) is added to (5, 7),
        // giving (105, 207).
        POINTL point{5, 7};
        ASSERT_TRUE(WinMapWindowPoints(dlg, HWND_DESKTOP, &point, 1));
        EXPECT_EQ(point.x, 105);
        EXPECT_EQ(point.y, 207);
        WinDismissDlg(dlg, 0);
    });
}

TEST_F(PmTest, RightClickBecomesButton2DownInWindowCoordinates) {
    std::vector<std::pair<int, int>> clicks;
    behaviour = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        if (msg == WM_BUTTON2DOWN) {
            // The position is packed in mp1, x in the low half and y in the upper.
            clicks.emplace_back(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1));
            return 0;
        }
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    };
    run_dialog(2, [](HWND dlg) {
        QWidget* play = control(dlg, 112);
        const QPoint inside(3, 4);
        // The event is aimed at the button, so its local point counts from the button's top left
        // corner. The procedure must see the same spot measured in the dialog instead.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(inside), play->mapToGlobal(inside),
                          Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(play, &press);
        WinDismissDlg(dlg, 0);
    });
    ASSERT_EQ(clicks.size(), 1u); // delivered once, not again by the window behind
    SWP button;
    // x from the left edge, y from the bottom edge of the main window.
    run_dialog(2, [&](HWND dlg) {
        // A control's position is relative to its dialog, with y upward, which is the same system
        // as the click's.
        WinQueryWindowPos(WinWindowFromID(dlg, 112), &button);
        WinDismissDlg(dlg, 0);
    });
    EXPECT_EQ(clicks[0].first, button.x + 3);
    // The button's top row is at y + cy - 1 and the click is 4 rows below it. With y = 10 and cy =
    // 30, say, the top row is 39 and the click is at 35.
    EXPECT_EQ(clicks[0].second, button.y + button.cy - 1 - 4);
}

TEST_F(PmTest, PopupMenuFromTemplateAndChoice) {
    std::vector<USHORT> commands;
    behaviour = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        if (msg == WM_COMMAND) {
            commands.push_back(SHORT1FROMMP(mp1));
            WinDismissDlg(hwnd, 0);
            return 0;
        }
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    };
    run_dialog(2, [](HWND dlg) {
        const HWND menu = WinLoadMenu(dlg, 0, 10);
        ASSERT_NE(menu, NULLHANDLE);
        // The listing gives one "id:text" line for each item, with "-" as the text of a separator.
        // The template starts with a single item, id 1, with no text.
        EXPECT_EQ(pm_menu_items(menu), "1:");
        WinSendMsg(menu, MM_REMOVEITEM, MPFROM2SHORT(1, FALSE), 0);
        EXPECT_EQ(pm_menu_items(menu), "");
        MENUITEM item;
        item.afStyle = MIS_TEXT;
        item.id = 1;
        item.iPosition = 0;
        WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&item), MPFROMP("1: First"));
        // The same MENUITEM is refilled for each insertion, in the order position, style,
        // attribute, id. The listing below shows that items added earlier are not changed by this.
        item = MENUITEM{1, MIS_SEPARATOR, 0, 0, NULLHANDLE, 0};
        WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&item), 0);
        item = MENUITEM{2, MIS_TEXT, 0, 3, NULLHANDLE, 0};
        WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&item), MPFROMP("Open Mixer"));
        EXPECT_EQ(pm_menu_items(menu), "1:1: First\n0:-\n3:Open Mixer");
        ASSERT_TRUE(WinPopupMenu(HWND_DESKTOP, dlg, menu, 10, 10, 0, 0x02C6));
        EXPECT_TRUE(pm_menu_is_open(menu));
        // Choosing closes the menu at once, while the command arrives later. The driver therefore
        // ends without a dismissal and leaves that to the procedure, which does it on receiving
        // command 3.
        pm_choose_menu_item(menu, 3);
        EXPECT_FALSE(pm_menu_is_open(menu));
    });
    EXPECT_EQ(commands, (std::vector<USHORT>{3})); // posted, then handled by the loop
}

// Stored texts reach controls that Qt reads marks in: "&" (a keyboard mnemonic), "[*]" (a
// window title's "modified" star), markup. Each shows as written and reads back unchanged.
TEST_F(PmTest, TextsShowAsWrittenWithoutMnemonicsOrMarkup) {
    // "Rock&Roll" would otherwise make R a shortcut. The last text holds the doubled forms that Qt
    // itself reads as escapes, "&&" and "[*][*]", which must not shrink to one.
    const char* const texts[] = {"Salt & Pepper", "Rock&Roll", "Tea [*] Cake", "<b>Bold</b>",
                                 "a && b [*][*]"};
    run_dialog(1, [&](HWND dlg) {
        // qobject_cast gives null when the control is of another class, hence the checks before
        // first use.
        auto* check = qobject_cast<QAbstractButton*>(control(dlg, 118));
        auto* label = qobject_cast<QLabel*>(control(dlg, 101));
        ASSERT_NE(check, nullptr);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        for (const char* text : texts) {
            SCOPED_TRACE(text);
            const QString written = QString::fromUtf8(text);
            WinSetWindowText(dlg, text);
            WinSetDlgItemText(dlg, 118, text);
            WinSetDlgItemText(dlg, 101, text);
            // Read from the QWindow and not from the widget: QWidget::windowTitle() returns the
            // text before "[*]" is worked out, while this is the title handed to the window
            // system.
            EXPECT_EQ(pm::widget_of(dlg)->windowHandle()->title(), written);
            // The button's own text may hold escapes, so it is not compared with `written`; what
            // counts is that Qt finds no shortcut in it.
            EXPECT_TRUE(QKeySequence::mnemonic(check->text()).isEmpty());
            EXPECT_EQ(label->text(), written);
            char back[64];
            // Reading back through the window layer has to undo whatever escaping was done on the
            // way in, for the title, the button and the label alike.
            for (const HWND window : {dlg, WinWindowFromID(dlg, 118), WinWindowFromID(dlg, 101)}) {
                WinQueryWindowText(window, sizeof back, back);
                EXPECT_STREQ(back, text);
            }
        }
        WinDismissDlg(dlg, 0);
    });
}

TEST_F(PmTest, StaleHandlesAreHarmless) {
    // Keeps the handle beyond the dialog's life. Each call below must then report failure in its
    // own way: 0, false or NULLHANDLE.
    HWND gone = NULLHANDLE;
    run_dialog(5, [&](HWND dlg) {
        gone = dlg;
        WinDismissDlg(dlg, 0);
    });
    EXPECT_EQ(WinSendMsg(gone, WM_COMMAND, 0, 0), 0u);
    EXPECT_FALSE(WinSetWindowText(gone, "x"));
    EXPECT_FALSE(WinDismissDlg(gone, 0));
    EXPECT_EQ(WinWindowFromID(gone, 110), NULLHANDLE);
}

TEST_F(PmTest, OwnerIsDisabledWhileItsDialogRuns) {
    // Both flags start as the opposite of what is expected, so a hook that never ran would fail
    // the test.
    bool ownerEnabledDuring = true;
    bool ownerEnabledAfter = false;
    run_dialog(2, [&](HWND main) {
        // Replaces the driver's own hook for the inner dialog; otherwise that driver would run
        // again with the inner dialog as `main` and open yet another.
        DialogHook outer = set_dialog_hook([&](HWND dlg, ULONG) {
            ownerEnabledDuring = pm::widget_of(main)->isEnabled();
            WinDismissDlg(dlg, 0);
        });
        WinDlgBox(HWND_DESKTOP, main, TestDlgProc, 0, 1, nullptr);
        set_dialog_hook(outer);
        // WinDlgBox has returned, so the inner dialog is over and its owner must already be
        // enabled again.
        ownerEnabledAfter = pm::widget_of(main)->isEnabled();
        WinDismissDlg(main, 0);
    });
    EXPECT_FALSE(ownerEnabledDuring);
    EXPECT_TRUE(ownerEnabledAfter);
}

// What reached the procedure of an owner dialog while a dialog of its own ran over it.
struct OwnerSeen {
    std::vector<ULONG> messages; // WM_COMMAND, WM_CHAR and WM_CLOSE, in order
    bool enabled = false;
    bool transient = false; // the owner is the dialog's transient parent
};

// Opens template 1 as the owner; from it, template 6 with `owner` (the first dialog, or the
// desktop), over which a person clicks the first dialog's OK, presses Alt+X in its field
// and closes its frame. Returns what the first dialog saw meanwhile and after.
std::pair<OwnerSeen, std::vector<ULONG>> act_on_owner_of(bool owned) {
    OwnerSeen during;
    // The procedure records through this pointer, so moving it to `after` later switches lists
    // without changing the procedure.
    std::vector<ULONG>* seen = &during.messages;
    std::vector<ULONG> after;
    HWND first = NULLHANDLE;
    behaviour = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        // Both dialogs share this procedure, so the handle tells them apart. `first` is null until
        // the driver runs, which keeps start-up messages out. Answering 0 keeps the first dialog
        // open through a command or a close, so the same three acts can be repeated.
        if (hwnd == first && (msg == WM_COMMAND || msg == WM_CHAR || msg == WM_CLOSE)) {
            seen->push_back(msg);
            return 0;
        }
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    };
    // The order here sets the order expected of the results: the click gives WM_COMMAND, Alt+X
    // gives WM_CHAR and the frame gives WM_CLOSE.
    auto act = [&first] {
        control_click(first, 110);
        press(control(first, 201), Qt::Key_X, Qt::AltModifier, "x");
        pm_close_frame(first);
    };
    run_dialog(1, [&](HWND dlg) {
        first = dlg;
        DialogHook outer = set_dialog_hook([&](HWND second, ULONG) {
            act();
            during.enabled = pm::widget_of(first)->isEnabled();
            const QWindow* parent = pm::widget_of(second)->windowHandle()->transientParent();
            // A dialog owned by the desktop may have no transient parent at all, so null counts as
            // not owned.
            during.transient = parent != nullptr && parent == pm::widget_of(first)->windowHandle();
            WinDismissDlg(second, 0);
        });
        WinDlgBox(HWND_DESKTOP, owned ? first : HWND_DESKTOP, TestDlgProc, 0, 6, nullptr);
        set_dialog_hook(outer);
        // From here on the acts belong to the time after the second dialog, and go to the other
        // list.
        seen = &after;
        act();
        WinDismissDlg(first, 0);
    });
    return {during, after};
}

TEST_F(PmTest, AnOwnerTakesNoInputWhileItsDialogRuns) {
    const std::vector<ULONG> acted{WM_COMMAND, WM_CHAR, WM_CLOSE};
    // While held, the owner must see none of the three acts, and they must not be saved up either:
    // afterwards exactly one set arrives, from the second round.
    const auto [ownedDuring, ownedAfter] = act_on_owner_of(true);
    EXPECT_EQ(ownedDuring.messages, std::vector<ULONG>{});
    EXPECT_FALSE(ownedDuring.enabled);
    EXPECT_TRUE(ownedDuring.transient);
    EXPECT_EQ(ownedAfter, acted);

    // Owned by the desktop, the first dialog stays open to a person.
    const auto [freeDuring, freeAfter] = act_on_owner_of(false);
    EXPECT_EQ(freeDuring.messages, acted);
    EXPECT_TRUE(freeDuring.enabled);
    EXPECT_FALSE(freeDuring.transient);
    EXPECT_EQ(freeAfter, acted);
}

TEST_F(PmTest, AnOwnerKeptFromInputStaysSoAfterAnotherOfItsDialogs) {
    // A dialog that opens over an owner already held (a lookup's answer under an open
    // Edit Songs) must not hand the owner back its input when it closes first.
    std::vector<bool> enabled;
    run_dialog(1, [&](HWND first) {
        // One hook serves both inner dialogs. For template 6 it opens template 5 over the same
        // owner before dismissing; for template 5 it only dismisses.
        DialogHook outer = set_dialog_hook([&](HWND nested, ULONG id) {
            if (id == 6) {
                WinDlgBox(HWND_DESKTOP, first, TestDlgProc, 0, 5, nullptr);
                // Template 5 has closed but template 6 is still up, so the owner must still be
                // disabled. An owner simply enabled again at each close would fail here.
                enabled.push_back(pm::widget_of(first)->isEnabled());
            }
            WinDismissDlg(nested, 0);
        });
        WinDlgBox(HWND_DESKTOP, first, TestDlgProc, 0, 6, nullptr);
        set_dialog_hook(outer);
        // The last dialog over the owner has gone, and only now does it take input again.
        enabled.push_back(pm::widget_of(first)->isEnabled());
        WinDismissDlg(first, 0);
    });
    EXPECT_EQ(enabled, (std::vector<bool>{false, true}));
}

TEST_F(PmTest, AnAltLetterHandedOnIsNeverTyped) {
    std::vector<USHORT> altKeys;
    behaviour = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        if (msg == WM_CHAR && (SHORT1FROMMP(mp1) & KC_ALT)) {
            // Noted and then passed on, unlike in the test where the procedure answers the key:
            // the default handling itself must keep the letter out of the field.
            altKeys.push_back(SHORT1FROMMP(mp2));
        }
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    };
    std::string typed = "unset";
    run_dialog(6, [&](HWND dlg) {
        // The template gives this field a text of its own, which would otherwise mix with what is
        // typed.
        WinSetDlgItemText(dlg, 120, "");
        press(control(dlg, 120), Qt::Key_X, Qt::AltModifier, "x");
        press(control(dlg, 120), Qt::Key_X, Qt::AltModifier | Qt::ShiftModifier, "X");
        // A plain letter last, to show that the field does take typing and that the Alt letters
        // alone were held back.
        press(control(dlg, 120), Qt::Key_Y, Qt::NoModifier, "y");
        char text[16];
        WinQueryDlgItemText(dlg, 120, sizeof text, text);
        typed = text;
        WinDismissDlg(dlg, 0);
    });
    EXPECT_EQ(altKeys, (std::vector<USHORT>{'x', 'X'})); // the procedure saw them
    EXPECT_EQ(typed, "y");
}

TEST_F(PmTest, TraceRecordsTitlesMessageBoxesAndBeeps) {
    const support::TempDir scratch;
    // Declared after the folder it writes in, so it is destroyed first.
    const support::TraceFile trace(scratch.path() / "trace.log");
    BeepRecorder beeps = set_beep_recorder([](ULONG, ULONG) {});
    MessageBoxHandler boxes = set_message_box_handler([](const MessageBoxCall&) { return 1u; });
    run_dialog(2, [](HWND dlg) {
        // The line break in the title has to be written as a backslash and an "n", so that each
        // record stays on one line.
        WinSetWindowText(dlg, "Song\nTwo");
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "No Audio CD Found", "Unable to Process", 0,
                      0x4020);
        DosBeep(1380, 500);
        WinDismissDlg(dlg, 0);
    });
    set_beep_recorder(beeps);
    set_message_box_handler(boxes);
    // Fields are parted by tabs. For a message box the caption comes before the text, the reverse
    // of the order in the call.
    EXPECT_EQ(trace.text(), "title\tSong\\nTwo\n"
                            "msgbox\tUnable to Process\tNo Audio CD Found\n"
                            "beep\t1380\t500\n");
}

TEST_F(PmTest, DetachedStartAndSleepGoThroughSeams) {
    std::vector<std::string> started;
    DetachedStarter starter = set_detached_starter(
        [&](const std::string& program, const std::vector<std::string>& arguments) {
            // Program and arguments go into one list, so a single comparison covers the splitting
            // and the order.
            started.push_back(program);
            started.insert(started.end(), arguments.begin(), arguments.end());
            return true;
        });
    std::vector<ULONG> sleeps;
    SleepFunction sleeper = set_sleep_function([&](ULONG ms) { sleeps.push_back(ms); });
    // Split at blanks outside double quotes, but never run by a shell: ";" and "$" are plain
    // characters, and three double quotes stand for one.
    EXPECT_TRUE(start_detached("\"/opt/my mixer/mix\" -x \"two words\" \"\"\"q\"\"\" ;rm $HOME"));
    // Blanks alone name no program, so the call fails, and the list below shows that nothing was
    // started for it.
    EXPECT_FALSE(start_detached("   "));
    // The replaced sleep only notes the time, so the test does not wait two seconds.
    DosSleep(2000);
    set_detached_starter(starter);
    set_sleep_function(sleeper);
    EXPECT_EQ(started, (std::vector<std::string>{"/opt/my mixer/mix", "-x", "two words", "\"q\"",
                                                 ";rm", "$HOME"}));
    // The program's name is found past leading blanks and comes back without its quotes; an empty
    // command gives an empty name.
    EXPECT_EQ(command_program(" \"/opt/my mixer/mix\" -x"), "/opt/my mixer/mix");
    EXPECT_EQ(command_program(""), "");
    EXPECT_EQ(sleeps, (std::vector<ULONG>{2000}));
}

// A task for the main thread waits its turn in the event queue even when it is sent from the
// main thread itself: a drive's report never runs in the middle of a command.
TEST_F(PmTest, TasksForTheMainThreadAlwaysWaitForTheEventQueue) {
    std::vector<std::string> order;
    EXPECT_TRUE(run_on_main_thread([&] { order.push_back("main"); }));
    // The worker only queues its task. Joining it before the queue is run works because the call
    // does not wait for the task to finish, and it leaves `order` to the main thread alone.
    std::thread worker([&] { run_on_main_thread([&] { order.push_back("worker"); }); });
    worker.join();
    order.push_back("sent");
    // Several passes, in case a task needs more than one to come through. Both must have run
    // before the test ends, as they hold `order` by reference.
    for (int hop = 0; hop < 3; ++hop) {
        QApplication::processEvents();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"sent", "main", "worker"}));
}

} // namespace

// A start sizes its first window by the measure of the system font it kept, without measuring
// the font; once the window is painted the font is measured, and a measure that has changed
// (fonts installed or removed) re-sizes the window and is kept for the next start. A kept
// measure of another font, or a damaged one, is not used, and the font's own is kept instead.
TEST_F(PmTest, AKeptFontMeasureSizesTheWindowUntilTheFontIsMeasured) {
    const support::TempDir cache;
    // Points the cache at a temporary folder, so the test neither reads nor changes the user's own
    // kept measure.
    const support::ScopedEnvironment folder("XDG_CACHE_HOME", cache.path().c_str());
    const std::filesystem::path kept = cache.path() / "spindle" / "font-measure";
    const DialogTemplate& main = *find_dialog_template(2);
    // Template sizes are in dialog units; this turns them into the pel size a given measure should
    // produce.
    const auto size_by = [&main](const pm::DialogUnits& units) {
        return QSize(units.x(main.cx), units.y(main.cy));
    };
    // A first start measures the font and keeps the measure: its key, its width and height.
    pm::keep_font_measure(true);
    // Nothing is kept yet, so this measures the font and writes the file that is read next. It
    // serves as the right answer throughout.
    const pm::DialogUnits real = pm::dialog_units();
    const std::string first = support::read_file(kept);
    // The file is one line, parted by tabs, and the key that names the font is everything before
    // the first tab.
    const std::string key = first.substr(0, first.find('\t'));
    ASSERT_FALSE(key.empty());
    // Doubled in both directions, so a window sized by it cannot be mistaken for one sized by the
    // true measure.
    const pm::DialogUnits wrong{real.charWidth * 2, real.charHeight * 2};
    // 17 significant digits bring a double back exactly. Two such numbers of at most 24
    // characters, two tabs, a line break and the terminator come to 52 bytes.
    char wrongSizes[64];
    std::snprintf(wrongSizes, sizeof wrongSizes, "\t%.17g\t%.17g\n", wrong.charWidth,
                  wrong.charHeight);

    struct Case {
        const char* name;
        std::string kept;
        QSize shownAt; // before the window is painted
    };
    // Only the first case has both a matching key and readable numbers, so only there may the
    // window open at the wrong size. The other two must open at the right size at once.
    const std::vector<Case> cases{
        {"this font's measure, now changed", key + wrongSizes, size_by(wrong)},
        {"another font's measure", "Other,9@96" + std::string(wrongSizes), size_by(real)},
        {"a damaged measure", key + "\tsix\n", size_by(real)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the new start below, which must find this text when it looks for a kept
        // measure.
        support::write_file(kept, c.kept);
        pm::keep_font_measure(true); // a new start: nothing measured yet
        run_dialog(2, [&](HWND dlg) {
            QWidget* window = pm::widget_of(dlg);
            EXPECT_EQ(window->size(), c.shownAt);
            // Waiting runs the event loop, so the window can be painted and then re-sized. The 60
            // seconds are an upper limit, and the wait ends as soon as the size is right.
            EXPECT_TRUE(QTest::qWaitFor([&] { return window->size() == size_by(real); }, 60'000));
            // The buttons are placed by the measure too: the row fills the window's height.
            EXPECT_EQ(control(dlg, 112)->geometry().bottom(), window->height() - 1);
            WinDismissDlg(dlg, 0);
        });
        // In each case the file must end up as the first start wrote it, byte for byte, whether
        // the kept measure was outdated, foreign or damaged.
        EXPECT_EQ(support::read_file(kept), first);
    }
    // Switched off again while the temporary folder is still in force, so later tests keep no
    // measure.
    pm::keep_font_measure(false);
}
