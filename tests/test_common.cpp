#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct NumberCase {
    std::string_view text;
    std::int32_t value;
    std::size_t end; // 0: no number
};

// The numbers of the settings file, the album file's count lines and the device's answers are
// all read as a "%d" scan reads them.
TEST(LeadingNumber, ReadsAsAScanOfOneWholeNumber) {
    const NumberCase cases[] = {
        {"12", 12, 2},
        {"  -7 8", -7, 4},
        {"\t\v\f\r\n+5x", 5, 7},
        {"0x10", 0, 1},
        {"007", 7, 3},
        {"2147483647", 2147483647, 10},
        {"2147483648", 2147483647, 10},
        {"-2147483648", -2147483647 - 1, 11},
        {"-2147483649", -2147483647 - 1, 11},
        {"99999999999999999999999 1", 2147483647, 23},
        {"", 0, 0},
        {"   ", 0, 0},
        {"x1", 0, 0},
        {"-", 0, 0},
        {"- 5", 0, 0},
        {"+-5", 0, 0},
        {"--5", 0, 0},
        {std::string_view("\0"
                          "5",
                          2),
         0, 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const common::LeadingNumber number = common::leading_number(c.text);
        EXPECT_EQ(number.value, c.value);
        EXPECT_EQ(number.end, c.end);
    }
}

struct FitCase {
    std::string_view text;
    std::size_t limit;
    std::size_t fits;
};

// A text cut to fit a fixed field keeps whole characters only.
TEST(Utf8Fit, CutsOnlyBetweenCharacters) {
    const std::string_view euro = "\xE2\x82\xAC"; // three bytes
    const std::string text = "ab" + std::string(euro) + "c";
    const FitCase cases[] = {
        {text, 10, 6},          // fits whole
        {text, 6, 6},           // exactly
        {text, 5, 5},           // cut after the euro sign
        {text, 4, 2},           // inside it: back to its start
        {text, 3, 2},           // after its lead byte
        {text, 2, 2},           // before it
        {text, 0, 0},           // no room
        {"\xE2\x82\xAC", 2, 0}, // nothing whole fits
        {"\x80\x80\x80", 2, 0}, // no character starts in it
        {"", 0, 0},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " of " << c.text.size());
        EXPECT_EQ(common::utf8_fit(c.text, c.limit), c.fits);
    }
}

} // namespace
