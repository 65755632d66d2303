// Inside the window layer: the handle table, the dialog widget and the pieces that the layer's
// sources and the tests' seams.cpp share. Never included by the logic.
#pragma once

#include "platform/pm/hooks.h"
#include "platform/pm/pm.h"
#include "resources/templates.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QCoreApplication;
class QFont;
class QEventLoop;
class QIcon;
class QLineEdit;
class QMenu;
class QTimer;

namespace pm {

// Handles: every window, control and menu of the layer gets a number when it is created.
HWND register_object(QObject* object);
QObject* object_of(HWND hwnd);
HWND handle_of(const QObject* object);

class Dialog;
Dialog* dialog_of(HWND hwnd);
QWidget* widget_of(HWND hwnd);
QMenu* menu_of(HWND hwnd);

// Watches for the end of the session for the program's own application object, when the
// program has asked to hear of it (session_end.h).
void watch_session_end(QCoreApplication* app);

// Screen geometry in pels, origin top-left as Qt has it.
QRect screen_rect();

// The font configuration, read on a thread of its own from before the application is made
// (fonts_ahead.cpp), and waited for before a font is first measured and before the application
// goes.
void read_fonts_ahead();
void await_fonts();

// Pixel sizes of the dialog units of the system font.
struct DialogUnits {
    double charWidth;
    double charHeight;
    int x(int units) const;
    int y(int units) const;
};
bool operator==(const DialogUnits& a, const DialogUnits& b);
DialogUnits dialog_units();

// The measure of a font (font_measure.cpp). While kept (the program's own application), the
// last measure is kept in the user's cache folder and a start sizes its windows by it;
// check_font_measure(), after the first window has been painted, measures the font for real
// and re-lays the windows out when the measure has changed. Either way the measure in use is
// forgotten.
void keep_font_measure(bool keep);
bool font_measure_kept();
DialogUnits measure_of(const QFont& font);
void check_font_measure();

// Messages to controls and menus (list boxes, buttons, entry fields, menu items).
MRESULT control_message(QObject* control, ULONG msg, MPARAM mp1, MPARAM mp2);

// A picture of the program's resources by its template text "#n" (button bitmaps and icons,
// the about box picture); a null pixmap when there is none.
enum class PictureKind { Bitmap, Icon };
QPixmap load_picture(PictureKind kind, int number);
// The window icon that WinLoadPointer made for `pointer`; a null icon for any other number.
QIcon pointer_icon(HPOINTER pointer);

// Tells the observer of watch.h that the player may have changed: after every message a
// dialog procedure has handled, and as a dialog loses or regains its input.
void tell_change_observer();

// An entry field's text limit counts the bytes that the program will store, not characters:
// a text that has grown past it is cut back at a character boundary.
void keep_within_text_limit(QLineEdit* edit);

// Texts shown as written. Qt reads "&" in a menu item, button or check box as the mark of a
// keyboard mnemonic, and "[*]" in a window title as the place of a "modified" star; the
// program's texts (song titles among them) mean neither. Each is doubled on the way in,
// which Qt shows as the text itself, and halved again when the text is read back.
QString literal_label(const QString& text);
QString label_text(const QString& shown);
QString literal_title(const QString& text);
QString title_text(const QString& shown);

// Copies a text into a caller's buffer of maxCount characters, at most maxCount - 1 bytes
// and a terminating zero, never splitting a UTF-8 sequence. Returns the bytes copied.
LONG copy_text(const QString& text, LONG maxCount, char* buffer);
// The same for bytes kept as they were given.
LONG copy_bytes(const QByteArray& bytes, LONG maxCount, char* buffer);
// Stored bytes as a window shows them: UTF-8, or else code page 850.
QString shown_qstring(std::string_view stored);

// A dialog: a top-level window built from a template, whose events become messages to its
// dialog procedure.
class Dialog : public QWidget {
  public:
    Dialog(const DialogTemplate& tmpl, PFNWP proc, HWND owner);
    ~Dialog() override;

    HWND hwnd() const { return hwnd_; }
    HWND owner() const { return owner_; }
    ULONG templateId() const { return tmpl_.id; }
    std::uint32_t frameFlags() const { return tmpl_.frameFlags; }
    QWidget* control(ULONG id) const;
    MRESULT dispatch(ULONG msg, MPARAM mp1, MPARAM mp2);

    // The modal loop: runs until dismiss() is called; returns the result.
    ULONG runModal();
    void dismiss(ULONG result);
    bool isDismissed() const { return dismissed_; }

    void startTimer(ULONG id, ULONG milliseconds);
    void stopTimer(ULONG id);

    // Sizes the window and places its controls by the dialog units of its font.
    void layOut(const DialogUnits& units);

    // The window's icon, given to the desktop once the window is on the screen: sending the
    // icon at every size takes longer than the rest of showing it.
    void setIconOnceShown(HPOINTER pointer);

    // Set by WinDefDlgProc when the procedure hands the key being delivered on.
    void markKeyDefaulted() { keyDefaulted_ = true; }
    // Delivers a key as WM_CHAR; true when the procedure consumed it.
    bool deliverKey(USHORT flags, USHORT ch, USHORT vkey);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void buildControls();
    QWidget* createControl(const ControlTemplate& c);
    bool handleKeyPress(QKeyEvent* event);
    bool handleRightButton(QWidget* where, QMouseEvent* event);
    void giveIcon();

    const DialogTemplate& tmpl_;
    PFNWP proc_;
    HWND owner_;
    HWND hwnd_ = NULLHANDLE;
    std::map<ULONG, QWidget*> controls_;
    std::vector<QWidget*> made_; // the controls in the template's order
    std::map<ULONG, QTimer*> timers_;
    QEventLoop* loop_ = nullptr;
    bool dismissed_ = false;
    ULONG result_ = 0;
    bool keyDefaulted_ = false;
    bool minimized_ = false;
    bool onScreen_ = false; // painted, or minimized before it was
    HPOINTER icon_ = 0;     // the icon still to give
};

} // namespace pm
