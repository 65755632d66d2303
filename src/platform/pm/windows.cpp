// A window's text, visibility and position.
#include "platform/pm/internal.h"
#include "platform/trace.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

using namespace pm;

namespace {

// Tries each kind of object in turn; a null or any other object gives an empty text. Titles and
// button labels pass through title_text and label_text, the counterparts of literal_title and
// literal_label in set_window_text, as Qt gives some characters there a meaning (an & in a
// button's label marks its shortcut).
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
        // The trace gets the title as the caller gave it, not the form made for Qt.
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
    // A null text clears the window's text. FALSE means no such window, or one of a kind that
    // holds no text here.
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
    // Qt counts the parents too: a control shown inside a hidden dialog is still not visible.
    return widget != nullptr && widget->isVisible();
}

BOOL WinEnableWindow(HWND hwnd, BOOL enable) {
    QWidget* widget = widget_of(hwnd);
    if (widget == nullptr) {
        return FALSE;
    }
    widget->setEnabled(enable != FALSE);
    return TRUE;
}

BOOL WinIsWindowEnabled(HWND hwnd) {
    const QWidget* widget = widget_of(hwnd);
    return widget != nullptr && widget->isEnabled();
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
    // Positions here count upwards from the bottom edge, Qt's downwards from the top. A top-level
    // window is measured against the screen, a child against its parent.
    const int areaHeight =
        widget->isWindow() ? screen_rect().height() : widget->parentWidget()->height();
    *swp = SWP{};
    swp->hwnd = hwnd;
    swp->x = rect.x();
    // On a screen 1080 high, a window at Qt y 100 and 200 high gives 1080 - 300 = 780, the
    // distance from the screen's bottom to the window's.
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
    // The size comes before the move, which needs the new height to find the top edge. A zero or
    // negative size is ignored.
    if ((flags & SWP_SIZE) && cx > 0 && cy > 0) {
        rect.setSize(QSize(cx, cy));
        if (widget->isWindow()) {
            // setGeometry stays within a widget's size limits, so a window fixed at an earlier
            // size must have its limits changed first.
            widget->setFixedSize(cx, cy);
        }
    }
    if (flags & SWP_MOVE) {
        const int areaHeight =
            widget->isWindow() ? screen_rect().height() : widget->parentWidget()->height();
        // Undoes the sum of WinQueryWindowPos: y 780 with height 200 on 1080 gives top edge 100.
        rect.moveTo(x, areaHeight - y - rect.height());
    }
    widget->setGeometry(rect);
    return TRUE;
}

BOOL WinMapWindowPoints(HWND from, HWND to, POINTL* points, LONG count) {
    const QWidget* widget = widget_of(from);
    // Only mapping to the desktop is done; another target fails with the points untouched.
    if (widget == nullptr || to != HWND_DESKTOP || points == nullptr) {
        return FALSE;
    }
    const int screenHeight = screen_rect().height();
    for (LONG i = 0; i < count; ++i) {
        // Points name pixel rows, hence the - 1: in a window 200 high, y 0 is Qt's row 199. With
        // the window's top at 100 that is global row 299, and 1080 - 1 - 299 gives 780.
        const QPoint local(points[i].x, widget->height() - 1 - points[i].y);
        const QPoint global = widget->mapToGlobal(local);
        points[i].x = global.x();
        points[i].y = screenHeight - 1 - global.y();
    }
    return TRUE;
}
