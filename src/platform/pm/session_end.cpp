// Noticing the end of the session: the signals through a pipe into the event loop, the loss of
// the X server through the message Qt writes just before it ends the process.
#include "platform/pm/session_end.h"

#include "platform/pm/internal.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace pm {

namespace {

void (*session_end)() = nullptr;
QtMessageHandler qt_message_handler = nullptr;
// Written by the signal handler, read by the window thread's event loop.
std::array<int, 2> signal_pipe = {-1, -1};
constexpr std::array SESSION_SIGNALS = {SIGTERM, SIGHUP};

void end_session() {
    static bool ending = false;
    if (ending || session_end == nullptr) {
        return;
    }
    ending = true;
    session_end();
}

bool on_window_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// The X server has gone when the connection to it has broken. Other platforms may answer
// for X too (offscreen does), without a connection.
bool display_lost() {
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return false;
    }
    const auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 == nullptr ? nullptr : x11->connection();
    return connection != nullptr && xcb_connection_has_error(connection) != 0;
}

// Qt's X platform notices a broken connection in the event loop, says so and calls exit(1)
// straight after: what it says is the last moment at which the program can end its own way.
// Any message on the window thread while the connection is broken will do.
void watch_messages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (qt_message_handler != nullptr) {
        qt_message_handler(type, context, text);
    }
    if (on_window_thread() && display_lost()) {
        end_session();
    }
}

void on_signal(int /*signal*/) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

void set_signal_action(void (*action)(int)) {
    struct sigaction handling = {};
    handling.sa_handler = action;
    sigemptyset(&handling.sa_mask);
    handling.sa_flags = SA_RESTART; // the drive's and the sound's threads see no EINTR
    for (const int signal : SESSION_SIGNALS) {
        ::sigaction(signal, &handling, nullptr);
    }
}

// The notifier goes with the application object: a signal after that ends the program at
// once, as it would have without any of this.
void watch_signals(QCoreApplication* app) {
    if (signal_pipe[0] == -1 && ::pipe2(signal_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        while (::read(signal_pipe[0], bytes, sizeof bytes) > 0) {
        }
        end_session();
    });
    QObject::connect(notifier, &QObject::destroyed, [] { set_signal_action(SIG_DFL); });
    set_signal_action(on_signal);
}

} // namespace

void on_session_end(void (*end)()) {
    session_end = end;
}

void watch_session_end(QCoreApplication* app) {
    if (session_end == nullptr) {
        return;
    }
    watch_signals(app);
    static bool watching_messages = false;
    if (!watching_messages) {
        qt_message_handler = qInstallMessageHandler(watch_messages);
        watching_messages = true;
    }
}

} // namespace pm
