// Deciding which start is the session's player, starting and ending the player's service on
// the session bus, and handing a disc over to the player that is already running.
#include "platform/mpris/mpris.h"

#include "platform/mpris/mpris_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QThread>

#include <future>
#include <memory>
#include <optional>
#include <string>

namespace {

// The player's own connection to the session bus, made while the application object is.
const QString CONNECTION = QStringLiteral("spindle");
// How long a start waits for the player that runs to take its disc.
constexpr int HAND_OVER_MS = 10'000;

// The service lives as long as the application object, and is deleted as the application
// goes. Never a static with a destructor: a program that ends by exit() with the application
// still there (the window system gone, the session's end) would call the bus from the exit
// handlers, after Qt's D-Bus is gone; the bus drops the name with the connection.
MprisService* service = nullptr;

// Called as the application object is made, or at once when it is there: the service follows
// the player from its event loop, once the application is whole and the main window runs.
void attach_to_application() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (service != nullptr) {
                service->attach();
            }
        },
        Qt::QueuedConnection);
}

// Called as the application object goes: the name leaves the bus with the player.
void end_with_application() {
    delete service;
    service = nullptr;
}

// True when the player that has the name took `disc`.
bool hand_over(const QDBusConnection& bus, const std::string& disc) {
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE_NAME, OBJECT_PATH,
                                                       INSTANCE_INTERFACE, QStringLiteral("Open"));
    call << QString::fromLocal8Bit(disc.c_str());
    return bus.call(call, QDBus::Block, HAND_OVER_MS).type() == QDBusMessage::ReplyMessage;
}

// What the bus said of this start. The service, offered or named, lives in the window thread,
// which alone deletes it.
struct Decision {
    MprisStart start = MprisStart::Player;
    std::unique_ptr<MprisService> offered;
    bool named = false; // the service is on the bus under a name of its own
};

// Whether the session has a bus to ask: one named in the environment, or the one a desktop
// session keeps in the runtime folder. Without either, libdbus would start a bus through the X
// display (dbus-launch), forked from this process while its window thread makes the X
// connection: a child forked from a process of several threads can hang before it runs the
// program, and the start would wait for it for ever. A bus started for one player alone tells
// it nothing anyway.
bool session_has_bus() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// On the asking thread: the object goes on the bus before the name, so that a start that
// finds the name taken always finds the object that takes its disc.
Decision decide(const std::string& disc, QThread* window_thread) {
    if (!session_has_bus()) {
        return {};
    }
    const QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, CONNECTION);
    if (!bus.isConnected()) {
        return {};
    }
    Decision decision{MprisStart::Player, MprisService::offer(bus, window_thread)};
    if (!decision.offered) {
        return decision;
    }
    decision.named = decision.offered->take_name();
    if (!decision.named && hand_over(bus, disc)) {
        decision.start = MprisStart::HandedOver;
        return decision;
    }
    decision.named =
        decision.named || decision.offered->take_name() || decision.offered->take_own_name();
    return decision;
}

// The answer being asked for, from mpris_ask() to mpris_answer(), and then the answer given.
std::future<Decision> asked;
std::optional<MprisStart> answered;

// On the window thread: the player's service stays, offered to the desktop from the event loop.
MprisStart take_decision(Decision decision) {
    if (decision.start == MprisStart::Player && decision.named) {
        service = decision.offered.release();
        qAddPreRoutine(attach_to_application); // at once when the application is there
        qAddPostRoutine(end_with_application);
        return MprisStart::Player;
    }
    // This start plays by itself, or ends: no service, no connection.
    decision.offered.reset();
    QDBusConnection::disconnectFromBus(CONNECTION);
    return decision.start;
}

} // namespace

void mpris_ask(const std::string& disc) {
    // The window thread is Qt's main thread: Qt names the first thread that uses it so.
    QThread* const window_thread = QThread::currentThread();
    asked = std::async(std::launch::async, decide, disc, window_thread);
}

MprisStart mpris_answer() {
    if (!answered) {
        answered = take_decision(asked.get());
    }
    return *answered;
}
