// Hook points of the window layer, where the parts that would wait for a person, make a
// sound, sleep or start a program can be stood in for. In the program they are all empty,
// and the layer does the real thing.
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

// Called when a dialog has been created and its WM_INITDLG handled, before its modal loop
// starts.
using DialogHook = std::function<void(HWND dlg, ULONG templateId)>;

using BeepRecorder = std::function<void(ULONG hertz, ULONG milliseconds)>;

using SleepFunction = std::function<void(ULONG milliseconds)>;

// Given the program and its arguments, split from the command line.
using DetachedStarter =
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;

namespace pm::hooks {

extern MessageBoxHandler message_box;
extern DialogHook dialog_created;
extern BeepRecorder beep;
extern SleepFunction sleep;
extern DetachedStarter start_detached;

} // namespace pm::hooks
