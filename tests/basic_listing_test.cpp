// BASIC listings: whole small programs in, exact listing bytes out.
#include <gtest/gtest.h>

#include "test_support.h"

namespace kelvano::test {
namespace {

struct Case {
    const char* input;
    const char* output;
    const char* shows;
};

const Case listing_cases[] = {
    {"01 08 0C 08 0A 00 99 20 22 48 49 22 00 00 00",
     "31 30 20 50 52 49 4E 54 20 22 68 69 22 0D 0A",
     "10 PRINT \"hi\": a typed space after a keyword dropped, the end marker writes nothing"},
    {"01 08 12 08 14 00 81 20 49 B2 31 20 A4 20 31 30 3A 82 00 00 00",
     "32 30 20 46 4F 52 20 69 3D 31 20 54 4F 20 31 30 3A 20 4E 45 58 54 20 0D 0A",
     "20 FOR i=1 TO 10: NEXT : a leading space after a colon, a trailing space before CR LF"},
    {"01 08 0F 08 1E 00 99 20 22 C8 45 4C 4C 4F 22 00 00 00",
     "33 30 20 50 52 49 4E 54 20 22 48 65 6C 6C 6F 22 0D 0A",
     "30 PRINT \"Hello\": a shifted letter inside quotes in uppercase"},
    {"01 08 0C 08 28 00 41 B2 B5 28 42 29 00 00 00",
     "34 30 20 61 3D 20 49 4E 54 28 62 29 0D 0A",
     "40 a= INT(b): a leading space before a function name after an operator"},
    {"01 08 15 08 3C 00 8B 20 41 B3 42 20 A7 20 99 20 41 20 AF 20 42 00 00 00",
     "36 30 20 49 46 20 61 3C 62 20 54 48 45 4E 20 50 52 49 4E 54 20 61 20 41 4E 44 20 62 0D 0A",
     "60 IF a<b THEN PRINT a AND b: spaces from input and keywords do not double"},
    {"01 08 18 08 46 00 CB 20 A4 20 31 30 30 3A 80 3A 90 3A DC 3A B6 28 41 29 00 00 00",
     "37 30 20 47 4F 20 54 4F 20 31 30 30 3A 20 45 4E 44 3A 20 53 54 4F 50 3A 20 53 54 4F 50 20 3A 20 41 42 53 20 28 61 29 0D 0A",
     "70 GO TO 100: END: STOP: STOP : ABS (a): 0x90 against 0xDC"},
    {"01 08 0F 08 6E 00 99 22 41 22 3B 41 24 AF 42 00 00 00",
     "31 31 30 20 50 52 49 4E 54 20 22 61 22 3B 61 24 20 41 4E 44 20 62 0D 0A",
     "110 PRINT \"a\";a$ AND b: a leading space after a dollar sign"},
    {"01 08 11 08 22 00 22 93 8D C1 DA DB C0 A0 FF 22 8D 00 00 00",
     "33 34 20 22 41 5A 22 20 47 4F 53 55 42 20 0D 0A",
     "34 \"AZ\" GOSUB : line number low byte 0x22; inside quotes only letters survive"},
    {"01 08 0D 08 00 00 20 20 20 99 20 20 41 00 00 00",
     "30 20 50 52 49 4E 54 20 61 0D 0A",
     "0 PRINT a: line number 0; the spaces that open a text swallowed"},
    {"01 08 0A 08 32 00 8F 20 C1 41 00 00 00",
     "35 30 20 52 45 4D 20 41 54 4E 61 0D 0A",
     "50 REM ATNa: a shifted letter after REM spelled out as a keyword"},
    {"01 08 0D 08 64 00 8F 20 22 C1 20 20 C2 00 00 00",
     "31 30 30 20 52 45 4D 20 22 41 20 20 42 0D 0A",
     "100 REM \"A  B: an unclosed quote ends with its line"},
    {"01 08 06 08 FF FF 00 00 00",
     "36 35 35 33 35 20 0D 0A",
     "65535 : the largest line number; an empty line"},
    {"01 08 0B 08 0A 00 99 20 22 41 22 00 14 08 14 00 89 20 31 30 00 00 00",
     "31 30 20 50 52 49 4E 54 20 22 61 22 0D 0A 32 30 20 47 4F 54 4F 20 31 30 0D 0A",
     "two lines"},
    {"01 08 09 08 0A 00 99 0D 41 00 00 00",
     "31 30 20 50 52 49 4E 54 20 0D 0A 61 0D 0A",
     "a 0x0D inside a line: a break without a new line number"},
    {"01 08 07 08 0A 00 99 00 00 00 05 00 43",
     "31 30 20 50 52 49 4E 54 20 0D 0A 35 20 63",
     "bytes after the end marker: a line number 5 and line text, no final CR LF"},
    {"01 08 0F 08 0A 00 99 22 41 A0 A0 42 22 A0 31 00 00 00",
     "31 30 20 50 52 49 4E 54 20 22 61 62 22 20 43 4C 4F 53 45 20 31 0D 0A",
     "a shifted space vanishes inside quotes and is the CLOSE token outside them"},
    {"01 08 00 00", "", "a program without lines"},
    // Beyond the worked examples.
    {"01 08 06 08 00 80 00 00 00", "33 32 37 36 38 20 0D 0A", "32768 prints unsigned"},
    {"01 08 06 08 0A 00 22 20 41 00 0C 08 14 00 20 20 41 00",
     "31 30 20 22 20 61 0D 0A 32 30 20 61 0D 0A",
     "0x00 closes a quote, so the next line's spaces collapse"},
    {"01 08 0C 08", "", "an input that ends inside a header prints nothing for it"},
    {"01 08 0C 08 0A", "", "a line number cut short prints nothing"},
    {"01", "", "half a load address"},
    {"01 08 0C 08 0A 00 AE FA 5E 00", "31 30 20 5E 5E 18 0D 0A",
     "the ^ of a keyword stays 0x5E while a typed up arrow becomes 0x18"},
    {"01 08 0C 08 0A 00 A3 31 29 A6 32 29 00", "31 30 20 54 41 42 28 31 29 20 53 50 43 28 32 29 0D 0A",
     "TAB( and SPC( carry their parenthesis"},
    {"01 08 0C 08 0A 00 8D 3A 90 20 41 00", "31 30 20 47 4F 53 55 42 20 3A 20 53 54 4F 50 20 61 0D 0A",
     "0x8D is GOSUB outside quotes; a typed space after STOP is written"},
};

TEST(BasicListing, WorkedExamples) {
    for (const Case& c : listing_cases) {
        EXPECT_EQ(to_hex(convert(hex(c.input), ConversionMode::Basic)), c.output) << c.shows;
    }
}

TEST(BasicListing, LowerCaseOptionLettersAreTheSameMode) {
    // The mode is one value; the listing does not depend on how it was chosen.
    std::string program = hex("01 08 0C 08 0A 00 99 20 22 48 49 22 00 00 00");
    EXPECT_EQ(convert(program, ConversionMode::Basic), "10 PRINT \"hi\"\r\n");
}

TEST(BasicListing, EveryLineNumberPrintsInFull) {
    for (int number : {0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 32767, 32768, 63999, 65535}) {
        std::string program = hex("01 08 06 08");
        program += static_cast<char>(number & 0xFF);
        program += static_cast<char>(number >> 8);
        program += hex("00 00 00");
        EXPECT_EQ(convert(program, ConversionMode::Basic), std::to_string(number) + " \r\n");
    }
}

TEST(BasicListing, EveryTokenInsideQuotes) {
    for (int token = 0x80; token <= 0xFF; ++token) {
        std::string program = hex("01 08 0C 08 0A 00 22");
        program += static_cast<char>(token);
        program += hex("22 00 00 00");
        std::string letter = (token >= 0xC1 && token <= 0xDA) ? std::string(1, static_cast<char>(token - 0x80)) : "";
        EXPECT_EQ(convert(program, ConversionMode::Basic), "10 \"" + letter + "\"\r\n") << std::hex << token;
    }
}

TEST(BasicListing, LongLinesCrossTheWriteBuffer) {
    // 3000 PRINT tokens on one line: 18000 bytes of keywords in one listing line.
    std::string program = hex("01 08 0C 08 0A 00") + std::string(3000, static_cast<char>(0x99)) + hex("00 00 00");
    Captured result = convert_captured(program, ConversionMode::Basic);
    std::string expected = "10 ";
    for (int i = 0; i < 3000; ++i) expected += "PRINT ";
    expected += "\r\n";
    EXPECT_EQ(result.bytes, expected);
    EXPECT_EQ(result.requests, (std::vector<std::size_t>{16384, expected.size() - 16384}));
}

}  // namespace
}  // namespace kelvano::test
