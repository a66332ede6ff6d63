// The texts of the preset name tables: list numbers, fixed-width name fields, fields read back as
// text.
#include "presets/NameText.h"

#include <gtest/gtest.h>

#include <vector>

// Non-negative numbers are zero-padded to three digits and end in a dot. Negatives and numbers
// over 999 are printed whole, so -1 gives "-1." and 1000 gives "1000.".
TEST(NameText, PresetNumberPrefixPadsToThreeDigits) {
    const std::pair<int, const char*> cases[] = {{0, "000."},   {1, "001."},    {9, "009."},   {10, "010."},
                                                 {99, "099."},  {100, "100."},  {104, "104."}, {-1, "-1."},
                                                 {-10, "-10."}, {1000, "1000."}};
    for (const auto& [n, text] : cases)
        EXPECT_EQ(presetNumberPrefix(n), text) << n;
}

// The buffer holds one byte beyond the 16-byte field, set to 0xEE, to catch a written terminator.
// The count returned is 16 whether the text is short, long or exact, and longer text is cut at 16.
TEST(NameText, PadWithSpacesFillsExactlyTheFieldWithoutTerminator) {
    struct Case {
        const char* text;
        const char* field;
    } cases[] = {
        {"abc", "abc             "},
        {"12345678901234567890", "1234567890123456"},
        {"", "                "},
        {"exactly sixteen!", "exactly sixteen!"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> dest(17, 0xEE);
        EXPECT_EQ(padWithSpaces(dest.data(), c.text, 16), 16);
        EXPECT_EQ(std::string(dest.begin(), dest.begin() + 16), c.field) << c.text;
        EXPECT_EQ(dest[16], 0xEE) << "wrote past the field";
    }
}

// Each byte becomes one character, a zero byte included, and a length of 0 gives an empty string.
TEST(NameText, BytesToTextKeepsZeroBytes) {
    const uint8_t bytes[] = {0x41, 0x00, 0x42};
    const std::string text = bytesToText(bytes, 3);
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(text[0], 'A');
    EXPECT_EQ(text[1], '\0');
    EXPECT_EQ(text[2], 'B');
    EXPECT_EQ(bytesToText(bytes, 0), "");
}
