// Plain PETSCII text: every byte value, inside and outside quotes, and the
// space and quote rules.
#include <gtest/gtest.h>

#include <string>

#include "engine_support.h"

namespace kelvano::test {
namespace {

// What becomes of a byte: dropped, kept, shifted by an offset, turned into CR LF, or replaced by
// one given character.
enum class How { nothing, same, plus_0x20, minus_0x20, minus_0x80, line_end, fixed };

// Both ends are inclusive, and a range of one byte repeats its value. `fixed` is read only where
// `how` is How::fixed.
struct Range {
    int first;
    int last;
    How how;
    char fixed = 0;
};

// Every byte value, with what a lone byte gives in Plain mode.
const Range plain_ranges[] = {
    {0x00, 0x00, How::line_end}, {0x01, 0x0C, How::nothing},    {0x0D, 0x0D, How::line_end},
    {0x0E, 0x1F, How::nothing},  {0x20, 0x20, How::same},       {0x21, 0x40, How::same},
    {0x41, 0x5A, How::plus_0x20}, {0x5B, 0x5B, How::same},      {0x5C, 0x5C, How::nothing},
    {0x5D, 0x5D, How::same},     {0x5E, 0x5E, How::fixed, 0x18}, {0x5F, 0x5F, How::fixed, 0x1B},
    {0x60, 0x60, How::nothing},  {0x61, 0x7A, How::minus_0x20}, {0x7B, 0x8C, How::nothing},
    {0x8D, 0x8D, How::line_end}, {0x8E, 0x9F, How::nothing},    {0xA0, 0xA0, How::fixed, 0x20},
    {0xA1, 0xC0, How::nothing},  {0xC1, 0xDA, How::minus_0x80},
    {0xDB, 0xFF, How::nothing},
};

// Gives a string because a byte may yield no character, one, or the two of a line end. For
// example, 0x41 plus 0x20 is 0x61, 0x61 minus 0x20 is 0x41, and 0xC1 minus 0x80 is 0x41 as well.
std::string expected_for(int byte, How how, char fixed) {
    switch (how) {
        case How::nothing: return "";
        case How::same: return std::string(1, static_cast<char>(byte));
        case How::plus_0x20: return std::string(1, static_cast<char>(byte + 0x20));
        case How::minus_0x20: return std::string(1, static_cast<char>(byte - 0x20));
        case How::minus_0x80: return std::string(1, static_cast<char>(byte - 0x80));
        case How::line_end: return "\r\n";
        case How::fixed: return std::string(1, fixed);
    }
    // Reached only by a value that is none of the enumerators, since each case returns.
    return "?";
}

TEST(PlainTable, EveryByteOutsideAndInsideQuotes) {
    int covered = -1;
    for (const Range& range : plain_ranges) {
        // Starting from -1, the first range must begin at 0x00 and each later one right after the
        // last; a gap or an overlap stops the test.
        ASSERT_EQ(range.first, covered + 1) << "ranges must cover 0x00-0xFF in order";
        covered = range.last;
        for (int byte = range.first; byte <= range.last; ++byte) {
            std::string input(1, static_cast<char>(byte));
            std::string expected = expected_for(byte, range.how, range.fixed);
            // Compared as hex, so that control characters can be read in a failure message.
            EXPECT_EQ(to_hex(convert(input, ConversionMode::Plain)), to_hex(expected))
                << "outside quotes, byte " << to_hex(input);
            // A single byte after the quote tests the mapping alone, without runs of spaces. For
            // 0x22 itself the byte is the closing quote, and it is written like the first.
            EXPECT_EQ(to_hex(convert("\"" + input, ConversionMode::Plain)), to_hex("\"" + expected))
                << "inside quotes, byte " << to_hex(input);
        }
    }
    // The check in the loop cannot notice a table that ends too early; this one does.
    EXPECT_EQ(covered, 0xFF);
}

// Input and output are hex. The output is compared as text with what to_hex() gives, so it must
// keep that form: capitals, with one space between bytes.
struct Case {
    const char* input;
    const char* output;
    const char* shows;
};

const Case plain_cases[] = {
    {"00", "0D 0A", "0x00 ends a line"},
    {"41 20 20 20 42", "61 20 62", "a run of spaces outside quotes becomes one"},
    {"20 01 20", "20", "a dropped byte does not end a run of spaces"},
    {"20 20 41", "20 61", "a space at the start of the output is written"},
    {"41 0D 20 20 42", "61 0D 0A 20 62", "a space after a line end is written"},
    {"22 20 20 22", "22 20 20 22", "every space inside quotes is written"},
    {"22 0D 20 20", "22 0D 0A 20 20", "a CR does not close the quote"},
    {"22 8D 20 20", "22 0D 0A 20 20", "a shifted return does not close the quote"},
    {"22 00 20 20", "22 0D 0A 20", "0x00 closes the quote"},
    {"22 22 20 20", "22 22 20", "a second quote closes the first"},
    {"5E 5F", "18 1B", "the up and left arrows"},
    {"5C 60 7B 7C 7D 7E 7F", "", "bytes with no ASCII counterpart are dropped"},
    {"C8 45 4C 4C 4F 2C 20 D7 4F 52 4C 44 21", "48 65 6C 6C 6F 2C 20 57 6F 72 6C 64 21",
     "shifted letters are the capitals of a text"},
    {"0A 1A 0D", "0D 0A", "LF and 0x1A are dropped, a CR gets its LF"},
    {"93 05 41 9E 42", "61 62", "colour and screen codes are dropped"},
    {"C3 4F 4E 4E 45 43 54 A0 54 4F", "43 6F 6E 6E 65 63 74 20 74 6F", "a shifted space keeps two words apart"},
    {"41 20 A0 A0 20 42", "61 20 62", "shifted spaces join a run of spaces outside quotes"},
    {"A0 A0 41", "20 61", "a shifted space at the start of the output is written"},
    {"22 A0 20 A0 22 A0 A0", "22 20 20 20 22 20", "inside quotes every shifted space is written"},
};

TEST(PlainText, EdgeCases) {
    for (const Case& c : plain_cases) {
        EXPECT_EQ(to_hex(convert(hex(c.input), ConversionMode::Plain)), c.output) << c.shows;
    }
}

TEST(PlainText, QuoteStateRunsAcrossCarriageReturns) {
    // The quote opened on the first line still protects spaces on the second.
    std::string input = hex("22 41 0D 42 20 20 43 22 20 20 44");
    // The first 22 opens the quote and 0D leaves it open, so both spaces after 42 are written. The
    // 22 after 43 closes it, and the last two spaces shrink to one.
    EXPECT_EQ(to_hex(convert(input, ConversionMode::Plain)), "22 61 0D 0A 62 20 20 63 22 20 64");
}

TEST(PlainText, StateDoesNotLeakFromOneRunIntoTheNext) {
    // The result is not needed, only the state the call ends in. If the open quote carried over,
    // the next call would write both spaces, "20 20", instead of one.
    convert(hex("22 41"), ConversionMode::Plain);  // leaves a quote open and 'a' last
    EXPECT_EQ(to_hex(convert(hex("20 20"), ConversionMode::Plain)), "20");
}

}  // namespace
}  // namespace kelvano::test
