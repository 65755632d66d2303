// Test seams of the window layer, linked by the tests only: they set its hook points, and
// drive dialogs and menus as a user would.
#pragma once

#include "platform/pm/hooks.h"
#include "platform/pm/pm.h"

#include <functional>
#include <string>

// Each setter returns the previous handler; an empty function restores the real behaviour.
// A test can drive a dialog from the dialog hook and dismiss it.
MessageBoxHandler set_message_box_handler(MessageBoxHandler handler);
DialogHook set_dialog_hook(DialogHook hook);
BeepRecorder set_beep_recorder(BeepRecorder recorder);
SleepFunction set_sleep_function(SleepFunction sleep);
DetachedStarter set_detached_starter(DetachedStarter starter);

// Helpers for tests that drive dialogs as a user would.
// Delivers a key press to the dialog the way the keyboard does (WM_CHAR first; default
// handling only when the dialog procedure hands it on). `ch` is the character, `flags` the
// KC_ flags besides KC_CHAR.
void pm_press_key(HWND dlg, char ch, USHORT flags);
// Presses the Esc key on the dialog.
void pm_press_escape(HWND dlg);
// Clicks a push button or check box as the mouse would.
void pm_click(HWND dlg, ULONG id);
// Types text into an entry field as the keyboard would (each change notifies).
void pm_type(HWND dlg, ULONG id, const char* text);
// Asks the frame to close, as its Close item would.
void pm_close_frame(HWND dlg);
// Minimises or restores the frame.
void pm_set_minimized(HWND dlg, bool minimized);
// Delivers every message posted so far (and those their handlers post in turn).
void pm_process_pending();
// Runs the event loop until `done` is true or `milliseconds` have passed.
bool pm_process_events_until(const std::function<bool()>& done, int milliseconds);
// Number of dialogs currently open.
int pm_open_dialog_count();
// The most recently opened dialog that is still open, or NULLHANDLE.
HWND pm_top_dialog();
// The template id of a dialog, or 0.
ULONG pm_dialog_template(HWND dlg);
// The items of a menu window as "id:text" (separators as "id:-"), for tests of pop-ups.
std::string pm_menu_items(HWND menu);
// True when a menu window is shown as a pop-up.
bool pm_menu_is_open(HWND menu);
// Chooses an item of an open pop-up menu, as a click on it would.
void pm_choose_menu_item(HWND menu, USHORT id);
