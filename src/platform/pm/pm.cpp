// The window layer's handles, the application object and the delivery of messages.
#include "platform/pm/internal.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>

#include <functional>
#include <mutex>
#include <unordered_map>

namespace pm {

namespace {

std::unordered_map<HWND, QPointer<QObject>>& handle_table() {
    static std::unordered_map<HWND, QPointer<QObject>> table;
    return table;
}

const char* const HANDLE_PROPERTY = "pm_hwnd";
HWND next_handle = 0x100;

// The application object, when this layer made it. Other threads post to the main thread
// through it, so it is made and deleted under this lock.
QApplication* own_application = nullptr;
std::mutex application_lock;

} // namespace

HWND register_object(QObject* object) {
    const HWND hwnd = next_handle++;
    handle_table()[hwnd] = object;
    object->setProperty(HANDLE_PROPERTY, hwnd);
    QObject::connect(object, &QObject::destroyed, [hwnd] { handle_table().erase(hwnd); });
    return hwnd;
}

QObject* object_of(HWND hwnd) {
    auto& table = handle_table();
    auto it = table.find(hwnd);
    return it == table.end() ? nullptr : it->second.data();
}

HWND handle_of(const QObject* object) {
    return object == nullptr ? NULLHANDLE : object->property(HANDLE_PROPERTY).toUInt();
}

Dialog* dialog_of(HWND hwnd) {
    return dynamic_cast<Dialog*>(object_of(hwnd));
}
QWidget* widget_of(HWND hwnd) {
    return qobject_cast<QWidget*>(object_of(hwnd));
}
QMenu* menu_of(HWND hwnd) {
    return qobject_cast<QMenu*>(object_of(hwnd));
}

QRect screen_rect() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen == nullptr ? QRect(0, 0, 640, 480) : screen->geometry();
}

} // namespace pm

using namespace pm;

HAB WinInitialize(ULONG /*options*/) {
    if (QApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "spindle";
        static char* argv[] = {name, nullptr};
        // A start sizes its windows by the measure of the system font it kept; without one,
        // the fonts are read while the application is made.
        keep_font_measure(true);
        if (!font_measure_kept()) {
            read_fonts_ahead();
        }
        own_application = new QApplication(argc, argv);
        watch_session_end(own_application);
        // The font is measured now, while a start may wait on other things, not once the
        // first dialog is laid out by it.
        (void)dialog_units();
    }
    return 1;
}

HMQ WinCreateMsgQueue(HAB hab, LONG /*queueSize*/) {
    return hab == 0 ? 0 : 1;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
    return hmq != 0;
}

BOOL WinTerminate(HAB /*hab*/) {
    await_fonts();
    const std::lock_guard lock(application_lock);
    delete own_application;
    own_application = nullptr;
    return TRUE;
}

LONG WinQuerySysValue(HWND /*desktop*/, LONG index) {
    switch (index) {
    case SV_CXSCREEN: return screen_rect().width();
    case SV_CYSCREEN: return screen_rect().height();
    default: return 0;
    }
}
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (Dialog* dialog = dialog_of(hwnd)) {
        return dialog->dispatch(msg, mp1, mp2);
    }
    if (QObject* object = object_of(hwnd)) {
        return control_message(object, msg, mp1, mp2);
    }
    return 0;
}

// Always through the event queue, from the main thread as well: a report must not run in the
// middle of the command during which it arose.
bool run_on_main_thread(std::function<void()> task) {
    const std::lock_guard lock(application_lock);
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return false;
    }
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
    return true;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    const std::lock_guard lock(application_lock);
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return FALSE;
    }
    // Safe from any thread: the message is delivered by the main thread's event loop, and
    // a window that has gone by then gets nothing.
    QMetaObject::invokeMethod(
        app, [hwnd, msg, mp1, mp2] { WinSendMsg(hwnd, msg, mp1, mp2); }, Qt::QueuedConnection);
    return TRUE;
}

MRESULT WinSendDlgItemMsg(HWND dlg, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return WinSendMsg(WinWindowFromID(dlg, id), msg, mp1, mp2);
}

HWND WinWindowFromID(HWND parent, ULONG id) {
    const Dialog* dialog = dialog_of(parent);
    return dialog == nullptr ? NULLHANDLE : handle_of(dialog->control(id));
}
