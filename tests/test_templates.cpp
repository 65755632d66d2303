// The dialog templates as data, and the Qt windows that WinDlgBox builds from them.
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "resources/templates.h"
#include "support.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Opens template `id`, runs `inspect` on it and its window, and closes it.
void inspect_dialog(ULONG id, const std::function<void(HWND, QWidget*)>& inspect) {
    // The inspection runs inside the callback, while the dialog is up, so the handle and the
    // widget pointer must not be kept after it returns.
    const ULONG result = support::with_dialog(id, support::PlainDlgProc,
                                              [&](HWND dlg) { inspect(dlg, pm::widget_of(dlg)); });
    // The expectations sit in the callback, so a template that fails to open could otherwise pass
    // unchecked. The assertion ends only this helper: a caller looping over templates goes on to
    // the next.
    ASSERT_NE(result, DID_ERROR);
}

QWidget* control(HWND dlg, ULONG id) {
    return pm::widget_of(WinWindowFromID(dlg, id));
}

// Some kinds share a widget class. MultiList and SingleList are both QListWidget and differ in
// selection mode, while Label and Picture are both QLabel and only a Label has its text compared.
enum Kind { PictureButton, CheckBox, Entry, MultiList, SingleList, Label, Picture, HalfTone };

// A row is identified by dialog and id together, because ids repeat between dialogs: 101 is a
// button in dialog 2 but a label in dialogs 1 and 5.
struct Expected {
    ULONG dialog;
    ULONG id;
    Kind kind;
    // For an Entry this is the content it starts with, such as MIXA.EXE in dialog 6. List, Picture
    // and HalfTone rows leave it empty and it is not compared; a PictureButton must have no text
    // whatever stands here.
    const char* text; // label and check box texts as shown
};

// Every control the program addresses or shows, with the kind of widget it must be.
const std::vector<Expected> controls{
    {2, 112, PictureButton, ""},
    {2, 113, PictureButton, ""},
    {2, 114, PictureButton, ""},
    {2, 117, PictureButton, ""},
    {2, 101, PictureButton, ""},
    {2, 111, PictureButton, ""},
    {1, 201, Entry, ""},
    {1, 202, Entry, ""},
    {1, 103, PictureButton, ""},
    {1, 110, PictureButton, ""},
    {1, 117, PictureButton, ""},
    {1, 102, PictureButton, ""},
    {1, 104, PictureButton, ""},
    {1, 106, PictureButton, ""},
    {1, 118, CheckBox, "Repeat"},
    {1, 119, CheckBox, "Auto Play"},
    {1, 120, CheckBox, "Shuffle Play"},
    {1, 107, PictureButton, ""},
    {1, 108, PictureButton, ""},
    {1, 109, PictureButton, ""},
    {1, 302, MultiList, ""},
    {1, 303, MultiList, ""},
    {1, 101, Label, "Artist:"},
    {1, 111, Label, "Album:"},
    {1, 115, Label, "Song List"},
    {1, 116, Label, "Play Order"},
    {1, 121, CheckBox, "Auto Eject"},
    {3, 203, Entry, ""},
    {3, 115, PictureButton, ""},
    {3, 116, PictureButton, ""},
    {3, 110, PictureButton, ""},
    {3, 117, PictureButton, ""},
    {3, 301, SingleList, ""},
    {5, 101, Label, "Spindle v1.2"},
    {5, 16, Picture, ""},
    {5, 18, HalfTone, ""},
    {5, 110, PictureButton, ""},
    {6, 120, Entry, "MIXA.EXE"},
    {6, 102, Label, "Full Path To Mixer"},
    {6, 110, PictureButton, ""},
    {6, 117, PictureButton, ""},
};

TEST(Templates, EveryControlBecomesTheRightWidget) {
    for (const Expected& e : controls) {
        SCOPED_TRACE("dialog " + std::to_string(e.dialog) + " control " + std::to_string(e.id));
        // The dialog is opened afresh for each row, so no check sees state left by an earlier one.
        // A failed assertion leaves only this lambda, and the remaining rows are still tested.
        inspect_dialog(e.dialog, [&](HWND dlg, QWidget*) {
            QWidget* w = control(dlg, e.id);
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(w->isVisible());
            EXPECT_TRUE(w->isEnabled());
            switch (e.kind) {
            case PictureButton: {
                auto* button = qobject_cast<QPushButton*>(w);
                ASSERT_NE(button, nullptr);
                EXPECT_TRUE(button->text().isEmpty()); // "#n" names a picture, never shown
                // In a Qt dialog the default button is pressed by Enter even when the focus is in
                // another field.
                EXPECT_FALSE(button->isDefault());
                break;
            }
            case CheckBox: {
                auto* box = qobject_cast<QCheckBox*>(w);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->text().toStdString(), e.text);
                EXPECT_FALSE(box->isChecked());
                break;
            }
            case Entry: {
                auto* edit = qobject_cast<QLineEdit*>(w);
                ASSERT_NE(edit, nullptr);
                EXPECT_EQ(edit->text().toStdString(), e.text);
                break;
            }
            case MultiList:
            case SingleList: {
                auto* list = qobject_cast<QListWidget*>(w);
                ASSERT_NE(list, nullptr);
                EXPECT_EQ(list->selectionMode(), e.kind == MultiList
                                                     ? QAbstractItemView::MultiSelection
                                                     : QAbstractItemView::SingleSelection);
                break;
            }
            case Label: {
                auto* label = qobject_cast<QLabel*>(w);
                ASSERT_NE(label, nullptr);
                EXPECT_EQ(label->text().toStdString(), e.text);
                // The tab order test steps over widgets without focus, so a label that took focus
                // would also upset the walk there.
                EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
                break;
            }
            case Picture: ASSERT_NE(qobject_cast<QLabel*>(w), nullptr); break;
            case HalfTone: {
                // QLabel derives from QFrame, so the cast alone would accept a label too. The Box
                // shape is what tells the half-tone frame apart.
                auto* frame = qobject_cast<QFrame*>(w);
                ASSERT_NE(frame, nullptr);
                EXPECT_EQ(frame->frameShape(), QFrame::Box);
                break;
            }
            }
        });
    }
}

TEST(Templates, ControlsAreCreatedInTemplateOrderWithTabStops) {
    for (const DialogTemplate& t : all_dialog_templates()) {
        SCOPED_TRACE("dialog " + std::to_string(t.id));
        inspect_dialog(t.id, [&](HWND dlg, QWidget* window) {
            // Children in creation order are the template's controls in its order.
            std::vector<HWND> expected;
            for (const ControlTemplate& c : t.controls) {
                // The lookup goes by id, so this list is right only while ids are unique within
                // the dialog, which the last test checks.
                expected.push_back(WinWindowFromID(dlg, c.id));
            }
            std::vector<HWND> actual;
            for (QObject* child : window->children()) {
                // A window's children can include objects that are not widgets, such as layouts,
                // and these have no place in the template.
                if (child->isWidgetType()) {
                    actual.push_back(pm::handle_of(child));
                }
            }
            // Comparing whole vectors also catches a missing control or an extra child widget that
            // the template does not name.
            EXPECT_EQ(actual, expected);
            // Tab order follows the template among the tab stops.
            QWidget* first = nullptr;
            for (const ControlTemplate& c : t.controls) {
                if (c.style & style::WS_TABSTOP) {
                    first = control(dlg, c.id);
                    break;
                }
            }
            // Each template must have at least one tab stop, as the walk below needs a place to
            // start.
            ASSERT_NE(first, nullptr);
            QWidget* w = first;
            for (const ControlTemplate& c : t.controls) {
                // The walk already stands on the first tab stop, so it is skipped along with the
                // controls that are no tab stops.
                if (!(c.style & style::WS_TABSTOP) || control(dlg, c.id) == first) {
                    continue;
                }
                w = w->nextInFocusChain();
                // Qt's focus chain links widgets that take no focus as well. With a button, a
                // label and an entry in a row, one step from the button reaches the label and this
                // loop moves on to the entry. The chain is a ring, so the loop ends only if some
                // widget in it takes focus.
                while (w->focusPolicy() == Qt::NoFocus) {
                    w = w->nextInFocusChain();
                }
                // A control that takes focus without being a tab stop would halt the walk early
                // and fail here. The walk goes on from where it really is, so one misplaced
                // control can make later ones fail too.
                EXPECT_EQ(w, control(dlg, c.id)) << "tab stop " << c.id;
            }
        });
    }
}

TEST(Templates, FramesCarryTitlesAndOnlyTheirOwnButtons) {
    struct Frame {
        ULONG id;
        const char* title;
        bool close;
        bool minimise;
    };
    // Only dialog 2, the main window, has close and minimise buttons in its frame; the other four
    // must show neither.
    for (const Frame f :
         {Frame{2, "Spindle", true, true}, Frame{1, "Album Information", false, false},
          Frame{3, "Edit Songs", false, false}, Frame{5, "About Spindle", false, false},
          Frame{6, "Audio Mixer", false, false}}) {
        SCOPED_TRACE(f.title);
        inspect_dialog(f.id, [&](HWND, QWidget* window) {
            EXPECT_EQ(window->windowTitle().toStdString(), f.title);
            const Qt::WindowFlags flags = window->windowFlags();
            EXPECT_TRUE(flags & Qt::WindowTitleHint);
            EXPECT_EQ(bool(flags & Qt::WindowCloseButtonHint), f.close);
            EXPECT_EQ(bool(flags & Qt::WindowMinimizeButtonHint), f.minimise);
            EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
            EXPECT_EQ(window->minimumSize(), window->maximumSize()); // not sizeable
        });
    }
}

TEST(Templates, DialogUnitsAndUpwardYBecomePixels) {
    const pm::DialogUnits units = pm::dialog_units();
    inspect_dialog(2, [&](HWND dlg, QWidget* window) {
        // The 20-unit main window holds its 19-unit row of buttons whole, at the bottom.
        EXPECT_EQ(window->height(), units.y(20));
        std::vector<std::pair<int, ULONG>> byX;
        for (ULONG id : {112u, 113u, 114u, 117u, 101u, 111u}) {
            const QRect r = control(dlg, id)->geometry();
            // QRect::bottom() is top + height - 1, the last row inside the rectangle, so a control
            // touching the window's lower edge ends at height - 1.
            EXPECT_EQ(r.bottom(), window->height() - 1) << id;
            EXPECT_GE(r.top(), 0) << id;
            EXPECT_EQ(r.size(), QSize(units.x(25), units.y(19))) << id;
            byX.emplace_back(r.x(), id);
        }
        // Pairs sort by x first, which gives the order on screen whatever order the ids were
        // listed in.
        std::sort(byX.begin(), byX.end());
        std::vector<ULONG> leftToRight;
        for (auto& [x, id] : byX) {
            leftToRight.push_back(id);
        }
        // exit, stop, previous, play, next, album editor
        EXPECT_EQ(leftToRight, (std::vector<ULONG>{117, 101, 111, 112, 113, 114}));
        // Each position is converted before subtracting, as units.x(28) could differ by a pixel if
        // the conversion rounds.
        EXPECT_EQ(control(dlg, 101)->x() - control(dlg, 117)->x(), units.x(29) - units.x(1));
    });
    inspect_dialog(1, [&](HWND dlg, QWidget* window) {
        // y grows upward: the artist field lies above the album field, the check boxes at
        // the very bottom, and the play order list to the right of the song list.
        EXPECT_LT(control(dlg, 201)->y(), control(dlg, 202)->y());
        // Two dialog units stay free below the check box. If the window were 400 pixels high and
        // two units made 4, its last row would be 395.
        EXPECT_EQ(control(dlg, 118)->geometry().bottom(), window->height() - 1 - units.y(2));
        EXPECT_GT(control(dlg, 303)->x(), control(dlg, 302)->geometry().right());
        EXPECT_EQ(control(dlg, 201)->x(), units.x(35));
        EXPECT_EQ(window->width(), units.x(239));
    });
}

TEST(Templates, FramesStartAtTheirTemplatePositionFromTheScreenBottom) {
    const pm::DialogUnits units = pm::dialog_units();
    inspect_dialog(3, [&](HWND dlg, QWidget*) {
        SWP swp;
        // The structure is not initialised, so its fields may be read only after the call has
        // succeeded.
        ASSERT_TRUE(WinQueryWindowPos(dlg, &swp));
        EXPECT_EQ(swp.x, units.x(15));
        // Presentation Manager counts y upward from the bottom of the screen, so this value is
        // compared without turning it over as Qt's downward y would need.
        EXPECT_EQ(swp.y, units.y(37));
    });
}

TEST(Templates, MenuTenHoldsOneEmptyItem) {
    const MenuTemplate* menu = find_menu_template(10);
    ASSERT_NE(menu, nullptr);
    // This must stop the test on failure, since items[0] of an empty vector is undefined.
    ASSERT_EQ(menu->items.size(), 1u);
    EXPECT_EQ(menu->items[0].id, 1);
    EXPECT_EQ(menu->items[0].text, "");
    // 1 is the id of a dialog and of the item above, but of no menu, so the lookup must give null.
    EXPECT_EQ(find_menu_template(1), nullptr);
}

TEST(Templates, ControlIdsAreUniqueWithinEachDialog) {
    for (const DialogTemplate& t : all_dialog_templates()) {
        // The set starts empty for each dialog, because sharing an id between dialogs is allowed:
        // 117 occurs in four of them.
        std::set<int> ids;
        for (const ControlTemplate& c : t.controls) {
            EXPECT_TRUE(ids.insert(c.id).second) << "dialog " << t.id << " id " << c.id;
        }
    }
}

} // namespace
