#include "player/popup_menu.h"

#include "albumdb/albumdb.h"
#include "device/device.h"
#include "player/main_window.h"
#include "state/state.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// "detach " and the path had to fit a 128-character command; a longer path is refused.
constexpr std::size_t MIXER_PATH_LIMIT = ANSWER_SIZE - sizeof "detach ";

void insert_item(HWND menu, std::int32_t position, USHORT style, USHORT id, const char* text) {
    MENUITEM& record = mitems[position];
    record.iPosition = static_cast<SHORT>(position);
    record.afStyle = style;
    record.afAttribute = 0;
    record.id = id;
    record.hwndSubMenu = NULLHANDLE;
    record.hItem = menu;
    WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&record), MPFROMP(text));
}

void delete_item(HWND menu, USHORT id, ULONG message) {
    WinSendMsg(menu, message, MPFROM2SHORT(id, FALSE), 0);
}

} // namespace

void clean_menu(HWND menu) {
    for (USHORT id = 0; id <= LAST_ENTRY_ID; ++id) {
        delete_item(menu, id, MM_REMOVEITEM);
    }
    WinShowWindow(menu, FALSE);
}

void make_menu(std::int32_t count, HWND menu) {
    for (USHORT id = 0; id <= LAST_ENTRY_ID; ++id) {
        delete_item(menu, id, MM_DELETEITEM);
    }
    delete_item(menu, CMD_MIXER, MM_DELETEITEM);
    for (std::int32_t i = 0; i < MENU_RECORDS; ++i) {
        mitems[i] = MENUITEM{};
        mitems[i].iPosition = static_cast<SHORT>(i);
    }
    WinShowWindow(menu, FALSE);

    // One item per play-list entry, at most one per track of the disc; a list shorter than
    // the disc ends the menu there, without the mixer item.
    const std::int32_t entries = count > MAX_SONGS ? MAX_SONGS : count;
    for (std::int32_t i = 0; i < entries; ++i) {
        const std::int32_t track = playlist[i];
        if (track < 1) {
            return;
        }
        char text[TITLE_SIZE];
        std::snprintf(text, sizeof text, track == now_playing ? "@%d: %s" : "%d: %s", track,
                      song_title(track));
        insert_item(menu, i, MIS_TEXT, static_cast<USHORT>(i + 1), text);
    }
    const std::int32_t end = entries < 0 ? 0 : entries;
    insert_item(menu, end, MIS_SEPARATOR, 0, nullptr);
    insert_item(menu, end + 1, MIS_TEXT, CMD_MIXER, "Open Mixer");
}

void popup_menu(HWND hwnd, MPARAM mp1) {
    POINTL point{static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1))};
    char identity[IDENTITY_SIZE];
    tracks = cd_string(identity);
    make_menu(tracks, hmenu);
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &point, 1);
    WinPopupMenu(HWND_DESKTOP, hwnd, hmenu, point.x, point.y, 0,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
}

// The chosen entry of the stored order is played: the album is reloaded first, so a
// shuffled list gives way to the stored one (and entry 1 starts from the top, reshuffled).
void jump_to_entry(HWND hwnd, USHORT id) {
    cd_stop();
    char identity[IDENTITY_SIZE];
    if (!find_disc_or_say_so(identity)) {
        return;
    }
    load_album(identity);
    cd_stop();
    listpos = id - 1;
    send_command(hwnd, CMD_PLAY);
}

// The mixer command is a program and its arguments, started with no shell in between, so
// no character in it can change what runs. A mixer that cannot be started is named in a
// message, so that the user knows which setting to mend.
void open_mixer() {
    const std::size_t length = std::strlen(mixer);
    if (length != 0 && length <= MIXER_PATH_LIMIT && start_detached(mixer)) {
        return;
    }
    const std::string program = command_program(mixer);
    if (program.empty()) {
        unable_to_process("No mixer program has been chosen.");
        return;
    }
    std::string message = "The mixer program \"" + program + "\" cannot be started.";
    if (std::strcmp(mixer, DEFAULT_MIXER) == 0) {
        // The first run found no sound settings on this desktop: say what would serve.
        message += " Install pavucontrol, then enter pavucontrol with the album editor's mixer "
                   "button.";
    }
    unable_to_process(message.c_str());
}
