// The dialog widget at work: Qt's events become the messages of the dialog procedure, and
// the modal loop and the timers run until the dialog is dismissed.
#include "platform/pm/internal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

namespace pm {

namespace {

USHORT virtual_key(int key) {
    // Tab, like the arrow keys, is the window system's own: it moves the focus to the next
    // control whatever the dialog procedure does with the characters.
    switch (key) {
    case Qt::Key_Return: return VK_NEWLINE;
    case Qt::Key_Enter: return VK_ENTER;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Escape: return VK_ESC;
    default: return 0;
    }
}

// The character a key press types: its text, or for a letter typed with Alt (which some
// keyboards deliver without text) the letter itself.
USHORT typed_character(const QKeyEvent* event) {
    const QString text = event->text();
    if (!text.isEmpty() && text[0].unicode() >= 0x20 && text[0].unicode() < 0x7F) {
        return text[0].unicode();
    }
    const int key = event->key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const bool upper = event->modifiers() & Qt::ShiftModifier;
        return static_cast<USHORT>((upper ? 'A' : 'a') + (key - Qt::Key_A));
    }
    if (key == Qt::Key_Space) {
        return ' ';
    }
    return 0;
}

} // namespace

Dialog::~Dialog() {
    for (auto& [id, timer] : timers_) {
        timer->stop();
    }
}

QWidget* Dialog::control(ULONG id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

MRESULT Dialog::dispatch(ULONG msg, MPARAM mp1, MPARAM mp2) {
    // The procedure may dismiss and so end this dialog while it runs: keep it alive until
    // the handler returns.
    QPointer<Dialog> guard(this);
    const MRESULT result = proc_(hwnd_, msg, mp1, mp2);
    tell_change_observer();
    return guard ? result : 0;
}

ULONG Dialog::runModal() {
    if (dismissed_) {
        return result_;
    }
    QEventLoop loop;
    loop_ = &loop;
    loop.exec(QEventLoop::DialogExec);
    loop_ = nullptr;
    return result_;
}

void Dialog::dismiss(ULONG result) {
    dismissed_ = true;
    result_ = result;
    for (auto& [id, timer] : timers_) {
        timer->stop();
    }
    hide();
    if (loop_ != nullptr) {
        loop_->exit(0);
    }
}

void Dialog::startTimer(ULONG id, ULONG milliseconds) {
    QTimer*& timer = timers_[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this,
                [this, id] { dispatch(WM_TIMER, MPFROMSHORT(static_cast<SHORT>(id)), 0); });
    }
    timer->start(static_cast<int>(milliseconds));
}

void Dialog::stopTimer(ULONG id) {
    auto it = timers_.find(id);
    if (it != timers_.end()) {
        it->second->stop();
    }
}

bool Dialog::deliverKey(USHORT flags, USHORT ch, USHORT vkey) {
    keyDefaulted_ = false;
    dispatch(WM_CHAR, MPFROM2SHORT(flags, 1), MPFROM2SHORT(ch, vkey));
    return !keyDefaulted_;
}

bool Dialog::handleKeyPress(QKeyEvent* event) {
    const USHORT ch = typed_character(event);
    const USHORT vkey = virtual_key(event->key());
    if (ch == 0 && vkey == 0) {
        return false; // arrows, function keys: the controls' own business
    }
    USHORT flags = 0;
    if (ch != 0) {
        flags |= KC_CHAR;
    }
    if (vkey != 0) {
        flags |= KC_VIRTUALKEY;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (mods & Qt::AltModifier) {
        flags |= KC_ALT;
    }
    if (mods & Qt::ControlModifier) {
        flags |= KC_CTRL;
    }
    if (mods & Qt::ShiftModifier) {
        flags |= KC_SHIFT;
    }
    return deliverKey(flags, ch, vkey);
}

bool Dialog::handleRightButton(QWidget* where, QMouseEvent* event) {
    const QPoint local = where->mapTo(this, event->position().toPoint());
    const USHORT x = static_cast<USHORT>(local.x());
    const USHORT y = static_cast<USHORT>(height() - 1 - local.y());
    keyDefaulted_ = false;
    dispatch(WM_BUTTON2DOWN, MPFROM2SHORT(x, y), 0);
    return !keyDefaulted_;
}

bool Dialog::eventFilter(QObject* watched, QEvent* event) {
    // A control's key presses and right clicks go to the procedure first. When it hands
    // them on, the control alone handles them: they must not travel on to this window,
    // which would deliver them a second time. A dialog kept from input while its own
    // dialog runs takes none.
    auto* control = static_cast<QWidget*>(watched);
    const bool input =
        event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress;
    if (input && !isEnabled()) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A character typed with Alt is a command key, never text, even when the procedure
        // has no command for it.
        const bool altCharacter = (key->modifiers() & Qt::AltModifier) && typed_character(key) != 0;
        if (!handleKeyPress(key) && !altCharacter) {
            watched->event(event);
        }
        event->accept(); // handled here: not to be passed on to the window
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            if (!handleRightButton(control, mouse)) {
                watched->event(event);
            }
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    if (!handleKeyPress(event)) {
        event->ignore();
    }
}

void Dialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        handleRightButton(this, event);
    }
}

void Dialog::closeEvent(QCloseEvent* event) {
    // The frame's Close item asks the procedure; only WinDismissDlg ends a dialog. A window
    // kept from input while its own dialog runs does not close either.
    event->ignore();
    if (!dismissed_ && isEnabled()) {
        dispatch(WM_CLOSE, 0, 0);
    }
}

void Dialog::setIconOnceShown(HPOINTER pointer) {
    icon_ = pointer;
    if (onScreen_) {
        giveIcon();
    }
}

void Dialog::giveIcon() {
    const QIcon icon = pointer_icon(icon_);
    icon_ = 0;
    if (!icon.isNull()) {
        setWindowIcon(icon);
    }
}

void Dialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        const bool nowMinimized = windowState() & Qt::WindowMinimized;
        if (nowMinimized && !onScreen_) {
            // A window minimized before it was painted shows as its icon alone.
            onScreen_ = true;
            giveIcon();
        }
        if (nowMinimized != minimized_) {
            minimized_ = nowMinimized;
            dispatch(WM_MINMAXFRAME, 0, 0);
        }
    }
    if (event->type() == QEvent::EnabledChange) {
        tell_change_observer(); // what a person can press has changed
    }
    QWidget::changeEvent(event);
}

// A modal dialog or message box taking the input of this one, or giving it back, changes
// what a person can press here, though no message follows.
bool Dialog::event(QEvent* event) {
    if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked) {
        tell_change_observer();
    }
    if (event->type() == QEvent::Paint && !onScreen_) {
        // Painted: the window is mapped. Its icon follows once this paint is done, and the
        // font measure it was sized by is checked.
        onScreen_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                giveIcon();
                check_font_measure();
            },
            Qt::QueuedConnection);
    }
    return QWidget::event(event);
}

} // namespace pm
