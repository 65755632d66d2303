// What calls for the user's attention: message boxes and beeps.
#include "platform/pm/internal.h"
#include "platform/trace.h"

#include <QApplication>
#include <QMessageBox>

#include <string>

using namespace pm;

namespace {

// Requests are traced first, then go to a hook if one is installed, and only otherwise reach Qt.
// With neither a hook nor a QApplication, a message box returns MBID_ERROR at once and a beep
// makes no sound. DosBeep returns 0 in all cases.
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
    // The low four bits choose the buttons, and any value but MB_YESNO gets a lone OK. Every
    // outcome other than Yes counts as MBID_NO.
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
    // Null text or caption becomes an empty string here, so the trace, the hook and the box need
    // no null checks.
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
