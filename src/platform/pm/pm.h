// The window operations the player logic calls: handles, messages, constants and functions
// of a small dialog-based window system, implemented on Qt Widgets in this folder.
//
// Conventions of this layer:
// - Every window is a dialog built from a numbered template (resources/templates.h).
// - Coordinates are in pels with the origin at the lower-left corner and y growing upward,
//   both on the screen and inside a window.
// - A dialog procedure answers the messages it handles and hands the rest to WinDefDlgProc.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

using BOOL = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;

// Handles are small numbers that the layer maps to its windows; a handle whose window has
// gone finds nothing, so a stale handle is harmless.
using HWND = std::uint32_t;
using HAB = std::uint32_t;
using HMQ = std::uint32_t;
using HMODULE = std::uint32_t;
using HPOINTER = std::uint32_t;

using MPARAM = std::uintptr_t;
using MRESULT = std::uintptr_t;
using PFNWP = MRESULT (*)(HWND, ULONG, MPARAM, MPARAM);

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr HWND NULLHANDLE = 0;
inline constexpr HWND HWND_DESKTOP = 1;
inline constexpr HWND HWND_TOP = 3;

// Building and taking apart message parameters.
constexpr MPARAM MPFROMSHORT(SHORT s) {
    return static_cast<USHORT>(s);
}
constexpr MPARAM MPFROMLONG(LONG l) {
    return static_cast<ULONG>(l);
}
constexpr MPARAM MPFROM2SHORT(USHORT low, USHORT high) {
    return static_cast<MPARAM>((static_cast<ULONG>(high) << 16) | low);
}
template <typename T> MPARAM MPFROMP(T* p) {
    return reinterpret_cast<MPARAM>(p);
}
constexpr USHORT SHORT1FROMMP(MPARAM mp) {
    return static_cast<USHORT>(mp & 0xFFFF);
}
constexpr USHORT SHORT2FROMMP(MPARAM mp) {
    return static_cast<USHORT>((mp >> 16) & 0xFFFF);
}
constexpr LONG LONGFROMMP(MPARAM mp) {
    return static_cast<LONG>(static_cast<ULONG>(mp));
}
template <typename T> T* PVOIDFROMMP(MPARAM mp) {
    return reinterpret_cast<T*>(mp);
}
constexpr MRESULT MRFROMLONG(LONG l) {
    return static_cast<ULONG>(l);
}
constexpr LONG LONGFROMMR(MRESULT mr) {
    return static_cast<LONG>(static_cast<ULONG>(mr));
}

// Window messages.
inline constexpr ULONG WM_CLOSE = 0x0029;
inline constexpr ULONG WM_COMMAND = 0x0020;
inline constexpr ULONG WM_CONTROL = 0x0030;
inline constexpr ULONG WM_INITDLG = 0x003B;
inline constexpr ULONG WM_TIMER = 0x0024;
inline constexpr ULONG WM_CHAR = 0x007A;
inline constexpr ULONG WM_MINMAXFRAME = 0x0046;
inline constexpr ULONG WM_BUTTON2DOWN = 0x0074;
inline constexpr ULONG WM_SETICON = 0x0126;
inline constexpr ULONG MM_MCINOTIFY = 0x0500;

// Control messages: list boxes, buttons, entry fields, menus.
inline constexpr ULONG LM_QUERYITEMCOUNT = 0x0160;
inline constexpr ULONG LM_INSERTITEM = 0x0161;
inline constexpr ULONG LM_SELECTITEM = 0x0164;
inline constexpr ULONG LM_QUERYSELECTION = 0x0165;
inline constexpr ULONG LM_QUERYITEMTEXT = 0x0168;
inline constexpr ULONG LM_DELETEITEM = 0x016A;
inline constexpr ULONG LM_DELETEALL = 0x016E;
inline constexpr ULONG BM_QUERYCHECK = 0x0124;
inline constexpr ULONG BM_SETCHECK = 0x0125;
inline constexpr ULONG EM_SETTEXTLIMIT = 0x0143;
inline constexpr ULONG MM_INSERTITEM = 0x0180;
inline constexpr ULONG MM_DELETEITEM = 0x0181;
inline constexpr ULONG MM_REMOVEITEM = 0x0188;

inline constexpr SHORT LIT_END = -1;
inline constexpr SHORT LIT_FIRST = -1;
inline constexpr SHORT LIT_NONE = -1;

// Notification codes (high 16 bits of WM_CONTROL's mp1).
inline constexpr USHORT EN_CHANGE = 4;
inline constexpr USHORT BN_CLICKED = 1;
inline constexpr USHORT LN_SELECT = 1;

// Key flags of WM_CHAR (low 16 bits of mp1).
inline constexpr USHORT KC_CHAR = 0x0001;
inline constexpr USHORT KC_VIRTUALKEY = 0x0002;
inline constexpr USHORT KC_SHIFT = 0x0008;
inline constexpr USHORT KC_ALT = 0x0020;
inline constexpr USHORT KC_CTRL = 0x0010;
inline constexpr USHORT KC_KEYUP = 0x0040;

// Virtual key codes in the high 16 bits of WM_CHAR's mp2.
inline constexpr USHORT VK_TAB = 0x06;
inline constexpr USHORT VK_NEWLINE = 0x08;
inline constexpr USHORT VK_SPACE = 0x0B;
inline constexpr USHORT VK_ESC = 0x0F;
inline constexpr USHORT VK_ENTER = 0x1E;

// Command ids the window system itself sends.
inline constexpr USHORT DID_OK = 1;
inline constexpr USHORT DID_CANCEL = 2;
inline constexpr ULONG DID_ERROR = 0xFFFF;
inline constexpr USHORT CMDSRC_PUSHBUTTON = 1;
inline constexpr USHORT CMDSRC_MENU = 2;
inline constexpr USHORT CMDSRC_OTHER = 0;

// Message boxes.
inline constexpr ULONG MB_OK = 0x0000;
inline constexpr ULONG MB_YESNO = 0x0004;
inline constexpr ULONG MB_ICONQUESTION = 0x0010;
inline constexpr ULONG MB_ICONEXCLAMATION = 0x0020;
inline constexpr ULONG MB_ICONASTERISK = 0x0030;
inline constexpr ULONG MB_ICONHAND = 0x0040;
inline constexpr ULONG MB_MOVEABLE = 0x4000;
inline constexpr ULONG MBID_OK = 1;
inline constexpr ULONG MBID_YES = 6;
inline constexpr ULONG MBID_NO = 7;
inline constexpr ULONG MBID_ERROR = 0xFFFF;

// System values.
inline constexpr LONG SV_CXSCREEN = 20;
inline constexpr LONG SV_CYSCREEN = 21;

// Window positioning.
inline constexpr ULONG SWP_SIZE = 0x0001;
inline constexpr ULONG SWP_MOVE = 0x0002;

struct SWP {
    ULONG fl = 0;
    LONG cy = 0;
    LONG cx = 0;
    LONG y = 0;
    LONG x = 0;
    HWND hwndInsertBehind = NULLHANDLE;
    HWND hwnd = NULLHANDLE;
};

struct POINTL {
    LONG x = 0;
    LONG y = 0;
};

// Menus.
inline constexpr USHORT MIS_TEXT = 0x0001;
inline constexpr USHORT MIS_SEPARATOR = 0x0004;
inline constexpr USHORT MIT_END = 0xFFFF;
inline constexpr ULONG PU_HCONSTRAIN = 0x0002;
inline constexpr ULONG PU_VCONSTRAIN = 0x0004;
inline constexpr ULONG PU_MOUSEBUTTON1 = 0x0040;
inline constexpr ULONG PU_MOUSEBUTTON2 = 0x0080;
inline constexpr ULONG PU_KEYBOARD = 0x0200;

struct MENUITEM {
    SHORT iPosition = 0;
    USHORT afStyle = 0;
    USHORT afAttribute = 0;
    USHORT id = 0;
    HWND hwndSubMenu = NULLHANDLE;
    ULONG hItem = 0;
};

// Anchor block and message queue.
HAB WinInitialize(ULONG options);
HMQ WinCreateMsgQueue(HAB hab, LONG queueSize);
BOOL WinDestroyMsgQueue(HMQ hmq);
BOOL WinTerminate(HAB hab);

LONG WinQuerySysValue(HWND desktop, LONG index);

// Dialogs. WinDlgBox runs the dialog of template `id` modally and returns the result given
// to WinDismissDlg, or DID_ERROR when the dialog cannot be created.
ULONG WinDlgBox(HWND parent, HWND owner, PFNWP proc, HMODULE module, ULONG id, void* createParams);
BOOL WinDismissDlg(HWND dlg, ULONG result);
MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Messages. WinSendMsg calls the window's procedure at once, nested; WinPostMsg queues the
// message and returns, the procedure runs later from the event loop.
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Runs `task` on the program's main thread, later, from its event loop: from a drive's
// worker and from the main thread alike. Dropped, with false, when the window system has
// already been shut down.
bool run_on_main_thread(std::function<void()> task);
MRESULT WinSendDlgItemMsg(HWND dlg, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2);

// Windows and their texts.
HWND WinWindowFromID(HWND parent, ULONG id);
BOOL WinSetDlgItemText(HWND dlg, ULONG id, const char* text);
// Copies at most maxCount - 1 characters and a terminating zero; returns the length copied.
LONG WinQueryDlgItemText(HWND dlg, ULONG id, LONG maxCount, char* text);
BOOL WinSetWindowText(HWND hwnd, const char* text);
LONG WinQueryWindowText(HWND hwnd, LONG maxCount, char* text);
BOOL WinShowWindow(HWND hwnd, BOOL show);
BOOL WinIsWindowVisible(HWND hwnd);
// A disabled window, a button say, is drawn greyed and takes no input.
BOOL WinEnableWindow(HWND hwnd, BOOL enable);
BOOL WinIsWindowEnabled(HWND hwnd);

BOOL WinQueryWindowPos(HWND hwnd, SWP* swp);
BOOL WinSetWindowPos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG flags);
BOOL WinMapWindowPoints(HWND from, HWND to, POINTL* points, LONG count);

// Timers post WM_TIMER (mp1 the timer id) to the window until stopped.
ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG id, ULONG milliseconds);
BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG id);

// Menus and pointers.
HWND WinLoadMenu(HWND owner, HMODULE module, ULONG id);
BOOL WinPopupMenu(HWND parent, HWND owner, HWND menu, LONG x, LONG y, LONG id, ULONG flags);
HPOINTER WinLoadPointer(HWND desktop, HMODULE module, ULONG id);

ULONG WinMessageBox(HWND parent, HWND owner, const char* text, const char* caption, USHORT id,
                    ULONG style);

// Sends a command to a window as the program does for itself: at once, nested, the id in
// the low and 1 in the high 16 bits of mp1.
inline MRESULT send_command(HWND hwnd, USHORT id) {
    return WinSendMsg(hwnd, WM_COMMAND, MPFROM2SHORT(id, 1), 0);
}

// The letter of a key pressed with Alt (WM_CHAR's mp1 and mp2) in lower case, or 0 for a
// key without Alt or a character that is no ASCII letter.
constexpr char alt_letter(MPARAM mp1, MPARAM mp2) {
    const USHORT ch = SHORT1FROMMP(mp2);
    if (!(SHORT1FROMMP(mp1) & KC_ALT)) {
        return 0;
    }
    if (ch >= 'A' && ch <= 'Z') {
        return static_cast<char>(ch - 'A' + 'a');
    }
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch) : 0;
}

// Base services.
ULONG DosBeep(ULONG hertz, ULONG milliseconds);
ULONG DosSleep(ULONG milliseconds);
// Starts a command line as an independent background process, with no shell between: its
// first word is the program and the rest its arguments, split with a shell's quoting rules
// (`"/opt/My Mixer/mixer" -x`), and nothing in it is run as a shell command. False when it
// could not be started.
bool start_detached(const char* command);
// The program a command line names: its first word, quotes removed; empty when it has none.
std::string command_program(const char* command);
// True when `program` can be started: a path to a program file, or the name of one found
// on the search path (PATH).
bool program_found(const char* program);
