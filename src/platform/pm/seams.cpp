// The test seams and the helpers that drive dialogs as a user would.
#include "platform/pm/seams.h"

#include "platform/pm/internal.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

namespace {

// The old value is moved out before the slot is overwritten, so a test can keep it and hand it
// back to the same setter afterwards.
template <typename T> T replace(T& slot, T value) {
    T previous = std::move(slot);
    slot = std::move(value);
    return previous;
}

} // namespace

using namespace pm;

MessageBoxHandler set_message_box_handler(MessageBoxHandler handler) {
    return replace(hooks::message_box, std::move(handler));
}
DialogHook set_dialog_hook(DialogHook hook) {
    return replace(hooks::dialog_created, std::move(hook));
}
BeepRecorder set_beep_recorder(BeepRecorder recorder) {
    return replace(hooks::beep, std::move(recorder));
}
SleepFunction set_sleep_function(SleepFunction sleep) {
    return replace(hooks::sleep, std::move(sleep));
}
DetachedStarter set_detached_starter(DetachedStarter starter) {
    return replace(hooks::start_detached, std::move(starter));
}

void pm_press_key(HWND dlg, char ch, USHORT flags) {
    if (Dialog* dialog = dialog_of(dlg)) {
        // Going through unsigned char prevents sign extension: where char is signed, 0xE9 is -23
        // and would become 0xFFE9 in 16 bits instead of 0x00E9.
        dialog->deliverKey(static_cast<USHORT>(flags | KC_CHAR), static_cast<unsigned char>(ch), 0);
    }
}

void pm_press_escape(HWND dlg) {
    if (Dialog* dialog = dialog_of(dlg)) {
        dialog->deliverKey(KC_VIRTUALKEY, 0, VK_ESC);
    }
}

void pm_click(HWND dlg, ULONG id) {
    // An unknown id gives NULLHANDLE, which no object has since handles start at 0x100, so the
    // cast yields null and nothing is clicked.
    if (auto* button = qobject_cast<QAbstractButton*>(widget_of(WinWindowFromID(dlg, id)))) {
        button->click();
    }
}

void pm_type(HWND dlg, ULONG id, const char* text) {
    if (auto* edit = qobject_cast<QLineEdit*>(widget_of(WinWindowFromID(dlg, id)))) {
        edit->insert(QString::fromUtf8(text));
    }
}

void pm_close_frame(HWND dlg) {
    if (QWidget* widget = widget_of(dlg)) {
        widget->close();
    }
}

void pm_set_minimized(HWND dlg, bool minimized) {
    if (QWidget* widget = widget_of(dlg)) {
        // Only the minimized bit changes, so a maximized window keeps that state through both
        // calls.
        widget->setWindowState(minimized ? (widget->windowState() | Qt::WindowMinimized)
                                         : (widget->windowState() & ~Qt::WindowMinimized));
    }
}

void pm_process_pending() {
    // WinPostMsg queues its messages as posted events, which this call delivers; processEvents
    // then handles timers and window system events as well.
    QApplication::sendPostedEvents();
    QApplication::processEvents(QEventLoop::AllEvents);
}

bool pm_process_events_until(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of 0.
    while (!done()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        // Returns as soon as nothing is pending, so the loop polls; the 10 ms cap brings it back
        // to both tests when events keep coming.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

namespace {

std::vector<Dialog*> open_dialogs() {
    std::vector<Dialog*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = dynamic_cast<Dialog*>(widget);
        // Visibility is not asked, so a hidden dialog counts as open until it is dismissed.
        if (dialog != nullptr && !dialog->isDismissed()) {
            dialogs.push_back(dialog);
        }
    }
    return dialogs;
}

} // namespace

int pm_open_dialog_count() {
    return static_cast<int>(open_dialogs().size());
}

HWND pm_top_dialog() {
    // NULLHANDLE is 0, below every handle given out, so it survives only when no dialog is open.
    HWND top = NULLHANDLE;
    for (Dialog* dialog : open_dialogs()) {
        top = std::max(top, dialog->hwnd()); // handles grow with creation
    }
    return top;
}

ULONG pm_dialog_template(HWND dlg) {
    const Dialog* dialog = dialog_of(dlg);
    return dialog == nullptr ? 0 : dialog->templateId();
}

std::string pm_menu_items(HWND hmenu) {
    std::string items;
    if (const QMenu* menu = menu_of(hmenu)) {
        for (const QAction* action : menu->actions()) {
            if (!items.empty()) {
                items += '\n';
            }
            // An action without data reads as id 0, so a separator without any is listed as "0:-".
            items += std::to_string(action->data().toUInt()) + ":";
            items +=
                action->isSeparator() ? std::string("-") : label_text(action->text()).toStdString();
        }
    }
    return items;
}

bool pm_menu_is_open(HWND hmenu) {
    const QMenu* menu = menu_of(hmenu);
    return menu != nullptr && menu->isVisible();
}

void pm_choose_menu_item(HWND hmenu, USHORT id) {
    QMenu* menu = menu_of(hmenu);
    if (menu == nullptr) {
        return;
    }
    for (QAction* action : menu->actions()) {
        // Separators are passed over because theirs may be the same number, for instance 0 when
        // they carry no data.
        if (!action->isSeparator() && action->data().toUInt() == id) {
            menu->hide();
            action->trigger(); // QMenu::triggered follows, as for a click
            // Ends the walk at the first match, since the handlers just run may have changed the
            // menu and its actions.
            return;
        }
    }
}
