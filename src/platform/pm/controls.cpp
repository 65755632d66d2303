// Messages to controls: list boxes, check boxes, entry fields, and menu windows.
#include "common/text.h"
#include "platform/pm/internal.h"

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalBlocker>

#include <algorithm>
#include <cstring>

namespace pm {

namespace {

// Messages are routed by the Qt class of the control, and one that its class does not handle is
// answered with 0. A list line is kept twice, as shown text and as its original bytes, so a query
// returns what was inserted whatever the display made of it. Text copied out to a caller's buffer
// is cut and terminated in copy_bytes. The remaining helpers hold an entry field to its limit in
// bytes and double or halve the marks that Qt would interpret in labels and titles.
const char* text_bytes(MPARAM mp) {
    const char* text = PVOIDFROMMP<const char>(mp);
    return text == nullptr ? "" : text;
}

// Stored bytes, shown as UTF-8 or as code page 850.
QString text_param(MPARAM mp) {
    return shown_qstring(text_bytes(mp));
}

// The bytes a list line was inserted with, for LM_QUERYITEMTEXT to give back unchanged.
constexpr int STORED_ROLE = Qt::UserRole + 1;

// The first selected line after `after` (LIT_FIRST: from the top), or LIT_NONE.
LONG next_selected(const QListWidget* list, LONG after) {
    // The search starts behind the given row, so passing each result back in walks a multiple
    // selection: with rows 1 and 4 selected, 1 leads to 4 and 4 to LIT_NONE.
    for (int row = after < 0 ? 0 : after + 1; row < list->count(); ++row) {
        if (list->item(row)->isSelected()) {
            return row;
        }
    }
    return LIT_NONE;
}

MRESULT list_message(QListWidget* list, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case LM_DELETEALL: list->clear(); return TRUE;
    case LM_INSERTITEM: {
        const auto index = static_cast<SHORT>(SHORT1FROMMP(mp1));
        // A negative index or one past the end appends: with three lines, -1 and 7 both become row
        // 3.
        const int row = (index < 0 || index > list->count()) ? list->count() : index;
        auto* item = new QListWidgetItem(text_param(mp2));
        item->setData(STORED_ROLE, QByteArray(text_bytes(mp2)));
        list->insertItem(row, item);
        return MRFROMLONG(row);
    }
    case LM_QUERYITEMCOUNT: return MRFROMLONG(list->count());
    case LM_QUERYSELECTION:
        return MRFROMLONG(next_selected(list, static_cast<SHORT>(SHORT1FROMMP(mp1))));
    case LM_SELECTITEM: {
        const auto index = static_cast<SHORT>(SHORT1FROMMP(mp1));
        const bool select = mp2 != 0;
        if (index == LIT_NONE) {
            list->clearSelection();
            return TRUE;
        }
        if (index >= list->count()) {
            return FALSE;
        }
        // setSelected does not enforce single selection by itself, so the old line has to be
        // cleared first or two would stay selected.
        if (select && list->selectionMode() == QAbstractItemView::SingleSelection) {
            list->clearSelection();
        }
        list->item(index)->setSelected(select);
        if (select) {
            // NoUpdate moves the current row alone; otherwise Qt would apply its own selection
            // rule, which in a multiple-selection list can toggle the line just set.
            list->setCurrentRow(index, QItemSelectionModel::NoUpdate);
        }
        return TRUE;
    }
    case LM_DELETEITEM: {
        const auto index = static_cast<SHORT>(SHORT1FROMMP(mp1));
        if (index >= 0 && index < list->count()) {
            // takeItem hands ownership of the item to the caller, so it must be deleted here.
            delete list->takeItem(index);
        }
        return MRFROMLONG(list->count());
    }
    case LM_QUERYITEMTEXT: {
        const auto index = static_cast<SHORT>(SHORT1FROMMP(mp1));
        const auto size = static_cast<LONG>(SHORT2FROMMP(mp1));
        char* buffer = PVOIDFROMMP<char>(mp2);
        // A row out of range gives an empty string and a length of 0.
        if (index < 0 || index >= list->count()) {
            return copy_text(QString(), size, buffer);
        }
        return MRFROMLONG(
            copy_bytes(list->item(index)->data(STORED_ROLE).toByteArray(), size, buffer));
    }
    default: return 0;
    }
}

MRESULT menu_message(QMenu* menu, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case MM_INSERTITEM: {
        const MENUITEM* item = PVOIDFROMMP<const MENUITEM>(mp1);
        if (item == nullptr) {
            return MRFROMLONG(-1);
        }
        QAction* action = nullptr;
        if (item->afStyle & MIS_SEPARATOR) {
            action = new QAction(menu);
            action->setSeparator(true);
        } else {
            action = new QAction(literal_label(text_param(mp2)), menu);
        }
        // The id stored here is what MM_DELETEITEM and MM_REMOVEITEM search for.
        action->setData(item->id);
        const QList<QAction*> actions = menu->actions();
        const int position = item->iPosition;
        // A position outside the present items appends, so the reply is the index the item really
        // got.
        if (position >= 0 && position < actions.size()) {
            menu->insertAction(actions[position], action);
        } else {
            menu->addAction(action);
        }
        return MRFROMLONG(static_cast<LONG>(menu->actions().indexOf(action)));
    }
    case MM_DELETEITEM:
    case MM_REMOVEITEM: {
        const USHORT id = SHORT1FROMMP(mp1);
        for (QAction* action : menu->actions()) {
            if (action->data().toUInt() == id) {
                // removeAction only detaches the action, hence the delete. The loop stops at the
                // first match, so a duplicate id stays in the menu.
                menu->removeAction(action);
                delete action;
                break;
            }
        }
        return MRFROMLONG(static_cast<LONG>(menu->actions().size()));
    }
    default: return 0;
    }
}

} // namespace

MRESULT control_message(QObject* control, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (auto* list = qobject_cast<QListWidget*>(control)) {
        return list_message(list, msg, mp1, mp2);
    }
    if (auto* menu = qobject_cast<QMenu*>(control)) {
        return menu_message(menu, msg, mp1, mp2);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        if (msg == BM_SETCHECK) {
            const bool wasChecked = button->isChecked();
            // setChecked does not emit clicked, the signal the dialog listens to, so a check set
            // by message causes no WM_CONTROL. The reply is the state before the change.
            button->setChecked(SHORT1FROMMP(mp1) != 0);
            return wasChecked ? 1 : 0;
        }
        if (msg == BM_QUERYCHECK) {
            return button->isChecked() ? 1 : 0;
        }
        return 0;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        if (msg == EM_SETTEXTLIMIT) {
            edit->setMaxLength(SHORT1FROMMP(mp1));
            return TRUE;
        }
    }
    return 0;
}

// Qt's maxLength counts UTF-16 units, while the limit here is applied to UTF-8 bytes. With a limit
// of 4, Qt accepts "éééé", which is 8 bytes; the loop shortens it to "éé".
void keep_within_text_limit(QLineEdit* edit) {
    const QString text = edit->text();
    const qsizetype limit = edit->maxLength();
    if (text.toUtf8().size() <= limit) {
        return;
    }
    QString cut = text.left(limit);
    while (cut.toUtf8().size() > limit) {
        cut.chop(1);
    }
    // Chopping goes by UTF-16 units and can leave the first half of a surrogate pair, which is no
    // character on its own.
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) {
        cut.chop(1);
    }
    const QSignalBlocker quiet(edit); // one change, notified once by the caller
    edit->setText(cut);
}

namespace {
const QString MNEMONIC_MARK = QStringLiteral("&");
const QString MODIFIED_MARK = QStringLiteral("[*]");
} // namespace

// Qt takes a single & as the mark of a shortcut letter, so "A&B" is stored as "A&&B" to show as
// written; label_text reverses this.
QString literal_label(const QString& text) {
    return QString(text).replace(MNEMONIC_MARK, MNEMONIC_MARK + MNEMONIC_MARK);
}
QString label_text(const QString& shown) {
    return QString(shown).replace(MNEMONIC_MARK + MNEMONIC_MARK, MNEMONIC_MARK);
}
// Qt treats [*] in a window title as the place of its modified marker, and shows it literally only
// when doubled.
QString literal_title(const QString& text) {
    return QString(text).replace(MODIFIED_MARK, MODIFIED_MARK + MODIFIED_MARK);
}
QString title_text(const QString& shown) {
    return QString(shown).replace(MODIFIED_MARK + MODIFIED_MARK, MODIFIED_MARK);
}

LONG copy_text(const QString& text, LONG maxCount, char* buffer) {
    return copy_bytes(text.toUtf8(), maxCount, buffer);
}

// maxCount includes the terminating zero but the returned length does not. With maxCount 5, the
// five bytes of "abcé" have room for four, which would split the é, so "abc" is stored and 3
// returned.
LONG copy_bytes(const QByteArray& bytes, LONG maxCount, char* buffer) {
    // This also keeps maxCount - 1 from going negative and turning into a huge unsigned size
    // below.
    if (buffer == nullptr || maxCount <= 0) {
        return 0;
    }
    // Never end inside a multi-byte character: back up to the start of the cut one.
    const std::size_t length = common::utf8_fit(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
        static_cast<std::size_t>(maxCount - 1));
    std::memcpy(buffer, bytes.constData(), length);
    buffer[length] = '\0';
    return static_cast<LONG>(length);
}

} // namespace pm
