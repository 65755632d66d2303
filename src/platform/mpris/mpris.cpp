// Starting and ending the player's service on the session bus, and handing a disc over to
// the player that is already running.
#include "platform/mpris/mpris.h"

#include "platform/mpris/mpris_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <memory>
#include <string>

namespace {

// The service lives as long as the application object: made from its event loop, deleted as
// the application goes. Never a static with a destructor: a program that ends by exit() with
// the application still there (the window system gone, the session's end) would call the bus
// from the exit handlers, after Qt's D-Bus is gone; the bus drops the name with the
// connection.
MprisService* service = nullptr;

// Called as the application object is made: the service starts from its event loop, once
// the application is whole and the main window runs.
void start_with_application() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (service == nullptr) {
                service = MprisService::start().release();
            }
        },
        Qt::QueuedConnection);
}

// Called as the application object goes: the name leaves the bus with the player.
void end_with_application() {
    delete service;
    service = nullptr;
}

} // namespace

bool mpris_hand_over(const std::string& disc) {
    // A connection of its own, made and dropped before the application object exists.
    const QString name = QStringLiteral("spindle-hand-over");
    bool taken = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        if (bus.isConnected() && bus.interface()->isServiceRegistered(SERVICE_NAME)) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                SERVICE_NAME, OBJECT_PATH, INSTANCE_INTERFACE, QStringLiteral("Open"));
            call << QString::fromLocal8Bit(disc.c_str());
            taken = bus.call(call, QDBus::Block, 10'000).type() == QDBusMessage::ReplyMessage;
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return taken;
}

void mpris_enable() {
    qAddPreRoutine(start_with_application);
    qAddPostRoutine(end_with_application);
}
