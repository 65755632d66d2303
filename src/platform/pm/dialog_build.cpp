// Building a dialog from its template: the frame, the controls in their places in dialog
// units, the tab order, and what a screen reader says of each control.
#include "common/text.h"
#include "platform/pm/internal.h"
#include "platform/pm/picture_controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cmath>

namespace pm {

namespace {

// A dialog with an owner belongs to its owner's window: a dialog of it, whatever its task
// list flag says. Only the hints asked for are given, so no frame gets a maximize button.
Qt::WindowFlags window_flags(std::uint32_t frameFlags, bool owned) {
    using namespace frame;
    Qt::WindowFlags flags = (frameFlags & FCF_TASKLIST) && !owned ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint;
    if (frameFlags & FCF_TITLEBAR) {
        flags |= Qt::WindowTitleHint;
    }
    if (frameFlags & FCF_SYSMENU) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if (frameFlags & FCF_MINBUTTON) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    return flags;
}

QString template_text(const ControlTemplate& c) {
    return QString::fromUtf8(c.text.data(), c.text.size());
}

bool has_picture(const ControlTemplate& c) {
    return c.text.size() > 1 && c.text[0] == '#';
}

int picture_number(const ControlTemplate& c) {
    return has_picture(c) ? common::leading_number(c.text.substr(1)).value : 0;
}

QWidget* create_button(const ControlTemplate& c, QWidget* parent) {
    using namespace style;
    if ((c.style & BS_PRIMARYSTYLES) == BS_AUTOCHECKBOX) {
        // The templates size check boxes for a small box close to its text.
        auto* box = new QCheckBox(literal_label(template_text(c)), parent);
        box->setStyleSheet(QStringLiteral("QCheckBox { spacing: 2px; }"));
        return box;
    }
    QPushButton* button = nullptr;
    if (c.style & (BS_BITMAP | BS_ICON)) {
        // A picture button shows its picture and never its text; a bitmap brings the raised
        // button face it is drawn on, an icon is set on the common one.
        const bool icon = c.style & BS_ICON;
        const QPixmap picture =
            load_picture(icon ? PictureKind::Icon : PictureKind::Bitmap, picture_number(c));
        button = picture.isNull() ? new QPushButton(parent)
                                  : new PictureButton(picture.toImage(), !icon, parent);
    } else {
        button = new QPushButton(literal_label(template_text(c)), parent);
    }
    button->setAutoDefault(false);
    return button;
}

QWidget* create_static(const ControlTemplate& c, QWidget* parent) {
    using namespace style;
    switch (c.style & SS_TYPEMASK) {
    case SS_BITMAP:
        return new PictureStatic(load_picture(PictureKind::Bitmap, picture_number(c)).toImage(),
                                 parent);
    case SS_HALFTONEFRAME: {
        auto* box = new QFrame(parent);
        box->setFrameStyle(QFrame::Box | QFrame::Plain);
        QPalette palette = box->palette();
        palette.setColor(QPalette::WindowText, QColor(128, 128, 128));
        box->setPalette(palette);
        return box;
    }
    default: {
        auto* label = new QLabel(template_text(c), parent);
        label->setTextFormat(Qt::PlainText); // a title with "<b>" in it is no markup
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    }
}

// What a screen reader says of a control and what its tool tip shows: a picture button is
// named by its command, with the Alt key that gives the same command.
void describe_control(QWidget* widget, const ControlTemplate& c) {
    if (c.name.empty()) {
        return;
    }
    const QString name = QString::fromUtf8(c.name.data(), c.name.size());
    widget->setAccessibleName(name);
    if (qobject_cast<QPushButton*>(widget) != nullptr) {
        widget->setToolTip(c.altKey != 0 ? QStringLiteral("%1 (Alt+%2)").arg(name).arg(c.altKey)
                                         : name);
    }
}

// What a screen reader calls a window: the main window, the one that can be minimised, is an
// application's frame; every other template is a dialog. (Qt would call a plain top-level
// widget a client area, which the desktop's bridge says as "filler".)
QAccessible::Role window_role(std::uint32_t frameFlags) {
    return (frameFlags & frame::FCF_MINBUTTON) ? QAccessible::Window : QAccessible::Dialog;
}

QAccessibleInterface* dialog_accessible(const QString& /*className*/, QObject* object) {
    auto* dialog = dynamic_cast<Dialog*>(object);
    return dialog == nullptr ? nullptr
                             : new QAccessibleWidget(dialog, window_role(dialog->frameFlags()));
}

} // namespace

int DialogUnits::x(int units) const {
    return static_cast<int>(std::lround(units * charWidth / 4));
}
int DialogUnits::y(int units) const {
    return static_cast<int>(std::lround(units * charHeight / 8));
}

DialogUnits dialog_units() {
    return measure_of(QApplication::font());
}

Dialog::Dialog(const DialogTemplate& tmpl, PFNWP proc, HWND owner)
    : QWidget(nullptr, window_flags(tmpl.frameFlags, owner != HWND_DESKTOP)), tmpl_(tmpl),
      proc_(proc), owner_(owner) {
    static const bool rolesKnown = (QAccessible::installFactory(dialog_accessible), true);
    (void)rolesKnown;
    setAttribute(Qt::WA_DeleteOnClose, false);
    hwnd_ = register_object(this);
    setWindowTitle(literal_title(QString::fromUtf8(tmpl.title.data(), tmpl.title.size())));

    buildControls();
    const DialogUnits units = dialog_units();
    layOut(units);

    // The frame's lower-left corner is given from the lower-left corner of the screen.
    const QRect screen = screen_rect();
    setGeometry(units.x(tmpl.x), screen.height() - units.y(tmpl.y) - height(), width(), height());
}

void Dialog::buildControls() {
    QWidget* previous = nullptr;
    for (const ControlTemplate& c : tmpl_.controls) {
        QWidget* widget = createControl(c);
        made_.push_back(widget);
        controls_[c.id] = widget;
        register_object(widget);
        describe_control(widget, c);
        widget->installEventFilter(this);
        const bool tabStop = c.style & style::WS_TABSTOP;
        widget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::NoFocus);
        if (tabStop) {
            if (previous != nullptr) {
                QWidget::setTabOrder(previous, widget);
            }
            previous = widget;
        }
    }
    // A label names its field to assistive technology.
    for (const ControlTemplate& c : tmpl_.controls) {
        auto* label = qobject_cast<QLabel*>(control(c.id));
        if (label != nullptr && c.labelFor != 0) {
            label->setBuddy(control(c.labelFor));
        }
    }
    // The first tab stop of the template starts with the focus.
    for (const ControlTemplate& c : tmpl_.controls) {
        if (c.style & style::WS_TABSTOP) {
            controls_[c.id]->setFocus();
            break;
        }
    }
}

QWidget* Dialog::createControl(const ControlTemplate& c) {
    QWidget* widget = nullptr;
    const USHORT id = c.id;
    switch (c.cls) {
    case ControlClass::Button:
        widget = create_button(c, this);
        if (auto* check = qobject_cast<QCheckBox*>(widget)) {
            connect(check, &QCheckBox::clicked, this,
                    [this, id] { dispatch(WM_CONTROL, MPFROM2SHORT(id, BN_CLICKED), 0); });
        } else {
            auto* button = static_cast<QPushButton*>(widget);
            connect(button, &QPushButton::clicked, this, [this, id] {
                dispatch(WM_COMMAND, MPFROMSHORT(static_cast<SHORT>(id)),
                         MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
            });
        }
        break;
    case ControlClass::EntryField: {
        auto* edit = new QLineEdit(QString::fromUtf8(c.text.data(), c.text.size()), this);
        edit->setFrame(c.style & style::ES_MARGIN);
        connect(edit, &QLineEdit::textChanged, this, [this, id, edit] {
            keep_within_text_limit(edit);
            dispatch(WM_CONTROL, MPFROM2SHORT(id, EN_CHANGE), 0);
        });
        widget = edit;
        break;
    }
    case ControlClass::ListBox: {
        auto* list = new QListWidget(this);
        list->setSelectionMode((c.style & style::LS_MULTIPLESEL)
                                   ? QAbstractItemView::MultiSelection
                                   : QAbstractItemView::SingleSelection);
        connect(list, &QListWidget::itemSelectionChanged, this,
                [this, id] { dispatch(WM_CONTROL, MPFROM2SHORT(id, LN_SELECT), 0); });
        widget = list;
        break;
    }
    case ControlClass::Static: widget = create_static(c, this); break;
    }

    return widget;
}

void Dialog::layOut(const DialogUnits& units) {
    setFixedSize(units.x(tmpl_.cx), units.y(tmpl_.cy));
    for (std::size_t i = 0; i < made_.size(); ++i) {
        // Template coordinates: lower-left corner, y upward, in dialog units.
        const ControlTemplate& c = tmpl_.controls[i];
        const int left = units.x(c.x);
        const int top = height() - units.y(c.y + c.cy);
        made_[i]->setGeometry(left, top, units.x(c.x + c.cx) - left,
                              units.y(c.y + c.cy) - units.y(c.y));
        if (auto* picture = dynamic_cast<PictureStatic*>(made_[i])) {
            picture->fitPicture(); // a small system font must not cut the picture off
        }
    }
}

} // namespace pm
