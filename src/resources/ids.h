// Control ids shared by the dialog templates and the procedures that run them. Across the
// dialogs 110 is OK and 117 is Exit or Cancel.
#pragma once

#include <cstdint>

namespace id {
inline constexpr std::uint16_t OK = 110;
inline constexpr std::uint16_t EXIT = 117;

// Album Information (template 1).
inline constexpr std::uint16_t MIXER_BUTTON = 102;
inline constexpr std::uint16_t EDIT_SONGS = 103;
inline constexpr std::uint16_t DELETE_ALBUM = 104;
inline constexpr std::uint16_t LOOK_UP = 105;
inline constexpr std::uint16_t ABOUT = 106;
inline constexpr std::uint16_t ADD_TO_ORDER = 107;
inline constexpr std::uint16_t REMOVE_FROM_ORDER = 108;
inline constexpr std::uint16_t SWAP_IN_ORDER = 109;
inline constexpr std::uint16_t REPEAT = 118;
inline constexpr std::uint16_t AUTO_PLAY = 119;
inline constexpr std::uint16_t SHUFFLE = 120;
inline constexpr std::uint16_t AUTO_EJECT = 121;
inline constexpr std::uint16_t ARTIST = 201;
inline constexpr std::uint16_t ALBUM = 202;
inline constexpr std::uint16_t SONG_LIST = 302;
inline constexpr std::uint16_t PLAY_ORDER = 303;

// Edit Songs (template 3).
inline constexpr std::uint16_t ADD_TITLE = 115;
inline constexpr std::uint16_t DELETE_TITLE = 116;
inline constexpr std::uint16_t TITLE_FIELD = 203;
inline constexpr std::uint16_t TITLE_LIST = 301;

// Audio Mixer (template 6).
inline constexpr std::uint16_t MIXER_PATH = 120;

// Choose Album (template 7).
inline constexpr std::uint16_t CHOICE_LIST = 304;
} // namespace id

// Template numbers.
namespace dialog {
inline constexpr std::uint32_t ALBUM = 1;
inline constexpr std::uint32_t MAIN = 2;
inline constexpr std::uint32_t EDIT_SONGS = 3;
inline constexpr std::uint32_t ABOUT = 5;
inline constexpr std::uint32_t MIXER = 6;
inline constexpr std::uint32_t CHOOSE_ALBUM = 7;
} // namespace dialog
