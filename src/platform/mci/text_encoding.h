// Texts as drives and disc images hand them over.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text_encoding {

// The code points of a UTF-8 text; nothing when it is not valid UTF-8 (a stray byte, an
// overlong form, a surrogate, a value beyond U+10FFFF).
inline std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t point = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07;
            least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            point = (point << 6) | (next & 0x3F);
        }
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return std::nullopt;
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

// libcdio reads the text of a cue sheet as Latin-1 and hands it on converted to UTF-8, so a
// sheet written in UTF-8, as sheets are today, comes back encoded twice ("DÃ©but" for
// "Début"). This undoes it: when every character of `text` lies below U+0100 and those
// characters, taken as bytes, are valid UTF-8 beyond plain ASCII, those bytes are the text.
// Anything else (plain ASCII, a sheet really written in Latin-1, text from a disc) is
// returned as it is.
inline std::string undo_double_utf8(std::string_view text) {
    const std::optional<std::u32string> points = decode_utf8(text);
    if (!points) {
        return std::string(text);
    }
    std::string bytes;
    bool beyondAscii = false;
    for (const char32_t point : *points) {
        if (point > 0xFF) {
            return std::string(text);
        }
        beyondAscii = beyondAscii || point > 0x7F;
        bytes.push_back(static_cast<char>(point));
    }
    if (!beyondAscii || !decode_utf8(bytes)) {
        return std::string(text);
    }
    return bytes;
}

} // namespace text_encoding
