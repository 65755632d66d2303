// What the desktop's media controls see of the player and what their requests do, on the real
// main window and the simulated drive (the bus itself is tried by tests/desktop/mpris.sh).
#include "device/device.h"
#include "harness.h"
#include "platform/mci/drive_choice.h"
#include "platform/mci/sim/sim_drive.h"
#include "platform/mpris/mpris_service.h"
#include "platform/mpris/player_view.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "player/main_window.h"
#include "player/startup.h"
#include "resources/ids.h"
#include "state/state.h"
#include "support.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

using support::ProgramTest;
using support::ScopedEnvironment;
using support::write_file;

namespace {

const std::vector<double> THREE{2.0, 2.0, 2.0};

class MprisTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        drive_ = mci_use_simulated_drive(THREE);
        char identity[IDENTITY_SIZE];
        cd_string(identity);
        write_file("spindle.ini", "30 30 0 0 0 0\r\nMixa.Exe");
        write_file("spindle.dat", "\n\n#" + std::string(identity) +
                                      "The Artist\nThe Album\n3\nOne\n\nThree\n1 2 3 ");
        set_message_box_handler([](const MessageBoxCall&) { return MBID_OK; });
        set_sleep_function([](ULONG) {});
    }

    // Runs the program; `scenario` drives the main window after its first disc poll.
    void run(const std::function<void(HWND)>& scenario) {
        ProgramTest::run([&](HWND dlg) {
            WinSendMsg(dlg, WM_TIMER, MPFROMSHORT(POLL_TIMER), 0);
            scenario(dlg);
        });
    }

    static PlayerView view() {
        return view_player([](std::int32_t track) { return track * 1000; },
                           !main_window_reachable());
    }
    // A request as the bus delivers it: turned into a command in the state it finds.
    void request(MediaRequest r) {
        if (const std::optional<USHORT> command = command_for(r, view())) {
            send_command(main_, *command);
        }
        pm_process_pending();
    }

    std::shared_ptr<SimDrive> drive_;
};

TEST_F(MprisTest, ViewShowsTheEntryPlayingWithItsAlbum) {
    run([&](HWND) {
        PlayerView v = view();
        EXPECT_EQ(v.status, PlaybackStatus::Stopped);
        EXPECT_EQ(v.track, 0); // stopped: no entry, as the window shows none
        EXPECT_TRUE(v.canPlay);
        EXPECT_TRUE(v.canGoNext);
        EXPECT_FALSE(v.canGoPrevious);

        request(MediaRequest::PlayPause);
        v = view();
        EXPECT_EQ(v.status, PlaybackStatus::Playing);
        EXPECT_EQ(v.track, 1);
        EXPECT_EQ(v.title, "One");
        EXPECT_EQ(title(), "One");
        EXPECT_EQ(v.artist, "The Artist");
        EXPECT_EQ(v.album, "The Album");
        EXPECT_EQ(v.length, 1000);

        // Track 2 has no title: the window keeps the title it shows, and so does the bus.
        request(MediaRequest::Next);
        v = view();
        EXPECT_EQ(v.track, 2);
        EXPECT_EQ(v.title, "One");
        EXPECT_EQ(title(), "One");
        EXPECT_TRUE(v.canGoPrevious);

        request(MediaRequest::PlayPause);
        v = view();
        EXPECT_EQ(v.status, PlaybackStatus::Paused);
        EXPECT_EQ(v.track, 2); // the window says "Paused...", the entry is still this one
        EXPECT_EQ(v.title, "One");
        EXPECT_EQ(title(), "Paused...");

        request(MediaRequest::Stop);
        request(MediaRequest::Next);
        request(MediaRequest::Next);
        request(MediaRequest::Play); // the window shows the song's title: the bus too
        EXPECT_EQ(view().title, "Three");
        EXPECT_EQ(title(), "Three");

        // Another disc, without a record: its album is not the last one's; the window shows
        // the program's name, the bus the track's.
        drive_->insert_disc({5.0, 5.0});
        WinSendMsg(main_, WM_TIMER, MPFROMSHORT(POLL_TIMER), 0);
        request(MediaRequest::Play);
        v = view();
        EXPECT_EQ(title(), "Spindle");
        EXPECT_EQ(v.title, "Track 1");
        EXPECT_EQ(v.artist, "");
        EXPECT_EQ(v.album, "");
    });
}

TEST_F(MprisTest, PlayOnlyStartsOrResumesAndPauseOnlyPauses) {
    run([&](HWND) {
        request(MediaRequest::Pause); // stopped: nothing to pause
        EXPECT_FALSE(playing);
        EXPECT_FALSE(paused);
        request(MediaRequest::Play);
        EXPECT_TRUE(playing);
        request(MediaRequest::Play); // already playing: stays so
        EXPECT_TRUE(playing);
        request(MediaRequest::Pause);
        EXPECT_TRUE(paused);
        request(MediaRequest::Pause); // already paused: stays so
        EXPECT_TRUE(paused);
        request(MediaRequest::Play);
        EXPECT_TRUE(playing);
        EXPECT_EQ(title(), "One");
    });
}

// A play that failed is not one the controls show as playing, and their Play tries again.
TEST_F(MprisTest, AFailedPlayIsStoppedAndPlayTriesAgain) {
    run([&](HWND) {
        request(MediaRequest::Play);
        ASSERT_EQ(view().status, PlaybackStatus::Playing);
        drive_->lose_sound();
        pm_process_pending();
        PlayerView v = view();
        EXPECT_EQ(v.status, PlaybackStatus::Stopped);
        EXPECT_EQ(v.track, 0);
        EXPECT_TRUE(v.canPlay);
        request(MediaRequest::Play);
        v = view();
        EXPECT_EQ(v.status, PlaybackStatus::Playing);
        EXPECT_EQ(v.track, 1);
    });
}

TEST_F(MprisTest, StopNeverOpensTheDoor) {
    run([&](HWND) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            request(MediaRequest::Play);
            request(MediaRequest::Next);
            if (round == 1) {
                request(MediaRequest::Pause); // the window's Stop would open the door here
            }
            if (round == 2) {
                request(MediaRequest::Stop); // already stopped: as well
            }
            request(MediaRequest::Stop);
            EXPECT_FALSE(playing);
            EXPECT_FALSE(paused);
            EXPECT_EQ(now_playing, 0);
            EXPECT_EQ(listpos, 0);
            EXPECT_EQ(title(), "Spindle");
            EXPECT_FALSE(drive_->door_open());
            EXPECT_EQ(drive_->mode(), SimDrive::Mode::Stopped);
        }
        // The window's own Stop still opens the door when nothing plays.
        send_command(main_, CMD_STOP);
        EXPECT_TRUE(drive_->door_open());
    });
}

TEST_F(MprisTest, NextAndPreviousOnlyWhereTheWindowWouldMove) {
    run([&](HWND) {
        request(MediaRequest::Previous); // on the first entry
        EXPECT_FALSE(playing);
        request(MediaRequest::Play);
        request(MediaRequest::Next);
        request(MediaRequest::Next);
        EXPECT_EQ(listpos, 2);
        EXPECT_FALSE(view().canGoNext); // the last entry
        request(MediaRequest::Next);
        EXPECT_EQ(listpos, 2);
        request(MediaRequest::Previous);
        EXPECT_EQ(listpos, 1);
        EXPECT_EQ(view().track, 2);
    });
}

TEST_F(MprisTest, NoDiscTakesNoRequestAndADialogHoldsEveryControl) {
    drive_->remove_disc();
    run([&](HWND) {
        const PlayerView empty = view();
        EXPECT_FALSE(empty.canPlay);
        EXPECT_FALSE(empty.canGoNext);
        EXPECT_FALSE(empty.canSeek);
        for (MediaRequest r : {MediaRequest::PlayPause, MediaRequest::Play, MediaRequest::Next}) {
            EXPECT_FALSE(command_for(r, empty).has_value());
        }
        // A request to stop is still taken: it never opens the door.
        EXPECT_EQ(command_for(MediaRequest::Stop, empty), std::optional<USHORT>(CMD_STOP_ONLY));

        drive_->insert_disc(THREE);
        WinSendMsg(main_, WM_TIMER, MPFROMSHORT(POLL_TIMER), 0);
        request(MediaRequest::Play);
        EXPECT_TRUE(main_window_reachable());
        const PlayerView before = view();
        bool seen = false;
        on_[dialog::ALBUM] = [&](HWND) {
            seen = true;
            // The editor holds the player: no control acts; what plays is shown as before.
            EXPECT_FALSE(main_window_reachable());
            PlayerView held = before;
            held.canPlay = held.canPause = held.canGoNext = held.canSeek = false;
            EXPECT_EQ(view(), held);
        };
        send_command(main_, CMD_ALBUM);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(main_window_reachable());
        EXPECT_EQ(view(), before);
    });
}

// A session bus of this program's own, started at its first use and ended with the program.
const QString& private_bus() {
    struct Bus {
        QString address;
        pid_t pid = 0;
        Bus() {
            FILE* out = popen("dbus-daemon --session --fork --nopidfile --print-address=1 "
                              "--print-pid=1",
                              "r");
            char line[512] = "";
            if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
                address = QString::fromLocal8Bit(line).trimmed();
                if (std::fgets(line, sizeof line, out) != nullptr) {
                    pid = static_cast<pid_t>(std::atoi(line));
                }
            }
            if (out != nullptr) {
                pclose(out);
            }
        }
        ~Bus() {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
            }
        }
    };
    static const Bus bus;
    return bus.address;
}

// The desktop's side of the bus: its own connection, which calls the player and hears what
// the player announces.
class Desktop : public QObject {
    Q_OBJECT
  public:
    Desktop() : bus_(QDBusConnection::connectToBus(private_bus(), QStringLiteral("desktop"))) {
        bus_.connect(QString(), OBJECT_PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("PropertiesChanged"), this,
                     SLOT(changed(QString, QVariantMap, QStringList)));
    }
    ~Desktop() override { QDBusConnection::disconnectFromBus(QStringLiteral("desktop")); }

    // Calls `method` of the player and waits for the answer.
    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(SERVICE_NAME, OBJECT_PATH, interface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = bus_.asyncCall(message);
        pm_process_events_until([&] { return pending.isFinished(); }, 20000);
        return pending.reply();
    }
    QDBusMessage control(const QString& method, const QVariantList& arguments = {}) {
        return call(PLAYER, method, arguments);
    }
    QVariant property(const QString& interface, const QString& name) {
        const QDBusMessage reply = call(PROPERTIES, QStringLiteral("Get"), {interface, name});
        return reply.arguments().isEmpty()
                   ? QVariant()
                   : qvariant_cast<QDBusVariant>(reply.arguments().front()).variant();
    }
    // Waits until the player has announced each of `names` with the value `value`.
    bool announced(const QStringList& names, bool value) {
        return pm_process_events_until(
            [&] {
                return std::all_of(names.begin(), names.end(), [&](const QString& name) {
                    return heard_.contains(name) && heard_.value(name) == QVariant(value);
                });
            },
            20000);
    }

    static inline const QString PLAYER = QStringLiteral("org.mpris.MediaPlayer2.Player");
    static inline const QString PROPERTIES = QStringLiteral("org.freedesktop.DBus.Properties");

  private slots:
    void changed(const QString& /*interface*/, const QVariantMap& properties,
                 const QStringList& /*invalidated*/) {
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            heard_.insert(it.key(), it.value());
        }
    }

  private:
    QDBusConnection bus_;
    QVariantMap heard_; // the last value announced of each property
};

const QStringList CONTROLS{"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanSeek"};

// With the album editor open the desktop's controls are off and the desktop is told so; what
// it asks meanwhile is refused, and not done when the editor closes (a pause, a move, a seek
// or an option would otherwise fire long after it was asked). Quit stays possible.
TEST_F(MprisTest, TheEditorHoldsTheControlsOnTheBusAndTheirRequestsAreDropped) {
    ASSERT_FALSE(private_bus().isEmpty()) << "no dbus-daemon";
    const ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", private_bus().toUtf8().data());
    run([&](HWND) {
        request(MediaRequest::Play);
        request(MediaRequest::Next); // the second entry: every control acts
        const std::unique_ptr<MprisService> service = MprisService::start();
        ASSERT_TRUE(service);
        Desktop desktop;
        for (const QString& name : CONTROLS) {
            EXPECT_EQ(desktop.property(Desktop::PLAYER, name), QVariant(true))
                << name.toStdString();
        }
        bool edited = false;
        on_[dialog::ALBUM] = [&](HWND) {
            edited = true;
            EXPECT_TRUE(desktop.announced(CONTROLS, false));
            for (const QString& name : CONTROLS) {
                EXPECT_EQ(desktop.property(Desktop::PLAYER, name), QVariant(false))
                    << name.toStdString();
            }
            EXPECT_EQ(desktop.property(QStringLiteral("org.mpris.MediaPlayer2"),
                                       QStringLiteral("CanQuit")),
                      QVariant(true));
            const QVariantList asked[][2] = {
                {{QStringLiteral("Pause")}, {}},
                {{QStringLiteral("PlayPause")}, {}},
                {{QStringLiteral("Next")}, {}},
                {{QStringLiteral("Previous")}, {}},
                {{QStringLiteral("Stop")}, {}},
                {{QStringLiteral("Seek")}, {QVariant::fromValue(qlonglong{500'000})}},
            };
            for (const auto& [method, arguments] : asked) {
                EXPECT_EQ(desktop.control(method.front().toString(), arguments).type(),
                          QDBusMessage::ReplyMessage);
            }
            desktop.call(Desktop::PROPERTIES, QStringLiteral("Set"),
                         {Desktop::PLAYER, QStringLiteral("Shuffle"),
                          QVariant::fromValue(QDBusVariant(true))});
            desktop.call(Desktop::PROPERTIES, QStringLiteral("Set"),
                         {Desktop::PLAYER, QStringLiteral("LoopStatus"),
                          QVariant::fromValue(QDBusVariant(QStringLiteral("Playlist")))});
        };
        const std::size_t seeks = drive_->command_log().size();
        send_command(main_, CMD_ALBUM);
        ASSERT_TRUE(edited);
        // Closed: the controls are back and announced; what was asked under the editor has
        // been dropped, not kept for now.
        EXPECT_TRUE(desktop.announced(CONTROLS, true));
        EXPECT_TRUE(playing);
        EXPECT_FALSE(paused);
        EXPECT_EQ(listpos, 1);
        EXPECT_FALSE(shuffle);
        EXPECT_FALSE(repeat);
        for (std::size_t i = seeks; i < drive_->command_log().size(); ++i) {
            EXPECT_EQ(drive_->command_log()[i].find("seek"), std::string::npos)
                << drive_->command_log()[i];
        }
        // And the controls act again.
        EXPECT_EQ(desktop.control(QStringLiteral("Pause")).type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(pm_process_events_until([] { return paused; }, 20000));

        // A message box over the player holds it too, from the moment it shows (no window
        // message need follow) to the moment it goes.
        const MessageBoxHandler answering = set_message_box_handler(nullptr);
        bool heldUnderBox = false;
        QTimer::singleShot(0, [&] {
            heldUnderBox = desktop.announced(CONTROLS, false);
            if (QWidget* box = QApplication::activeModalWidget()) {
                box->close();
            }
        });
        WinMessageBox(HWND_DESKTOP, main_, "Text", "Caption", 0, MB_OK | MB_MOVEABLE);
        set_message_box_handler(answering);
        EXPECT_TRUE(heldUnderBox);
        EXPECT_TRUE(desktop.announced(CONTROLS, true));
    });
}

// Offsets as far as the type goes, as a careless or hostile client sends them: before the start
// is the start, past every end is the next entry; neither wraps around.
TEST_F(MprisTest, SeekByTheLargestOffsetsNeverWraps) {
    ASSERT_FALSE(private_bus().isEmpty()) << "no dbus-daemon";
    const ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", private_bus().toUtf8().data());
    run([&](HWND) {
        request(MediaRequest::Play);
        const std::unique_ptr<MprisService> service = MprisService::start();
        ASSERT_TRUE(service);
        Desktop desktop;
        const auto seek = [&](qlonglong offset) {
            return desktop.control(QStringLiteral("Seek"), {QVariant::fromValue(offset)}).type();
        };
        EXPECT_EQ(seek(std::numeric_limits<qlonglong>::min()), QDBusMessage::ReplyMessage);
        EXPECT_EQ(listpos, 0);
        EXPECT_EQ(seek(std::numeric_limits<qlonglong>::max()), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(pm_process_events_until([] { return listpos == 1; }, 20000));
    });
}

} // namespace

#include "test_mpris.moc"
