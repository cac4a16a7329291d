// The engine against the plain model on many generated inputs, in every mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "reference_model.h"
#include "engine_support.h"

namespace kelvano::test {
namespace {

// Inputs of three kinds: any bytes; text-like bytes with many spaces,
// quotes and line ends; and BASIC-shaped lines with tokens.
std::string generated_input(std::mt19937& random, int kind, std::size_t size) {
    static const std::string text_bytes = std::string("  \"\r\x8D\x00 ,.:;$^_\x93\xA0", 16) + "ABCXYZabcxyz019" +
                                          "\xC1\xC8\xDA\x99\x8F\xAE\xB6\xCB\xA4\x90\xDC\xFF\x0D\x1F\x1A\x0A";
    std::string input;
    std::uniform_int_distribution<int> any(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, text_bytes.size() - 1);
    while (input.size() < size) {
        if (kind == 0) {
            input += static_cast<char>(any(random));
        } else if (kind == 1) {
            input += text_bytes[pick(random)];
        } else {
            // A header, then line text without 0x00, then its end.
            for (int i = 0; i < 4; ++i) input += static_cast<char>(any(random));
            std::size_t length = static_cast<std::size_t>(any(random) / 3);
            for (std::size_t i = 0; i < length; ++i) {
                char c = text_bytes[pick(random)];
                input += c == '\0' ? ' ' : c;
            }
            input += '\0';
        }
    }
    input.resize(size);
    return input;
}

TEST(ReferenceModel, EngineAgreesOnGeneratedInputs) {
    std::mt19937 random(20261222);
    std::uniform_int_distribution<std::size_t> small(0, 300);
    for (int round = 0; round < 300; ++round) {
        int kind = round % 3;
        // Mostly short inputs, and every tenth one long enough to cross the write buffer.
        std::size_t size = round % 10 == 9 ? 20000 + small(random) * 100 : small(random);
        std::string input = generated_input(random, kind, size);
        for (ConversionMode mode : {ConversionMode::Plain, ConversionMode::Basic, ConversionMode::SpeedScript}) {
            std::string expected = reference_convert(input, mode);
            std::string actual = convert(input, mode);
            ASSERT_EQ(actual, expected) << "round " << round << ", mode " << static_cast<int>(mode) << ", input "
                                        << to_hex(input.substr(0, 200));
        }
    }
}

TEST(ReferenceModel, AgreesWithTheWorkedExamples) {
    // The model itself is checked on inputs whose output is known by heart.
    EXPECT_EQ(reference_convert(hex("01 08 0C 08 0A 00 99 20 22 48 49 22 00 00 00"), ConversionMode::Basic),
              "10 PRINT \"hi\"\r\n");
    EXPECT_EQ(reference_convert(hex("41 20 20 20 42 0D"), ConversionMode::Plain), "a b\r\n");
    EXPECT_EQ(reference_convert(hex("08 05 0C 0C 0F 1F"), ConversionMode::SpeedScript), "hello\r\n");
}

}  // namespace
}  // namespace kelvano::test
