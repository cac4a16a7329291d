// The keyword table's shape; the listing tests check what its texts do.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/keyword_table.h"

namespace kelvano {
namespace {

// strchr() also finds the terminating zero, so c must not be 0; the caller asks only about slots
// of length 1.
bool is_operator(char c) { return std::strchr("+-*/^><=", c) != nullptr; }

TEST(KeywordTable, EverySlotHoldsOneToSevenCharactersAndZeroPadding) {
    int trailing_space = 0;
    int operators = 0;
    for (int token = 0x80; token <= 0xFF; ++token) {
        const char* slot = keyword_table[token - 0x80];
        // Two char pointers are compared by address here: keyword_text() must return the slot
        // itself, not a copy of its text.
        EXPECT_EQ(keyword_text(static_cast<std::uint8_t>(token)), slot);
        // Bounded by the slot size, so a slot with no zero in it cannot run on into the next.
        std::size_t length = strnlen(slot, keyword_slot_size);
        ASSERT_GE(length, 1u) << std::hex << token;
        ASSERT_LE(length, 7u) << std::hex << token;
        for (std::size_t i = length; i < keyword_slot_size; ++i) EXPECT_EQ(slot[i], '\0') << std::hex << token;
        for (std::size_t i = 0; i < length; ++i) {
            char c = slot[i];
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == ' ' || std::strchr("#($+-*/^>=<", c) != nullptr)
                << std::hex << token << ": " << slot;
        }
        // The characters '#', '$' and '(' pass the check above but can never come first: a slot
        // starts with a letter or is a lone operator.
        EXPECT_NE(slot[0], ' ') << std::hex << token;
        if (slot[length - 1] == ' ') ++trailing_space;
        if (length == 1 && is_operator(slot[0])) {
            ++operators;
        } else {
            EXPECT_TRUE(slot[0] >= 'A' && slot[0] <= 'Z') << std::hex << token << ": " << slot;
        }
    }
    EXPECT_EQ(trailing_space, 71);
    EXPECT_EQ(operators, 15);
}

TEST(KeywordTable, SecondHalfRepeatsTheFirstButForStop) {
    for (int token = 0xCD; token <= 0xFE; ++token) {
        std::string text = keyword_table[token - 0x80];
        // Each token is compared with the one 0x4C below it: 0xCD with 0x81, and so on up to 0xFE
        // with 0xB2. The exception, 0xDC, pairs with 0x90.
        std::string original = keyword_table[token - 0x4C - 0x80];
        if (token == 0xDC) {
            EXPECT_EQ(original, "STOP");
            EXPECT_EQ(text, "STOP ");
        } else {
            EXPECT_EQ(text, original) << std::hex << token;
        }
    }
}

// Pins exact texts, among them 0xCB, 0xCC and 0xFF, which lie outside the range that the repeat
// test walks. 0xAE and 0xFA are such a pair, 0x4C apart.
TEST(KeywordTable, IrregularEntries) {
    struct Entry { int token; const char* text; };
    const Entry entries[] = {
        {0x80, "END"},  {0x8C, "RESTORE"}, {0x8D, "GOSUB "}, {0x90, "STOP"}, {0xA3, "TAB("},
        {0xA6, "SPC("}, {0xAE, "^"},       {0xB5, "INT"},    {0xB6, "ABS "}, {0xCB, "GO "},
        {0xCC, "ERROR "}, {0xDC, "STOP "}, {0xFA, "^"},      {0xFF, "PI "},
    };
    for (const Entry& entry : entries) {
        EXPECT_STREQ(keyword_text(static_cast<std::uint8_t>(entry.token)), entry.text) << std::hex << entry.token;
    }
}

}  // namespace
}  // namespace kelvano
