// Menus built from their templates and popped up on the screen.
#include "platform/pm/internal.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <string>

using namespace pm;

namespace {

QPoint to_qt_screen(LONG x, LONG y) {
    return QPoint(x, screen_rect().height() - 1 - y);
}

} // namespace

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
