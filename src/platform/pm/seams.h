// Test seams of the window layer: tests replace the parts that would wait for a person,
// make a sound, sleep or start a program. Each setter returns the previous handler; an
// empty function restores the real behaviour.
#pragma once

#include "platform/pm/pm.h"

#include <functional>
#include <string>
#include <vector>

struct MessageBoxCall {
    HWND owner;
    std::string text;
    std::string caption;
    ULONG style;
};

// Answers message boxes instead of showing them; the result is what WinMessageBox returns.
using MessageBoxHandler = std::function<ULONG(const MessageBoxCall&)>;
MessageBoxHandler set_message_box_handler(MessageBoxHandler handler);

// Called when a dialog has been created and its WM_INITDLG handled, before its modal loop
// starts: a test can drive the dialog from here and dismiss it.
using DialogHook = std::function<void(HWND dlg, ULONG templateId)>;
DialogHook set_dialog_hook(DialogHook hook);

using BeepRecorder = std::function<void(ULONG hertz, ULONG milliseconds)>;
BeepRecorder set_beep_recorder(BeepRecorder recorder);

using SleepFunction = std::function<void(ULONG milliseconds)>;
SleepFunction set_sleep_function(SleepFunction sleep);

// Given the program and its arguments, split from the command line.
using DetachedStarter =
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;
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
