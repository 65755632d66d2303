// The dialog and menu templates of the program, as data: each dialog is its frame and its
// controls in creation order (which is also the z-order and the tab order). Positions and
// sizes are in dialog units, x and y the lower-left corner, y growing upward.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

enum class ControlClass { Button, EntryField, ListBox, Static };

struct ControlTemplate {
    std::uint16_t id;
    ControlClass cls;
    // Text of the control; for a picture button or picture static "#n" names picture n.
    std::string_view text;
    std::int16_t x, y, cx, cy;
    std::uint32_t style;
    // What assistive technology calls the control when its text does not say it: the
    // command of a picture button, the meaning of an entry field or a list.
    std::string_view name{};
    // The letter that, typed with Alt, gives a picture button's command; 0 for none.
    char altKey = 0;
    // For a text label: the id of the control it names.
    std::uint16_t labelFor = 0;
};

struct DialogTemplate {
    std::uint16_t id;
    std::string_view title;
    std::int16_t x, y, cx, cy;
    std::uint32_t frameStyle;
    std::uint32_t frameFlags;
    std::span<const ControlTemplate> controls;
};

struct MenuItemTemplate {
    std::uint16_t id;
    std::uint16_t style;
    std::string_view text;
};

struct MenuTemplate {
    std::uint16_t id;
    std::span<const MenuItemTemplate> items;
};

// Window and control style bits used by the templates.
namespace style {
inline constexpr std::uint32_t WS_VISIBLE = 0x80000000;
inline constexpr std::uint32_t WS_GROUP = 0x00010000;
inline constexpr std::uint32_t WS_TABSTOP = 0x00020000;
inline constexpr std::uint32_t BS_PUSHBUTTON = 0x0000;
inline constexpr std::uint32_t BS_AUTOCHECKBOX = 0x0002;
inline constexpr std::uint32_t BS_BITMAP = 0x0040;
inline constexpr std::uint32_t BS_ICON = 0x0080;
inline constexpr std::uint32_t BS_PRIMARYSTYLES = 0x000F;
inline constexpr std::uint32_t LS_MULTIPLESEL = 0x0001;
inline constexpr std::uint32_t LS_EXTENDEDSEL = 0x0010;
inline constexpr std::uint32_t SS_TEXT = 0x0001;
inline constexpr std::uint32_t SS_BITMAP = 0x0004;
inline constexpr std::uint32_t SS_HALFTONEFRAME = 0x0009;
inline constexpr std::uint32_t SS_TYPEMASK = 0x007F;
inline constexpr std::uint32_t ES_MARGIN = 0x0008;
} // namespace style

// Frame creation flags.
namespace frame {
inline constexpr std::uint32_t FCF_TITLEBAR = 0x00000001;
inline constexpr std::uint32_t FCF_SYSMENU = 0x00000002;
inline constexpr std::uint32_t FCF_MENU = 0x00000004;
inline constexpr std::uint32_t FCF_MINBUTTON = 0x00000010;
inline constexpr std::uint32_t FCF_TASKLIST = 0x00000800;
} // namespace frame

// The template with this id, or nullptr.
const DialogTemplate* find_dialog_template(std::uint32_t id);
const MenuTemplate* find_menu_template(std::uint32_t id);
std::span<const DialogTemplate> all_dialog_templates();
