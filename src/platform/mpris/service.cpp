// The player on the bus: what it tells the desktop and what it does when asked.
#include "platform/mci/drive_choice.h"
#include "platform/mci/mci.h"
#include "platform/mpris/mpris.h"
#include "platform/mpris/mpris_service.h"
#include "platform/pm/stored_text.h"
#include "platform/pm/watch.h"
#include "state/commands.h"
#include "state/state.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <unistd.h>

namespace {

const QString PLAYER_INTERFACE = QStringLiteral("org.mpris.MediaPlayer2.Player");
constexpr std::int64_t MICROSECONDS = 1'000'000;

std::int64_t track_length(std::int32_t track) {
    const std::optional<DiscToc> toc = cdaudio_drive().toc();
    if (!toc || track < 1 || track > static_cast<std::int32_t>(toc->tracks.size())) {
        return 0;
    }
    const std::int64_t frames = toc->tracks[static_cast<std::size_t>(track - 1)].length;
    return frames * 1'000'000 / FRAMES_PER_SECOND;
}

// Stored texts, shown as the windows show them (UTF-8, or else code page 850).
QString from_utf8(const std::string& text) {
    return QString::fromStdString(shown_text(text));
}

QDBusObjectPath track_id(std::int32_t track) {
    return QDBusObjectPath(track < 1 ? QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")
                                     : QStringLiteral("/org/spindle/track/%1").arg(track));
}

ULONG send_device(const char* command, char (&answer)[128]) {
    return mciSendString(command, answer, sizeof answer, NULLHANDLE, 0);
}

// Where track `track` starts, in whole milliseconds from the start of track 1, rounded up so
// that the frame this names is the track's first and not the one before it.
std::optional<std::int64_t> track_start_ms(std::int32_t track) {
    const std::optional<DiscToc> toc = cdaudio_drive().toc();
    if (!toc || track < 1 || track > static_cast<std::int32_t>(toc->tracks.size())) {
        return std::nullopt;
    }
    const std::int64_t frames =
        toc->tracks[static_cast<std::size_t>(track - 1)].start - toc->tracks.front().start;
    return (frames * 1000 + FRAMES_PER_SECOND - 1) / FRAMES_PER_SECOND;
}

} // namespace

// --- The service --------------------------------------------------------------------------

std::unique_ptr<MprisService> MprisService::offer(const QDBusConnection& bus, QThread* home) {
    std::unique_ptr<MprisService> created(new MprisService);
    created->bus_ = bus;
    new MprisRootAdaptor(created.get());
    created->player_ = new MprisPlayerAdaptor(created.get());
    new InstanceAdaptor(created.get());
    created->moveToThread(home); // with its adaptors, before the bus can call them
    if (!created->bus_.registerObject(OBJECT_PATH, created.get())) {
        return nullptr;
    }
    return created;
}

bool MprisService::take(const QString& name) {
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus_.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        return false;
    }
    busName_ = name;
    return true;
}

bool MprisService::take_name() {
    return take(SERVICE_NAME);
}

bool MprisService::take_own_name() {
    return take(SERVICE_NAME + QStringLiteral(".instance") + QString::number(::getpid()));
}

void MprisService::attach() {
    attached_ = true;
    announced_ = view();
    // Every change of the player comes from a message its windows handled, and a dialog
    // taking the main window's input or giving it back changes what the desktop may ask for:
    // no need to look at the player at any other time.
    pm::set_change_observer([this] { look_again(); });
    look_again(); // what was asked before
}

std::unique_ptr<MprisService> MprisService::start() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return nullptr;
    }
    std::unique_ptr<MprisService> created = offer(bus, QThread::currentThread());
    if (!created || (!created->take_name() && !created->take_own_name())) {
        return nullptr;
    }
    created->attach();
    return created;
}

MprisService::~MprisService() {
    if (attached_) {
        pm::set_change_observer(nullptr);
    }
    if (!busName_.isEmpty()) {
        bus_.unregisterService(busName_);
    }
    bus_.unregisterObject(OBJECT_PATH);
}

PlayerView MprisService::view() const {
    return view_player(track_length, !main_window_reachable());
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
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(track_id(view.track)));
    if (view.track < 1) {
        return map;
    }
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

void MprisService::quit() {
    when_reachable([] { send_command(mother, CMD_EXIT); });
}

void MprisService::raise() {
    pm::bring_to_front(mother);
}

void MprisService::request(MediaRequest request) {
    unless_held([this, request] {
        if (const std::optional<USHORT> command = command_for(request, view())) {
            send_command(mother, *command);
        }
    });
}

std::int64_t MprisService::position() const {
    const PlayerView now = view();
    char answer[128];
    int track = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    if (now.track < 1 || send_device("status CDaudio position wait", answer) != 0 ||
        std::sscanf(answer, "%d:%d:%d:%d", &track, &minutes, &seconds, &frames) != 4 ||
        track != now.track) {
        return 0; // the tail of the entry before may still be heard
    }
    return ((minutes * 60LL + seconds) * FRAMES_PER_SECOND + frames) * MICROSECONDS /
           FRAMES_PER_SECOND;
}

// Moves to `position` microseconds into the entry of `view`: the device's seek, in the time
// format that can name a point inside a track, and back to the one the player works in.
void MprisService::move_to(const PlayerView& view, std::int64_t position) {
    const std::optional<std::int64_t> start = track_start_ms(view.track);
    if (!view.canSeek || !start) {
        return;
    }
    char answer[128];
    char command[128];
    std::snprintf(command, sizeof command, "seek CDaudio to %lld wait",
                  static_cast<long long>(*start + position / 1000));
    send_device("set CDaudio time format milliseconds wait", answer);
    const ULONG rc = send_device(command, answer);
    send_device("set CDaudio time format tmsf wait", answer);
    if (rc == 0) {
        emit player_->Seeked(static_cast<qlonglong>(position));
    }
}

void MprisService::seek_by(std::int64_t offset) {
    unless_held([this, offset] {
        const PlayerView now = view();
        // An offset as far as the type goes is past every end, not a sum that wraps.
        const std::int64_t here = position();
        const std::int64_t target = offset > std::numeric_limits<std::int64_t>::max() - here
                                        ? std::numeric_limits<std::int64_t>::max()
                                        : std::max<std::int64_t>(0, here + offset);
        if (now.length > 0 && target >= now.length) {
            // Past the end of the entry: on to the next one, as its end would.
            if (const std::optional<USHORT> command = command_for(MediaRequest::Next, now)) {
                send_command(mother, *command);
            }
            return;
        }
        move_to(now, target);
    });
}

void MprisService::seek_to(const QDBusObjectPath& track, std::int64_t position) {
    unless_held([this, track, position] {
        const PlayerView now = view();
        // A position for another entry than the one playing, or outside it, is ignored.
        if (track != track_id(now.track) || position < 0 ||
            (now.length > 0 && position > now.length)) {
            return;
        }
        move_to(now, position);
    });
}

void MprisService::set_repeat(bool on) {
    unless_held([on] { send_command(mother, on ? CMD_REPEAT_ON : CMD_REPEAT_OFF); });
}

void MprisService::set_shuffle(bool on) {
    unless_held([on] { send_command(mother, on ? CMD_SHUFFLE_ON : CMD_SHUFFLE_OFF); });
}

double MprisService::volume() const {
    char answer[128];
    if (send_device("status CDaudio volume wait", answer) != 0) {
        return 1.0;
    }
    return std::strtol(answer, nullptr, 10) / static_cast<double>(FULL_VOLUME);
}

// The desktop may ask for more than full (a mixer's 150 %): the disc's sound is never made
// louder than it is. A negative volume is silence.
void MprisService::set_volume(double volume) {
    if (std::isnan(volume)) {
        return;
    }
    const double before = this->volume();
    char answer[128];
    char command[128];
    const auto perMille =
        static_cast<long>(std::lround(std::clamp(volume, 0.0, 1.0) * FULL_VOLUME));
    std::snprintf(command, sizeof command, "setaudio CDaudio volume to %ld wait", perMille);
    send_device(command, answer);
    // Only the bus sets the volume: it is announced here rather than looked for with every
    // change of the player.
    if (const double now = this->volume(); now != before) {
        send_changes({{QStringLiteral("Volume"), now}});
    }
}

void MprisService::open_disc(const QString& disc) {
    raise();
    if (!disc.isEmpty()) {
        play_disc(disc.toLocal8Bit().toStdString());
    }
}

void MprisService::open_uri(const QString& uri) {
    if (const std::optional<std::string> disc = disc_from_uri(uri.toLocal8Bit().toStdString())) {
        play_disc(*disc);
    }
}

void MprisService::play_disc(const std::string& disc) {
    when_reachable([disc] { WinSendMsg(mother, WM_OPEN_DISC, MPFROMP(disc.c_str()), 0); });
}

void MprisService::when_reachable(std::function<void()> action) {
    waiting_.push_back({std::move(action), true});
    look_again();
}

void MprisService::unless_held(std::function<void()> action) {
    waiting_.push_back({std::move(action), false});
    look_again();
}

void MprisService::look_again() {
    if (looking_ || !attached_) {
        return;
    }
    looking_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            looking_ = false;
            run_waiting();
            announce_changes();
        },
        Qt::QueuedConnection);
}

void MprisService::run_waiting() {
    while (!waiting_.empty()) {
        if (!main_window_reachable()) {
            // A dialog holds the player (an action before may have opened a message box):
            // what the controls ask for is refused, as a press of a greyed button is.
            std::erase_if(waiting_, [](const Waiting& w) { return !w.waitsForDialogs; });
            return;
        }
        const std::function<void()> action = std::move(waiting_.front().action);
        waiting_.erase(waiting_.begin());
        action();
    }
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
        {"CanSeek", {now.canSeek, announced_.canSeek}},
        {"Shuffle", {now.shuffle, announced_.shuffle}},
    };
    for (const auto& [name, values] : flags) {
        if (values.first != values.second) {
            changed.insert(QString::fromLatin1(name), values.first);
        }
    }
    if (now.repeat != announced_.repeat) {
        changed.insert(QStringLiteral("LoopStatus"), now.repeat ? LOOP_PLAYLIST : LOOP_NONE);
    }
    announced_ = now;
    send_changes(changed);
}

void MprisService::send_changes(const QVariantMap& changed) {
    if (changed.isEmpty()) {
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(OBJECT_PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << PLAYER_INTERFACE << changed << QStringList();
    bus_.send(signal);
}
