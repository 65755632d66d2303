// Inside the MPRIS service: the object on the bus at /org/mpris/MediaPlayer2 and its two
// interfaces, org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player.
#pragma once

#include "platform/mpris/player_view.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class MprisPlayerAdaptor;

// The names the service goes by on the bus, and the loop statuses the player has.
inline const QString OBJECT_PATH = QStringLiteral("/org/mpris/MediaPlayer2");
inline const QString SERVICE_NAME = QStringLiteral("org.mpris.MediaPlayer2.spindle");
// The player's own interface is named under the program's desktop id.
inline const QString INSTANCE_INTERFACE = QStringLiteral(SPINDLE_APP_ID ".Instance");
inline const QString LOOP_NONE = QStringLiteral("None");
inline const QString LOOP_PLAYLIST = QStringLiteral("Playlist");
// The URIs that name a disc (disc_from_uri() in mpris.h).
inline const QStringList DISC_URI_SCHEMES{QStringLiteral("cdda"), QStringLiteral("file")};

class MprisService : public QObject {
    Q_OBJECT
  public:
    // Puts the service's object on `bus`, under no name yet; null when that fails. Made before
    // the application object: whoever sees the name then finds the object, and what it is
    // asked waits in the event queue of `home` (the window thread) until the application runs.
    static std::unique_ptr<MprisService> offer(const QDBusConnection& bus, QThread* home);
    // Takes the player's name without queueing for it: false when another process has it.
    // Taking it is the whole decision of which start is the session's player.
    bool take_name();
    // Takes a name of this process's own (SERVICE_NAME.instance<pid>).
    bool take_own_name();
    // From the application's event loop: follows the player and tells the bus of its changes.
    void attach();
    // offer(), a name and attach() on the session bus, with the application running; null
    // when there is no bus.
    static std::unique_ptr<MprisService> start();
    ~MprisService() override;

    // The player as it is now.
    PlayerView view() const;
    static QString status_text(PlaybackStatus status);
    static QVariantMap metadata(const PlayerView& view);

    void quit();
    void raise();
    void request(MediaRequest request);
    // Where the sound heard is in the entry playing or paused, in microseconds.
    std::int64_t position() const;
    // Moves within the entry playing or paused: by `offset`, or to `position` of `track`.
    void seek_by(std::int64_t offset);
    void seek_to(const QDBusObjectPath& track, std::int64_t position);
    void set_repeat(bool on);
    // A later start's disc (empty: none): played here, the window raised.
    void open_disc(const QString& disc);
    // The disc a cdda:// or file:// URI names, played here; any other URI is ignored.
    void open_uri(const QString& uri);
    void set_shuffle(bool on);
    // The loudness of the sound, 0 to 1, for this session; set at once, dialog or not.
    double volume() const;
    void set_volume(double volume);

    // The player may have changed: the bus is told from the event loop, and requests that
    // were waiting for the main window run when it takes commands again.
    void look_again();

  private:
    MprisService() = default;
    // Runs `action` as soon as a person could press the main window's buttons: now, or
    // once the dialog over it has closed (Quit, a disc handed over). Always from the event
    // loop, after the call on the bus has been answered (a command may show a message box).
    void when_reachable(std::function<void()> action);
    // Runs `action` the same way if a person could press the buttons now; while a dialog
    // holds the player it is dropped, never run later (the controls' requests).
    void unless_held(std::function<void()> action);
    void run_waiting();
    // Hands `disc` to the player's own command, once a person could press its buttons.
    void play_disc(const std::string& disc);
    // Tells the bus which properties changed since it was last told.
    void announce_changes();
    void send_changes(const QVariantMap& changed);
    void move_to(const PlayerView& view, std::int64_t position);
    bool take(const QString& name);

    QDBusConnection bus_{QString()};
    QString busName_;
    bool attached_ = false;
    PlayerView announced_;
    MprisPlayerAdaptor* player_ = nullptr;
    bool looking_ = false;
    struct Waiting {
        std::function<void()> action;
        bool waitsForDialogs;
    };
    std::vector<Waiting> waiting_;
};

class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

  public:
    explicit MprisRootAdaptor(MprisService* service);

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Spindle"); }
    QString desktopEntry() const { return QStringLiteral(SPINDLE_APP_ID); }
    QStringList supportedUriSchemes() const { return DISC_URI_SCHEMES; }
    // What the desktop entry says it plays: an audio CD put in.
    QStringList supportedMimeTypes() const { return {QStringLiteral("x-content/audio-cdda")}; }

  public slots:
    void Quit();
    void Raise();

  private:
    MprisService* service_;
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE setShuffle)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

  public:
    explicit MprisPlayerAdaptor(MprisService* service);

    QString playbackStatus() const;
    QString loopStatus() const;
    void setLoopStatus(const QString& status);
    bool shuffle() const;
    void setShuffle(bool on);
    qlonglong position() const;
    double rate() const { return 1.0; }
    // The disc plays at its own speed only: any other rate is ignored.
    void setRate(double /*rate*/) {}
    double volume() const;
    void setVolume(double volume);
    QVariantMap metadata() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPlay() const;
    bool canPause() const;
    bool canSeek() const;
    bool canControl() const { return true; }

  public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& track, qlonglong position);
    void OpenUri(const QString& uri);

  signals:
    void Seeked(qlonglong Position);

  private:
    MprisService* service_;
};

// The hand-over of a later start: its disc comes to the player that runs.
class InstanceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", SPINDLE_APP_ID ".Instance")

  public:
    explicit InstanceAdaptor(MprisService* service);

  public slots:
    void Open(const QString& disc);

  private:
    MprisService* service_;
};
