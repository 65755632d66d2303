// What assistive technology sees of the dialogs, through Qt's accessibility interfaces (the
// ones its AT-SPI bridge reads): names, roles and tool tips of the controls, the labels of
// the fields, and the focus moving with Tab as it does with the arrow keys.
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "resources/templates.h"
#include "support.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QWidget* control(HWND dlg, ULONG id) {
    return pm::widget_of(WinWindowFromID(dlg, id));
}

std::string accessible_text(QWidget* widget, QAccessible::Text which) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    return a == nullptr ? std::string("<none>") : a->text(which).toStdString();
}

// Runs template `id` with `proc` and calls `body` once it is up.
void with_dialog(ULONG id, PFNWP proc, const std::function<void(HWND)>& body) {
    ASSERT_NE(support::with_dialog(id, proc, body), DID_ERROR);
}

struct Named {
    ULONG dialog;
    ULONG id;
    QAccessible::Role role;
    const char* name;
    const char* toolTip; // also the description a screen reader reads after the name
};

TEST(Accessibility, PictureButtonsAndFieldsAreNamed) {
    const std::vector<Named> cases{
        {2, 117, QAccessible::Button, "Exit", "Exit (Alt+X)"},
        {2, 101, QAccessible::Button, "Stop", "Stop (Alt+S)"},
        {2, 111, QAccessible::Button, "Previous", "Previous (Alt+B)"},
        {2, 112, QAccessible::Button, "Play", "Play (Alt+P)"},
        {2, 113, QAccessible::Button, "Next", "Next (Alt+F)"},
        {2, 114, QAccessible::Button, "Album", "Album (Alt+E)"},
        {1, 110, QAccessible::Button, "OK", "OK (Alt+O)"},
        {1, 117, QAccessible::Button, "Exit", "Exit (Alt+X)"},
        {1, 102, QAccessible::Button, "Audio Mixer", "Audio Mixer"},
        {1, 103, QAccessible::Button, "Edit Songs", "Edit Songs"},
        {1, 104, QAccessible::Button, "Delete Album", "Delete Album"},
        {1, 106, QAccessible::Button, "About Spindle", "About Spindle"},
        {1, 107, QAccessible::Button, "Add to Play Order", "Add to Play Order"},
        {1, 108, QAccessible::Button, "Remove from Play Order", "Remove from Play Order"},
        {1, 109, QAccessible::Button, "Swap in Play Order", "Swap in Play Order"},
        {1, 201, QAccessible::EditableText, "Artist", ""},
        {1, 202, QAccessible::EditableText, "Album", ""},
        {1, 302, QAccessible::List, "Song List", ""},
        {1, 303, QAccessible::List, "Play Order", ""},
        {1, 118, QAccessible::CheckBox, "Repeat", ""},
        {3, 115, QAccessible::Button, "Add Title", "Add Title (Alt+A)"},
        {3, 116, QAccessible::Button, "Delete Title", "Delete Title (Alt+D)"},
        {3, 203, QAccessible::EditableText, "Song Title", ""},
        {6, 120, QAccessible::EditableText, "Full Path To Mixer", ""},
        {6, 117, QAccessible::Button, "Cancel", "Cancel"},
        {5, 110, QAccessible::Button, "OK", "OK"},
    };
    for (const Named& n : cases) {
        SCOPED_TRACE("dialog " + std::to_string(n.dialog) + " control " + std::to_string(n.id));
        with_dialog(n.dialog, support::PlainDlgProc, [&](HWND dlg) {
            QWidget* w = control(dlg, n.id);
            ASSERT_NE(w, nullptr);
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->role(), n.role);
            EXPECT_EQ(accessible_text(w, QAccessible::Name), n.name);
            EXPECT_EQ(w->toolTip().toStdString(), n.toolTip);
            EXPECT_EQ(accessible_text(w, QAccessible::Description), n.toolTip);
        });
    }
}

// A button added to a template without a name would be silent to a screen reader.
TEST(Accessibility, EveryPictureButtonOfEveryTemplateHasANameAndToolTip) {
    for (const DialogTemplate& t : all_dialog_templates()) {
        for (const ControlTemplate& c : t.controls) {
            if (c.cls != ControlClass::Button || !(c.style & (style::BS_BITMAP | style::BS_ICON))) {
                continue;
            }
            SCOPED_TRACE("dialog " + std::to_string(t.id) + " control " + std::to_string(c.id));
            EXPECT_FALSE(c.name.empty());
            with_dialog(t.id, support::PlainDlgProc, [&](HWND dlg) {
                EXPECT_NE(accessible_text(control(dlg, c.id), QAccessible::Name), "");
                EXPECT_FALSE(control(dlg, c.id)->toolTip().isEmpty());
            });
        }
    }
}

// A screen reader says what kind of window has come up, by its title: the main window is the
// application's frame, every other window a dialog (never a nameless client area).
TEST(Accessibility, WindowsAreAFrameOrADialogByTheirTitles) {
    const struct {
        ULONG dialog;
        QAccessible::Role role;
        const char* name;
    } cases[] = {
        {2, QAccessible::Window, "Spindle"},     {1, QAccessible::Dialog, "Album Information"},
        {3, QAccessible::Dialog, "Edit Songs"},  {5, QAccessible::Dialog, "About Spindle"},
        {6, QAccessible::Dialog, "Audio Mixer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("dialog " + std::to_string(c.dialog));
        with_dialog(c.dialog, support::PlainDlgProc, [&](HWND dlg) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(pm::widget_of(dlg));
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->role(), c.role);
            EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name);
            // Its controls are still its children, as the bridge walks them.
            EXPECT_GT(a->childCount(), 0);
        });
    }
}

TEST(Accessibility, LabelsNameTheirFields) {
    struct Pair {
        ULONG dialog, label, field;
    };
    for (const Pair p : {Pair{1, 101, 201}, Pair{1, 111, 202}, Pair{6, 102, 120}}) {
        SCOPED_TRACE("dialog " + std::to_string(p.dialog) + " field " + std::to_string(p.field));
        with_dialog(p.dialog, support::PlainDlgProc, [&](HWND dlg) {
            QAccessibleInterface* field =
                QAccessible::queryAccessibleInterface(control(dlg, p.field));
            QAccessibleInterface* label =
                QAccessible::queryAccessibleInterface(control(dlg, p.label));
            ASSERT_NE(field, nullptr);
            ASSERT_NE(label, nullptr);
            bool labelled = false;
            for (const auto& [other, relation] : field->relations(QAccessible::Label)) {
                labelled = labelled || other->object() == label->object();
            }
            EXPECT_TRUE(labelled);
        });
    }
}

// The main window's procedure answers every character itself, with no default handling.
MRESULT KeepEveryCharacter(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return msg == WM_CHAR ? 0 : WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The control with the focus, as assistive technology asks the window for it.
QObject* focused(HWND dlg) {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(pm::widget_of(dlg));
    QAccessibleInterface* child = window == nullptr ? nullptr : window->focusChild();
    return child == nullptr ? nullptr : child->object();
}

void press(HWND dlg, int key, Qt::KeyboardModifiers mods) {
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr) {
        target = pm::widget_of(dlg)->focusWidget();
    }
    QKeyEvent event(QEvent::KeyPress, key, mods, key == Qt::Key_Tab ? "\t" : "");
    QApplication::sendEvent(target, &event);
}

// The id of the control of template `id` that has the focus; 0 for none.
ULONG focused_id(ULONG id, HWND dlg) {
    for (const ControlTemplate& c : find_dialog_template(id)->controls) {
        if (control(dlg, c.id) == focused(dlg)) {
            return c.id;
        }
    }
    return 0;
}

// The focus after each key, from control `start` of template `id`, as a list of ids.
std::vector<ULONG> walk(ULONG id, ULONG start,
                        const std::vector<std::pair<int, Qt::KeyboardModifiers>>& keys) {
    std::vector<ULONG> ids;
    with_dialog(id, KeepEveryCharacter, [&](HWND dlg) {
        pm::widget_of(dlg)->activateWindow();
        control(dlg, start)->setFocus();
        for (const auto& [key, mods] : keys) {
            press(dlg, key, mods);
            ids.push_back(focused_id(id, dlg));
        }
    });
    return ids;
}

TEST(Accessibility, TabAndShiftTabMoveLikeTheArrowKeys) {
    const auto tab = std::pair{Qt::Key_Tab, Qt::KeyboardModifiers(Qt::NoModifier)};
    const auto shiftTab = std::pair{Qt::Key_Backtab, Qt::KeyboardModifiers(Qt::ShiftModifier)};
    const auto right = std::pair{Qt::Key_Right, Qt::KeyboardModifiers(Qt::NoModifier)};
    const auto left = std::pair{Qt::Key_Left, Qt::KeyboardModifiers(Qt::NoModifier)};
    struct Case {
        ULONG dialog, start;
        std::vector<ULONG> expected; // after Tab, Tab, Shift+Tab
    };
    for (const Case& c : {Case{2, 112, {113, 114, 113}}, Case{2, 111, {112, 113, 112}},
                          Case{1, 103, {110, 117, 110}}, Case{3, 115, {116, 110, 116}}}) {
        SCOPED_TRACE("dialog " + std::to_string(c.dialog) + " from " + std::to_string(c.start));
        EXPECT_EQ(walk(c.dialog, c.start, {tab, tab, shiftTab}), c.expected);
        EXPECT_EQ(walk(c.dialog, c.start, {right, right, left}), c.expected);
    }
    // Out of an entry field, whose arrow keys move the cursor, Tab still moves on.
    EXPECT_EQ(walk(1, 201, {tab, shiftTab}), (std::vector<ULONG>{202, 201}));
}

} // namespace
