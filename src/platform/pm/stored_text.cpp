/*
 * Keeps the original bytes of an entry field beside the text it shows, so that a text nobody
 * edited is handed back unconverted. Setting a field converts the bytes to UTF-8, then remembers
 * on the field itself both the bytes and the text read back from it. Querying compares the field's
 * present text with that remembered text to choose which of the two to return.
 */
#include "platform/pm/stored_text.h"

#include "platform/pm/internal.h"
#include "platform/text/legacy_text.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QVariant>

namespace {

// Dynamic properties of an entry field set with set_stored_text().
constexpr char STORED[] = "spindleStored";
constexpr char SHOWN[] = "spindleShown";

} // namespace

namespace pm {

QString shown_qstring(std::string_view stored) {
    return utf8_or(QByteArrayView(stored.data(), static_cast<qsizetype>(stored.size())),
                   [](QByteArrayView bytes) {
                       // Qt may have no IBM850 codec; Latin-1 then takes each byte as one
                       // character, so no input fails.
                       QStringDecoder cp850("IBM850");
                       return cp850.isValid() ? cp850.decode(bytes) : QString::fromLatin1(bytes);
                   });
}

} // namespace pm

std::string shown_text(std::string_view stored) {
    return pm::shown_qstring(stored).toStdString();
}

BOOL set_stored_text(HWND dlg, ULONG id, const char* stored) {
    const std::string_view bytes = stored == nullptr ? std::string_view() : stored;
    const std::string shown = shown_text(bytes);
    if (!WinSetDlgItemText(dlg, id, shown.c_str())) {
        return FALSE;
    }
    if (QObject* field = pm::object_of(WinWindowFromID(dlg, id))) {
        field->setProperty(STORED, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        // What the field shows now, as it hands it back (its own limits applied).
        char now[1024];
        WinQueryDlgItemText(dlg, id, sizeof now, now);
        field->setProperty(SHOWN, QByteArray(now));
    }
    return TRUE;
}

LONG query_stored_text(HWND dlg, ULONG id, LONG maxCount, char* text) {
    char now[1024];
    WinQueryDlgItemText(dlg, id, sizeof now, now);
    const QObject* field = pm::object_of(WinWindowFromID(dlg, id));
    // A field that set_stored_text never filled lacks the property and gives its plain text.
    if (field != nullptr && field->property(SHOWN).isValid() &&
        field->property(SHOWN).toByteArray() == QByteArray(now)) {
        return pm::copy_bytes(field->property(STORED).toByteArray(), maxCount, text);
    }
    return WinQueryDlgItemText(dlg, id, maxCount, text);
}
