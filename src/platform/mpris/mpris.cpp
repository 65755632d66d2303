#include "platform/mpris/mpris.h"

#include "platform/mci/drive_choice.h"
#include "platform/mpris/mpris_service.h"
#include "platform/pm/internal.h"
#include "player/main_window.h"
#include "player/state.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <unistd.h>

namespace {

const QString OBJECT_PATH = QStringLiteral("/org/mpris/MediaPlayer2");
const QString SERVICE_NAME = QStringLiteral("org.mpris.MediaPlayer2.spindle");
const QString PLAYER_INTERFACE = QStringLiteral("org.mpris.MediaPlayer2.Player");
// Changes of the player are looked for this often: the player tells nobody of them, and a
// comparison of a few fields costs next to nothing.
constexpr int WATCH_MILLISECONDS = 200;

std::unique_ptr<MprisService> service;

std::int64_t track_length(std::int32_t track) {
    const std::optional<DiscToc> toc = cdaudio_drive().toc();
    if (!toc || track < 1 || track > static_cast<std::int32_t>(toc->tracks.size())) {
        return 0;
    }
    const std::int64_t frames = toc->tracks[static_cast<std::size_t>(track - 1)].length;
    return frames * 1'000'000 / FRAMES_PER_SECOND;
}

QWidget* main_window() {
    return mother == NULLHANDLE ? nullptr : pm::widget_of(mother);
}

// Stored texts, shown as the windows show them (UTF-8, or else code page 850).
QString from_utf8(const std::string& text) {
    return pm::shown_qstring(text);
}

} // namespace

// Requests wait for the same as a person, so that they never run inside a dialog that is
// working on the song table.
bool main_window_reachable() {
    const QWidget* window = main_window();
    return window != nullptr && window->isEnabled() && QApplication::activeModalWidget() == nullptr;
}

// --- The service --------------------------------------------------------------------------

std::unique_ptr<MprisService> MprisService::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return nullptr;
    }
    std::unique_ptr<MprisService> created(new MprisService);
    new MprisRootAdaptor(created.get());
    new MprisPlayerAdaptor(created.get());
    if (!bus.registerObject(OBJECT_PATH, created.get())) {
        return nullptr;
    }
    // The object is there before its name, so whoever sees the name finds it.
    QString name = SERVICE_NAME;
    if (!bus.registerService(name)) {
        name = SERVICE_NAME + QStringLiteral(".instance") + QString::number(::getpid());
        if (!bus.registerService(name)) {
            bus.unregisterObject(OBJECT_PATH);
            return nullptr;
        }
    }
    created->busName_ = name;
    created->announced_ = created->view();
    created->watch_.setInterval(WATCH_MILLISECONDS);
    QObject::connect(&created->watch_, &QTimer::timeout, created.get(),
                     [s = created.get()] { s->announce_changes(); });
    created->watch_.start();
    return created;
}

MprisService::~MprisService() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(busName_);
    bus.unregisterObject(OBJECT_PATH);
}

PlayerView MprisService::view() const {
    return view_player(main_window_reachable(), track_length);
}

QString MprisService::status_text(PlaybackStatus status) {
    switch (status) {
    case PlaybackStatus::Playing: return QStringLiteral("Playing");
    case PlaybackStatus::Paused: return QStringLiteral("Paused");
    case PlaybackStatus::Stopped: break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap MprisService::metadata(const PlayerView& view) {
    QVariantMap map;
    if (view.track < 1) {
        map.insert(QStringLiteral("mpris:trackid"),
                   QVariant::fromValue(QDBusObjectPath(
                       QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"))));
        return map;
    }
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(
                   QDBusObjectPath(QStringLiteral("/org/spindle/track/%1").arg(view.track))));
    map.insert(QStringLiteral("xesam:title"), from_utf8(view.title));
    map.insert(QStringLiteral("xesam:trackNumber"), view.track);
    if (!view.artist.empty()) {
        map.insert(QStringLiteral("xesam:artist"), QStringList{from_utf8(view.artist)});
    }
    if (!view.album.empty()) {
        map.insert(QStringLiteral("xesam:album"), from_utf8(view.album));
    }
    if (view.length > 0) {
        map.insert(QStringLiteral("mpris:length"), static_cast<qlonglong>(view.length));
    }
    return map;
}

// Requests are carried out from the event loop, after their call has been answered: a
// command may show a message box, whose wait must not hold up the caller on the bus.
void MprisService::quit() {
    QMetaObject::invokeMethod(
        this,
        [] {
            if (main_window_reachable()) {
                send_command(mother, CMD_EXIT);
            }
        },
        Qt::QueuedConnection);
}

void MprisService::raise() {
    QWidget* window = main_window();
    if (window == nullptr) {
        return;
    }
    if (window->isMinimized()) {
        window->showNormal();
    } else {
        window->show();
    }
    window->raise();
    window->activateWindow();
}

void MprisService::request(MediaRequest request) {
    QMetaObject::invokeMethod(
        this,
        [this, request] {
            if (const std::optional<USHORT> command = command_for(request, view())) {
                send_command(mother, *command);
            }
            announce_changes();
        },
        Qt::QueuedConnection);
}

void MprisService::announce_changes() {
    const PlayerView now = view();
    QVariantMap changed;
    if (now.status != announced_.status) {
        changed.insert(QStringLiteral("PlaybackStatus"), status_text(now.status));
    }
    if (now.track != announced_.track || now.title != announced_.title ||
        now.artist != announced_.artist || now.album != announced_.album ||
        now.length != announced_.length) {
        changed.insert(QStringLiteral("Metadata"), metadata(now));
    }
    const std::pair<const char*, std::pair<bool, bool>> flags[] = {
        {"CanPlay", {now.canPlay, announced_.canPlay}},
        {"CanPause", {now.canPause, announced_.canPause}},
        {"CanGoNext", {now.canGoNext, announced_.canGoNext}},
        {"CanGoPrevious", {now.canGoPrevious, announced_.canGoPrevious}},
    };
    for (const auto& [name, values] : flags) {
        if (values.first != values.second) {
            changed.insert(QString::fromLatin1(name), values.first);
        }
    }
    announced_ = now;
    if (changed.isEmpty()) {
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(OBJECT_PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << PLAYER_INTERFACE << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

// --- The interfaces -----------------------------------------------------------------------

MprisRootAdaptor::MprisRootAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

void MprisRootAdaptor::Quit() {
    service_->quit();
}

void MprisRootAdaptor::Raise() {
    service_->raise();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

QString MprisPlayerAdaptor::playbackStatus() const {
    return MprisService::status_text(service_->view().status);
}

QVariantMap MprisPlayerAdaptor::metadata() const {
    return MprisService::metadata(service_->view());
}

bool MprisPlayerAdaptor::canGoNext() const {
    return service_->view().canGoNext;
}

bool MprisPlayerAdaptor::canGoPrevious() const {
    return service_->view().canGoPrevious;
}

bool MprisPlayerAdaptor::canPlay() const {
    return service_->view().canPlay;
}

bool MprisPlayerAdaptor::canPause() const {
    return service_->view().canPause;
}

void MprisPlayerAdaptor::Next() {
    service_->request(MediaRequest::Next);
}

void MprisPlayerAdaptor::Previous() {
    service_->request(MediaRequest::Previous);
}

void MprisPlayerAdaptor::Pause() {
    service_->request(MediaRequest::Pause);
}

void MprisPlayerAdaptor::PlayPause() {
    service_->request(MediaRequest::PlayPause);
}

void MprisPlayerAdaptor::Stop() {
    service_->request(MediaRequest::Stop);
}

void MprisPlayerAdaptor::Play() {
    service_->request(MediaRequest::Play);
}

void MprisPlayerAdaptor::Seek(qlonglong /*offset*/) {}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& /*track*/, qlonglong /*position*/) {}

void MprisPlayerAdaptor::OpenUri(const QString& /*uri*/) {}

// --- Start and end ------------------------------------------------------------------------

namespace {

// Called as the application object is made: the service starts from its event loop, once
// the application is whole and the main window runs.
void start_with_application() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (!service) {
                service = MprisService::start();
            }
        },
        Qt::QueuedConnection);
}

// Called as the application object goes: the name leaves the bus with the player.
void end_with_application() {
    service.reset();
}

} // namespace

void mpris_enable() {
    qAddPreRoutine(start_with_application);
    qAddPostRoutine(end_with_application);
}
