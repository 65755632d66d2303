// Running a dialog: the modal call, its end, the default answers to messages and its timers.
#include "platform/pm/internal.h"

#include <QApplication>
#include <QWindow>

using namespace pm;

ULONG WinDlgBox(HWND /*parent*/, HWND owner, PFNWP proc, HMODULE /*module*/, ULONG id,
                void* createParams) {
    const DialogTemplate* tmpl = find_dialog_template(id);
    if (tmpl == nullptr || proc == nullptr || QApplication::instance() == nullptr) {
        return DID_ERROR;
    }
    QPointer<Dialog> dialog = new Dialog(*tmpl, proc, owner);
    dialog->dispatch(WM_INITDLG, 0, MPFROMP(createParams));

    // A modal dialog keeps its owner from input while it runs, and the desktop keeps it over
    // its owner (its transient parent); a dialog owned by the desktop leaves every other
    // window as it is. The owner is no Qt parent: a disabled parent would disable it too.
    QPointer<QWidget> ownerWindow = owner == HWND_DESKTOP ? nullptr : widget_of(owner);
    if (ownerWindow) {
        ownerWindow = ownerWindow->window();
    }
    // An owner already kept from input by another of its dialogs stays so after this one.
    const bool ownerWasEnabled = ownerWindow && ownerWindow->isEnabled();
    if (ownerWindow) {
        ownerWindow->setEnabled(false);
        dialog->winId(); // makes its native window, which takes the transient parent
        dialog->windowHandle()->setTransientParent(ownerWindow->windowHandle());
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
    if (ownerWindow && ownerWasEnabled) {
        ownerWindow->setEnabled(true);
        ownerWindow->activateWindow();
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
    case WM_SETICON: dialog->setIconOnceShown(static_cast<HPOINTER>(mp1)); return TRUE;
    default: (void)mp2; return 0;
    }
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
