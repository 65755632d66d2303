// The window operations on Qt Widgets.
#include "platform/pm/internal.h"
#include "platform/trace.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

// The pictures are compiled into this library; registering them here makes the linker keep
// them. (Outside any namespace, as the registration requires.)
static void register_pictures() {
    Q_INIT_RESOURCE(pictures);
}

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

std::unordered_map<HPOINTER, QIcon>& pointer_table() {
    static std::unordered_map<HPOINTER, QIcon> table;
    return table;
}

QString picture_path(PictureKind kind, int number) {
    return QStringLiteral(":/pictures/%1%2.xpm")
        .arg(kind == PictureKind::Icon ? QStringLiteral("icon") : QStringLiteral("bitmap"))
        .arg(number);
}

QPoint to_qt_screen(LONG x, LONG y) {
    return QPoint(x, screen_rect().height() - 1 - y);
}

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

QPixmap load_picture(PictureKind kind, int number) {
    static const bool registered = (register_pictures(), true);
    (void)registered;
    return QPixmap(picture_path(kind, number));
}

} // namespace pm

using namespace pm;

HAB WinInitialize(ULONG /*options*/) {
    if (QApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "spindle";
        static char* argv[] = {name, nullptr};
        own_application = new QApplication(argc, argv);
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

ULONG WinDlgBox(HWND /*parent*/, HWND owner, PFNWP proc, HMODULE /*module*/, ULONG id,
                void* createParams) {
    const DialogTemplate* tmpl = find_dialog_template(id);
    if (tmpl == nullptr || proc == nullptr || QApplication::instance() == nullptr) {
        return DID_ERROR;
    }
    QPointer<Dialog> dialog = new Dialog(*tmpl, proc, owner);
    dialog->dispatch(WM_INITDLG, 0, MPFROMP(createParams));

    // A modal dialog keeps its owner from input while it runs; a dialog owned by the
    // desktop leaves every other window as it is.
    QPointer<QWidget> ownerWidget = owner == HWND_DESKTOP ? nullptr : widget_of(owner);
    if (ownerWidget) {
        ownerWidget->setEnabled(false);
    }
    ULONG result = 0;
    if (!dialog->isDismissed()) {
        // A new dialog takes the keyboard, as a person expects of a window they just opened.
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        if (const DialogHook& hook = hooks::dialog_created) {
            hook(dialog->hwnd(), id);
        }
    }
    if (dialog) {
        result = dialog->runModal();
        delete dialog.data();
    }
    if (ownerWidget) {
        ownerWidget->setEnabled(true);
        ownerWidget->activateWindow();
    }
    return result;
}

BOOL WinDismissDlg(HWND dlg, ULONG result) {
    Dialog* dialog = dialog_of(dlg);
    if (dialog == nullptr) {
        return FALSE;
    }
    dialog->dismiss(result);
    return TRUE;
}

MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    Dialog* dialog = dialog_of(hwnd);
    if (dialog == nullptr) {
        return 0;
    }
    switch (msg) {
    case WM_CHAR:
        dialog->markKeyDefaulted();
        // Esc asks the dialog to cancel; it is the procedure's to decide what that means.
        if ((SHORT1FROMMP(mp1) & KC_VIRTUALKEY) && SHORT2FROMMP(mp2) == VK_ESC) {
            WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, 0));
        }
        return 0;
    case WM_BUTTON2DOWN: dialog->markKeyDefaulted(); return 0;
    case WM_CLOSE:
        WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, 0));
        return 0;
    case WM_SETICON: {
        auto it = pointer_table().find(static_cast<HPOINTER>(mp1));
        if (it != pointer_table().end()) {
            dialog->setWindowIcon(it->second);
        }
        return TRUE;
    }
    default: (void)mp2; return 0;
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

namespace {

QString window_text(QObject* object) {
    if (auto* dialog = dynamic_cast<Dialog*>(object)) {
        return title_text(dialog->windowTitle());
    }
    if (auto* edit = qobject_cast<QLineEdit*>(object)) {
        return edit->text();
    }
    if (auto* label = qobject_cast<QLabel*>(object)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        return label_text(button->text());
    }
    return {};
}

bool set_window_text(QObject* object, const QString& text) {
    if (auto* dialog = dynamic_cast<Dialog*>(object)) {
        dialog->setWindowTitle(literal_title(text));
        trace_event("title", {text.toStdString()});
    } else if (auto* edit = qobject_cast<QLineEdit*>(object)) {
        edit->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(object)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        button->setText(literal_label(text));
    } else {
        return false;
    }
    return true;
}

} // namespace

BOOL WinSetDlgItemText(HWND dlg, ULONG id, const char* text) {
    return WinSetWindowText(WinWindowFromID(dlg, id), text);
}

LONG WinQueryDlgItemText(HWND dlg, ULONG id, LONG maxCount, char* text) {
    return WinQueryWindowText(WinWindowFromID(dlg, id), maxCount, text);
}

BOOL WinSetWindowText(HWND hwnd, const char* text) {
    QObject* object = object_of(hwnd);
    return object != nullptr && set_window_text(object, QString::fromUtf8(text ? text : ""));
}

LONG WinQueryWindowText(HWND hwnd, LONG maxCount, char* text) {
    QObject* object = object_of(hwnd);
    return copy_text(object == nullptr ? QString() : window_text(object), maxCount, text);
}

BOOL WinShowWindow(HWND hwnd, BOOL show) {
    QWidget* widget = widget_of(hwnd);
    if (widget == nullptr) {
        return FALSE;
    }
    widget->setVisible(show != FALSE);
    return TRUE;
}

BOOL WinIsWindowVisible(HWND hwnd) {
    const QWidget* widget = widget_of(hwnd);
    return widget != nullptr && widget->isVisible();
}

// A window's position is that of its dialog area (the frame's title bar and border, which
// the desktop's window manager draws, lie outside it): the same before and after the window
// is shown, and under any window manager.
BOOL WinQueryWindowPos(HWND hwnd, SWP* swp) {
    QWidget* widget = widget_of(hwnd);
    if (widget == nullptr || swp == nullptr) {
        return FALSE;
    }
    const QRect rect = widget->geometry();
    const int areaHeight =
        widget->isWindow() ? screen_rect().height() : widget->parentWidget()->height();
    *swp = SWP{};
    swp->hwnd = hwnd;
    swp->x = rect.x();
    swp->y = areaHeight - (rect.y() + rect.height());
    swp->cx = rect.width();
    swp->cy = rect.height();
    return TRUE;
}

BOOL WinSetWindowPos(HWND hwnd, HWND /*behind*/, LONG x, LONG y, LONG cx, LONG cy, ULONG flags) {
    QWidget* widget = widget_of(hwnd);
    if (widget == nullptr) {
        return FALSE;
    }
    QRect rect = widget->geometry();
    if ((flags & SWP_SIZE) && cx > 0 && cy > 0) {
        rect.setSize(QSize(cx, cy));
        if (widget->isWindow()) {
            widget->setFixedSize(cx, cy);
        }
    }
    if (flags & SWP_MOVE) {
        const int areaHeight =
            widget->isWindow() ? screen_rect().height() : widget->parentWidget()->height();
        rect.moveTo(x, areaHeight - y - rect.height());
    }
    widget->setGeometry(rect);
    return TRUE;
}

BOOL WinMapWindowPoints(HWND from, HWND to, POINTL* points, LONG count) {
    const QWidget* widget = widget_of(from);
    if (widget == nullptr || to != HWND_DESKTOP || points == nullptr) {
        return FALSE;
    }
    const int screenHeight = screen_rect().height();
    for (LONG i = 0; i < count; ++i) {
        const QPoint local(points[i].x, widget->height() - 1 - points[i].y);
        const QPoint global = widget->mapToGlobal(local);
        points[i].x = global.x();
        points[i].y = screenHeight - 1 - global.y();
    }
    return TRUE;
}

ULONG WinStartTimer(HAB /*hab*/, HWND hwnd, ULONG id, ULONG milliseconds) {
    Dialog* dialog = dialog_of(hwnd);
    if (dialog == nullptr) {
        return 0;
    }
    dialog->startTimer(id, milliseconds);
    return id;
}

BOOL WinStopTimer(HAB /*hab*/, HWND hwnd, ULONG id) {
    Dialog* dialog = dialog_of(hwnd);
    if (dialog == nullptr) {
        return FALSE;
    }
    dialog->stopTimer(id);
    return TRUE;
}

HWND WinLoadMenu(HWND owner, HMODULE /*module*/, ULONG id) {
    const MenuTemplate* tmpl = find_menu_template(id);
    if (tmpl == nullptr || QApplication::instance() == nullptr) {
        return NULLHANDLE;
    }
    // The menu lives as long as its owner.
    auto* menu = new QMenu(widget_of(owner));
    const HWND hmenu = register_object(menu);
    menu->setProperty("pm_owner", owner);
    for (const MenuItemTemplate& item : tmpl->items) {
        MENUITEM record;
        record.iPosition = static_cast<SHORT>(MIT_END);
        record.afStyle = item.style;
        record.id = item.id;
        const std::string text(item.text);
        WinSendMsg(hmenu, MM_INSERTITEM, MPFROMP(&record), MPFROMP(text.c_str()));
    }
    QObject::connect(menu, &QMenu::triggered, menu, [menu](QAction* action) {
        const HWND ownerHwnd = menu->property("pm_owner").toUInt();
        WinPostMsg(ownerHwnd, WM_COMMAND, MPFROMSHORT(static_cast<SHORT>(action->data().toUInt())),
                   MPFROM2SHORT(CMDSRC_MENU, FALSE));
    });
    return hmenu;
}

BOOL WinPopupMenu(HWND /*parent*/, HWND owner, HWND hmenu, LONG x, LONG y, LONG /*id*/,
                  ULONG /*flags*/) {
    QMenu* menu = menu_of(hmenu);
    if (menu == nullptr) {
        return FALSE;
    }
    // The menu stays open, on the screen, until an item is chosen with the mouse or the
    // keyboard or the menu is dismissed; the choice comes back later as WM_COMMAND.
    menu->setProperty("pm_owner", owner);
    menu->popup(to_qt_screen(x, y));
    return TRUE;
}

namespace {

// The sizes a desktop shows a window's icon at: title bars, task bars, switchers, docks.
constexpr int ICON_SIZES[] = {16, 22, 24, 32, 48, 64, 96, 128, 256};

// The icon at every size, each scaled pel for pel from the picture as the theme's icons
// are, so that the desktop never has to blur it.
QIcon icon_at_every_size(const QPixmap& picture) {
    const QImage image = picture.toImage();
    QIcon icon;
    for (const int size : ICON_SIZES) {
        icon.addPixmap(QPixmap::fromImage(
            image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    }
    return icon;
}

} // namespace

HPOINTER WinLoadPointer(HWND /*desktop*/, HMODULE /*module*/, ULONG id) {
    const QPixmap picture = load_picture(PictureKind::Icon, static_cast<int>(id));
    if (picture.isNull()) {
        return 0;
    }
    const HPOINTER pointer = 0x1000 + id;
    pointer_table()[pointer] = icon_at_every_size(picture);
    return pointer;
}

namespace {

ULONG show_message_box(const MessageBoxCall& call) {
    QMessageBox box;
    box.setWindowTitle(literal_title(QString::fromUtf8(call.caption.c_str())));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromUtf8(call.text.c_str()));
    switch (call.style & 0x00F0) {
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    default: break;
    }
    if ((call.style & 0x000F) == MB_YESNO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? MBID_YES : MBID_NO;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MBID_OK;
}

} // namespace

ULONG WinMessageBox(HWND /*parent*/, HWND owner, const char* text, const char* caption,
                    USHORT /*id*/, ULONG style) {
    const MessageBoxCall call{owner, text ? text : "", caption ? caption : "", style};
    trace_event("msgbox", {call.caption, call.text});
    if (const MessageBoxHandler& handler = hooks::message_box) {
        return handler(call);
    }
    if (QApplication::instance() == nullptr) {
        return MBID_ERROR;
    }
    return show_message_box(call);
}

ULONG DosBeep(ULONG hertz, ULONG milliseconds) {
    trace_event("beep", {std::to_string(hertz), std::to_string(milliseconds)});
    if (const BeepRecorder& recorder = hooks::beep) {
        recorder(hertz, milliseconds);
    } else if (QApplication::instance() != nullptr) {
        QApplication::beep();
    }
    return 0;
}

ULONG DosSleep(ULONG milliseconds) {
    if (const SleepFunction& sleep = hooks::sleep) {
        sleep(milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    return 0;
}

namespace {

QStringList split_command(const char* command) {
    return QProcess::splitCommand(QString::fromUtf8(command ? command : ""));
}

} // namespace

bool start_detached(const char* command) {
    trace_event("spawn", {command ? command : ""});
    QStringList words = split_command(command);
    if (words.isEmpty()) {
        return false;
    }
    const QString program = words.takeFirst();
    if (const DetachedStarter& starter = hooks::start_detached) {
        std::vector<std::string> arguments;
        for (const QString& word : words) {
            arguments.push_back(word.toStdString());
        }
        return starter(program.toStdString(), arguments);
    }
    return QProcess::startDetached(program, words);
}

std::string command_program(const char* command) {
    return split_command(command).value(0).toStdString();
}

bool program_found(const char* program) {
    return program != nullptr && *program != '\0' &&
           !QStandardPaths::findExecutable(QString::fromUtf8(program)).isEmpty();
}
