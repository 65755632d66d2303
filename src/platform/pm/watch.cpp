/*
 * Holds the one change observer and runs it on request, and reads or changes the state of a window
 * through its Qt widget.
 */
#include "platform/pm/watch.h"

#include "platform/pm/internal.h"

#include <QApplication>
#include <QWidget>

#include <utility>

namespace pm {

namespace {

std::function<void()>& change_observer() {
    static std::function<void()> observer;
    return observer;
}

} // namespace

void set_change_observer(std::function<void()> observer) {
    change_observer() = std::move(observer);
}

void tell_change_observer() {
    // An empty function tests false, so a removed observer is skipped instead of throwing
    // std::bad_function_call.
    if (const std::function<void()>& observer = change_observer()) {
        observer();
    }
}

bool takes_input(HWND hwnd) {
    const QWidget* window = widget_of(hwnd);
    return window != nullptr && window->isEnabled() && QApplication::activeModalWidget() == nullptr;
}

void bring_to_front(HWND hwnd) {
    QWidget* window = widget_of(hwnd);
    if (window == nullptr) {
        return;
    }
    // show() alone would leave a minimised window minimised.
    if (window->isMinimized()) {
        window->showNormal();
    } else {
        window->show();
    }
    window->raise();
    window->activateWindow();
}

} // namespace pm
