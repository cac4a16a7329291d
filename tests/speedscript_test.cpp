// SpeedScript documents: screen codes to ASCII, one byte for one byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_support.h"

namespace kelvano::test {
namespace {

TEST(SpeedScript, EveryByteValue) {
    for (int byte = 0x00; byte <= 0xFF; ++byte) {
        std::string expected;
        if (byte <= 0x1A) {
            expected = std::string(1, static_cast<char>(byte + 0x60));
        } else if (byte == 0x1F) {
            expected = "\r\n";
        } else {
            // 0x1B to 0x1E, between the letters and the return mark, also pass unchanged.
            expected = std::string(1, static_cast<char>(byte));
        }
        // Built with a length, so that byte 0x00 is kept as input rather than ending the string.
        std::string input(1, static_cast<char>(byte));
        EXPECT_EQ(to_hex(convert(input, ConversionMode::SpeedScript)), to_hex(expected)) << std::hex << byte;
    }
}

TEST(SpeedScript, NoQuoteHeaderOrSpaceRule) {
    // Rows that another mode's rules would change: here repeated spaces stay, 0D becomes 6D rather
    // than a line end, 00 becomes 60, and letters keep their case.
    struct { const char* input; const char* output; } cases[] = {
        {"08 05 0C 0C 0F 1F", "68 65 6C 6C 6F 0D 0A"},
        {"20 20 22 20 20 22 20 20", "20 20 22 20 20 22 20 20"},
        {"01 08 0D 00 8D", "61 68 6D 60 8D"},
        {"41 5A 61 7A", "41 5A 61 7A"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_hex(convert(hex(c.input), ConversionMode::SpeedScript)), c.output);
}

TEST(SpeedScript, OneByteForEachInputBytePlusOneLineFeedPerReturnMark) {
    // 40000 bytes cycling through every value: crosses the write buffer twice.
    std::string input;
    // 7 shares no factor with 256, so every 256 steps give each value once. 40000 is 156 such
    // rounds and 64 steps more, which reach 0x1F at i = 41, making 157 marks.
    for (int i = 0; i < 40000; ++i) input += static_cast<char>(i * 7 % 256);
    Captured result = convert_captured(input, ConversionMode::SpeedScript);
    std::size_t marks = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\x1F'));
    EXPECT_EQ(result.bytes.size(), input.size() + marks);
    EXPECT_EQ(result.bytes.find('\0'), std::string::npos);
    // Two full buffers of 16384 leave 40157 - 32768 = 7389 bytes for the last request.
    EXPECT_EQ(result.requests, (std::vector<std::size_t>{16384, 16384, result.bytes.size() - 32768}));
}

TEST(SpeedScript, ADocumentReadsAsText) {
    // "Dear Ann," return mark, two lines of text with a return mark between.
    std::string document = hex(
        "44 05 01 12 20 41 0E 0E 2C 1F "
        "14 08 05 20 04 09 13 0B 20 09 13 20 13 01 06 05 2E 1F "
        "42 19 05 2E");
    // 05 01 12 gain 0x60 and read "ear", while 44, 20 and 2C are already ASCII.
    EXPECT_EQ(convert(document, ConversionMode::SpeedScript), "Dear Ann,\r\nthe disk is safe.\r\nBye.");
}

}  // namespace
}  // namespace kelvano::test
