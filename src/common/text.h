// Small text helpers shared by the logic and the window layer.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace common {

// `text` with its ASCII letters in lower case, or in upper case; other bytes as they are (file
// names and keywords, whatever their encoding).
inline std::string ascii_lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return result;
}
inline std::string ascii_upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return result;
}

// How many bytes of `text` fit in `limit` without ending inside a UTF-8 sequence: all of it
// when it fits, else `limit` backed up to the start of the character that would be cut.
constexpr std::size_t utf8_fit(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        --length;
    }
    return length;
}

// A whole number at the start of a text, read as a "%d" scan reads it: white space, an
// optional sign, decimal digits. A number beyond 32 bits is clamped. `end` is where the
// number stops, or 0 when there is none (and `value` is 0).
struct LeadingNumber {
    std::int32_t value = 0;
    std::size_t end = 0;
};

constexpr bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline LeadingNumber leading_number(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_c_space(text[at])) {
        ++at;
    }
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        ++at;
    }
    // The sign is taken here, so that from_chars sees digits only ("+-5" is no number).
    if (at == text.size() || text[at] < '0' || text[at] > '9') {
        return {};
    }
    std::uint64_t magnitude = 0;
    const char* const digits = text.data() + at;
    const auto [stop, error] = std::from_chars(digits, text.data() + text.size(), magnitude);
    constexpr std::uint64_t largest = std::numeric_limits<std::int32_t>::max();
    const std::uint64_t limit = negative ? largest + 1 : largest;
    if (error == std::errc::result_out_of_range || magnitude > limit) {
        magnitude = limit;
    }
    const auto signed_value = static_cast<std::int64_t>(magnitude);
    return {static_cast<std::int32_t>(negative ? -signed_value : signed_value),
            static_cast<std::size_t>(stop - text.data())};
}

} // namespace common
