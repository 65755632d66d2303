/*
 * Keeps the working play order in templist and shows it in a list box. Entries are track numbers
 * from 1, and the first value below 1 ends the order, unless every slot is in use. Each button
 * handler changes the table, sets save and redraws, so a line's index is also its slot's index;
 * removing and swapping rely on that.
 */
#include "editor/editor.h"
#include "resources/ids.h"
#include "state/state.h"

#include <utility>

namespace {

LONG query_selection(HWND dlg, USHORT list, LONG after) {
    return LONGFROMMR(
        WinSendDlgItemMsg(dlg, list, LM_QUERYSELECTION, MPFROMSHORT(static_cast<SHORT>(after)), 0));
}

} // namespace

void show_order(HWND dlg) {
    WinSendDlgItemMsg(dlg, id::PLAY_ORDER, LM_DELETEALL, 0, 0);
    for (std::int32_t i = 0; i < MAX_SONGS && templist[i] >= 1; ++i) {
        WinSendDlgItemMsg(dlg, id::PLAY_ORDER, LM_INSERTITEM, MPFROMSHORT(LIT_END),
                          MPFROMP(title_in(tempsongs, templist[i])));
    }
}

void add_song(std::int32_t track) {
    for (std::int32_t slot = 0; slot < MAX_SONGS; ++slot) {
        // The first end mark is the free slot: adding 5 to 3, 1, 0 gives 3, 1, 5, 0. A full order
        // has none and stays unchanged.
        if (templist[slot] < 1) {
            templist[slot] = track;
            if (slot + 1 < MAX_SONGS) {
                templist[slot + 1] = 0;
            }
            return;
        }
    }
}

void delete_song(std::int32_t index) {
    if (index < 0 || index >= MAX_SONGS) {
        return;
    }
    // The later entries move down one slot, the end mark with them; a full order gets an
    // end mark in its last slot instead of a value from beyond the table.
    for (std::int32_t slot = index; slot < MAX_SONGS - 1; ++slot) {
        // Deleting index 1 from 3, 1, 5, 0 gives 3, 5, 0; the copied end mark stops the loop.
        templist[slot] = templist[slot + 1];
        if (templist[slot] < 1) {
            return;
        }
    }
    templist[MAX_SONGS - 1] = 0;
}

void add_selected_songs(HWND dlg) {
    for (LONG line = query_selection(dlg, id::SONG_LIST, LIT_FIRST); line != LIT_NONE;
         line = query_selection(dlg, id::SONG_LIST, line)) {
        add_song(line + 1);
    }
    save = true;
    show_order(dlg);
    WinSendDlgItemMsg(dlg, id::SONG_LIST, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), FALSE);
}

void remove_selected_entries(HWND dlg) {
    // Each query starts from the top again: a removal moves the later lines up.
    for (LONG line = query_selection(dlg, id::PLAY_ORDER, LIT_FIRST); line != LIT_NONE;
         line = query_selection(dlg, id::PLAY_ORDER, LIT_FIRST)) {
        WinSendDlgItemMsg(dlg, id::PLAY_ORDER, LM_DELETEITEM, MPFROMSHORT(static_cast<SHORT>(line)),
                          0);
        // Line and slot go together, so the next index found fits both.
        delete_song(line);
    }
    save = true;
    show_order(dlg);
}

void swap_selected_entries(HWND dlg) {
    const LONG a = query_selection(dlg, id::PLAY_ORDER, LIT_FIRST);
    // The search goes on after a, so b is the larger index and its bound covers both.
    const LONG b = a == LIT_NONE ? LIT_NONE : query_selection(dlg, id::PLAY_ORDER, a);
    if (b == LIT_NONE || b >= MAX_SONGS) {
        WinMessageBox(HWND_DESKTOP, dlg,
                      "You must highlight 2 items in the play order list to swap them.",
                      "Can't Swap", 0, MB_OK | MB_ICONASTERISK | MB_MOVEABLE);
        return;
    }
    std::swap(templist[a], templist[b]);
    save = true;
    show_order(dlg);
}
