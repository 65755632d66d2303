/*
 * Holds the program's dialogs and its one menu as constant tables and hands them out by number.
 * Each dialog has an array of controls; the dialog table refers to these arrays through spans, and
 * the two find functions search the tables for an id. Everything is constexpr data with static
 * storage, so the pointers and spans given out stay valid for the whole run and nobody frees them.
 * Control ids need to be distinct only within one dialog: 120 is the Shuffle Play box in dialog 1
 * and the path field in dialog 6.
 */
#include "resources/templates.h"

#include <array>

namespace {

using enum ControlClass;

// Shared by all the dialogs, so a change here alters every frame. Its top bit is WS_VISIBLE. The
// control styles below are sums of the bits named in the header: 0x80020040 is WS_VISIBLE,
// WS_TABSTOP and BS_BITMAP, and 0x80030002 is WS_VISIBLE, WS_GROUP, WS_TABSTOP and
// BS_AUTOCHECKBOX.
constexpr std::uint32_t FRAME_STYLE = 0x94000080;

// Dialog 1: Album Information.
constexpr std::array album_controls{
    ControlTemplate{201, EntryField, "", 35, 153, 197, 10, 0x8003000C, "Artist"},
    ControlTemplate{202, EntryField, "", 35, 137, 197, 10, 0x8003000C, "Album"},
    ControlTemplate{103, Button, "#12", 107, 109, 25, 19, 0x80020040, "Edit Songs"},
    ControlTemplate{110, Button, "#13", 8, 109, 25, 19, 0x80020040, "OK", 'O'},
    ControlTemplate{117, Button, "#1", 41, 109, 25, 19, 0x80020040, "Exit", 'X'},
    ControlTemplate{102, Button, "#2", 74, 109, 25, 19, 0x80020080, "Audio Mixer"},
    ControlTemplate{104, Button, "#14", 140, 109, 25, 19, 0x80020040, "Delete Album"},
    ControlTemplate{106, Button, "#10", 206, 109, 25, 19, 0x80020040, "About Spindle"},
    ControlTemplate{105, Button, "Find", 173, 109, 25, 19, 0x80020000, "Look Up Album"},
    ControlTemplate{118, Button, "Repeat", 5, 2, 39, 10, 0x80030002},
    ControlTemplate{119, Button, "Auto Play", 50, 2, 52, 10, 0x80030002},
    ControlTemplate{120, Button, "Shuffle Play", 109, 2, 62, 10, 0x80030002},
    ControlTemplate{107, Button, "#15", 108, 76, 25, 19, 0x80020040, "Add to Play Order"},
    ControlTemplate{108, Button, "#4", 108, 45, 25, 19, 0x80020040, "Remove from Play Order"},
    ControlTemplate{109, Button, "#9", 108, 14, 25, 19, 0x80020040, "Swap in Play Order"},
    ControlTemplate{302, ListBox, "", 6, 14, 92, 80, 0x80030011, "Song List"},
    ControlTemplate{303, ListBox, "", 142, 14, 92, 80, 0x80030011, "Play Order"},
    ControlTemplate{101, Static, "Artist:", 3, 153, 26, 8, 0x80012001, {}, 0, 201},
    ControlTemplate{111, Static, "Album:", 3, 138, 30, 8, 0x80012001, {}, 0, 202},
    ControlTemplate{115, Static, "Song List", 28, 97, 45, 8, 0x80012001},
    ControlTemplate{116, Static, "Play Order", 166, 97, 45, 8, 0x80012001},
    ControlTemplate{121, Button, "Auto Eject", 178, 2, 56, 10, 0x80030002},
};

// Dialog 2: the main window, six picture buttons in one row.
constexpr std::array main_controls{
    ControlTemplate{112, Button, "#3", 86, 0, 25, 19, 0x80020040, "Play", 'P'},
    ControlTemplate{113, Button, "#15", 114, 0, 25, 19, 0x80020040, "Next", 'F'},
    ControlTemplate{114, Button, "#7", 142, 0, 25, 19, 0x80020040, "Album", 'E'},
    ControlTemplate{117, Button, "#1", 1, 0, 25, 19, 0x80020040, "Exit", 'X'},
    ControlTemplate{101, Button, "#2", 29, 0, 25, 19, 0x80020040, "Stop", 'S'},
    ControlTemplate{111, Button, "#4", 57, 0, 25, 19, 0x80020040, "Previous", 'B'},
};

// Dialog 3: Edit Songs.
constexpr std::array edit_controls{
    ControlTemplate{203, EntryField, "", 4, 108, 169, 11, 0x8003000C, "Song Title"},
    ControlTemplate{115, Button, "#5", 147, 77, 25, 19, 0x80020040, "Add Title", 'A'},
    ControlTemplate{116, Button, "#6", 147, 54, 25, 19, 0x80020040, "Delete Title", 'D'},
    ControlTemplate{110, Button, "#13", 147, 31, 25, 19, 0x80020040, "OK", 'O'},
    ControlTemplate{117, Button, "#1", 147, 8, 25, 19, 0x80020040, "Exit", 'X'},
    ControlTemplate{301, ListBox, "", 5, 7, 137, 89, 0x80030000, "Song Titles"},
};

// Dialog 5: About Spindle.
constexpr std::array about_controls{
    ControlTemplate{101, Static, "Spindle v1.2", 39, 163, 133, 9, 0x80012001},
    ControlTemplate{16, Static, "#16", 8, 160, 22, 16, 0x80010004, "Compact Disc"},
    ControlTemplate{18, Static, "", 34, 3, 140, 28, 0x80010009},
    ControlTemplate{110, Button, "#13", 92, 7, 25, 19, 0x80030040, "OK"},
};

// Dialog 6: Audio Mixer.
constexpr std::array mixer_controls{
    ControlTemplate{120, EntryField, "MIXA.EXE", 5, 27, 132, 10, 0x8003000C},
    ControlTemplate{102, Static, "Full Path To Mixer", 31, 41, 81, 9, 0x80012001, {}, 0, 120},
    ControlTemplate{110, Button, "#13", 30, 3, 25, 19, 0x80030040, "OK"},
    ControlTemplate{117, Button, "#1", 87, 3, 25, 19, 0x80030040, "Cancel"},
};

// Dialog 7: Choose Album, the albums a lookup found for the disc, one to a line; wide enough
// for a line that tells a release apart by date, country, label and medium.
constexpr std::array choose_controls{
    ControlTemplate{304, ListBox, "", 5, 27, 310, 80, 0x80030000, "Albums Found"},
    ControlTemplate{110, Button, "#13", 110, 3, 25, 19, 0x80030040, "OK"},
    ControlTemplate{117, Button, "#1", 185, 3, 25, 19, 0x80030040, "Exit"},
};

using namespace frame;

// The first number of each row must agree with the constants of namespace dialog in ids.h, as
// lookups go by it and not by position. Controls have to fit the width given here: in dialog 2 the
// last button starts at 142 and is 25 wide, so it ends at 167 of 169.
constexpr std::array dialogs{
    DialogTemplate{1, "Album Information", 25, 45, 239, 166, FRAME_STYLE, FCF_TITLEBAR,
                   album_controls},
    DialogTemplate{2, "Spindle", 30, 132, 169, 20, FRAME_STYLE,
                   FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_MINBUTTON | FCF_TASKLIST,
                   main_controls},
    DialogTemplate{3, "Edit Songs", 15, 37, 177, 126, FRAME_STYLE, FCF_TITLEBAR | FCF_TASKLIST,
                   edit_controls},
    DialogTemplate{5, "About Spindle", 21, 5, 208, 182, FRAME_STYLE, FCF_TITLEBAR, about_controls},
    DialogTemplate{6, "Audio Mixer", 42, 109, 143, 54, FRAME_STYLE, FCF_TITLEBAR, mixer_controls},
    DialogTemplate{7, "Choose Album", 30, 60, 320, 112, FRAME_STYLE, FCF_TITLEBAR, choose_controls},
};

// Menu 10: the pop-up track menu, one empty text item that the main window removes.
constexpr std::array popup_items{MenuItemTemplate{1, 0x0001, ""}};
// 10 has to equal POPUP_MENU. The placeholder's id 1 lies within 0 to LAST_ENTRY_ID, the range
// that clean_menu and make_menu clear; with an id such as 100 it would stay in the menu.
constexpr std::array menus{MenuTemplate{10, popup_items}};

} // namespace

// Returns a pointer into the table itself, which the caller must not free.
const DialogTemplate* find_dialog_template(std::uint32_t id) {
    // The loop variable has to be a reference: with a copy, the address returned below would
    // dangle.
    for (const auto& d : dialogs) {
        // The 16-bit id is widened for the comparison, so 65537 does not pass for dialog 1.
        if (d.id == id) {
            return &d;
        }
    }
    // Reached for a number no row carries, such as 0 or 4, so callers have to check.
    return nullptr;
}

// Menus are numbered apart from dialogs: 10 is found here but not among the dialogs, and 2 the
// other way round.
const MenuTemplate* find_menu_template(std::uint32_t id) {
    for (const auto& m : menus) {
        if (m.id == id) {
            return &m;
        }
    }
    return nullptr;
}

// The span is in table order, so an index is not a dialog number: index 3 holds dialog 5.
std::span<const DialogTemplate> all_dialog_templates() {
    return dialogs;
}
