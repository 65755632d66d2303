// Deciding which start is the session's player, starting and ending the player's service on
// the session bus, and handing a disc over to the player that is already running.
#include "platform/mpris/mpris.h"

#include "platform/mpris/mpris_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <memory>
#include <string>

namespace {

// The player's own connection to the session bus, made before the application object.
const QString CONNECTION = QStringLiteral("spindle");
// How long a start waits for the player that runs to take its disc.
constexpr int HAND_OVER_MS = 10'000;

// The service lives as long as the application object, and is deleted as the application
// goes. Never a static with a destructor: a program that ends by exit() with the application
// still there (the window system gone, the session's end) would call the bus from the exit
// handlers, after Qt's D-Bus is gone; the bus drops the name with the connection.
MprisService* service = nullptr;

// Called as the application object is made: the service follows the player from its event
// loop, once the application is whole and the main window runs.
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

// This start plays by itself: no service, no connection.
MprisStart alone(std::unique_ptr<MprisService> offered) {
    offered.reset();
    QDBusConnection::disconnectFromBus(CONNECTION);
    return MprisStart::Player;
}

} // namespace

MprisStart mpris_start(const std::string& disc) {
    const QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, CONNECTION);
    if (!bus.isConnected()) {
        return alone(nullptr);
    }
    // The object is on the bus before the name, so that a start that finds the name taken
    // always finds the object that takes its disc.
    std::unique_ptr<MprisService> offered = MprisService::offer(bus);
    if (!offered) {
        return alone(nullptr);
    }
    if (!offered->take_name()) {
        if (hand_over(bus, disc)) {
            alone(std::move(offered));
            return MprisStart::HandedOver;
        }
        if (!offered->take_name() && !offered->take_own_name()) {
            return alone(std::move(offered));
        }
    }
    service = offered.release();
    qAddPreRoutine(attach_to_application);
    qAddPostRoutine(end_with_application);
    return MprisStart::Player;
}
