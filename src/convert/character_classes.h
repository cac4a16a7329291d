// PETSCII text to ASCII, for Plain text and for the text of BASIC lines.
//
// In the Commodore character set 0x41-0x5A are the lower-case letters and
// 0x61-0x7A and 0xC1-0xDA the capitals, so the letter ranges trade places.
// 0x5E (up arrow) and 0x5F (left arrow) become 0x18 and 0x1B, which code page
// 437 draws as arrows. Colour, cursor and graphics codes have no ASCII form
// and are dropped.
#pragma once

#include <array>
#include <cstdint>

#include "conversion_mode.h"

namespace kelvano {

// An entry is the ASCII byte that the input byte becomes, 0 when it is
// dropped, or one of the rule codes below for the bytes that change state.
// The space (0x20) is an entry of its own: a run of spaces outside quotes
// keeps only its first.
enum CharacterRule : std::uint8_t {
    dropped = 0,
    line_end = 1,  // 0x00: CR, clears the quote state, starts a BASIC header
    quote = 2,     // 0x22: written, toggles the quote state
    token = 3,     // 0x80-0xFF of BASIC text
    first_literal = 4,
};

constexpr std::array<std::uint8_t, 256> make_character_classes(ConversionMode mode) {
    std::array<std::uint8_t, 256> classes{};  // all dropped
    for (int byte = 0x21; byte <= 0x40; ++byte) classes[byte] = static_cast<std::uint8_t>(byte);
    for (int byte = 0x41; byte <= 0x5A; ++byte) classes[byte] = static_cast<std::uint8_t>(byte + 0x20);
    for (int byte = 0x61; byte <= 0x7A; ++byte) classes[byte] = static_cast<std::uint8_t>(byte - 0x20);
    classes[0x00] = line_end;
    classes[0x0D] = 0x0D;
    classes[0x20] = 0x20;
    classes[0x22] = quote;
    classes[0x5B] = 0x5B;
    classes[0x5D] = 0x5D;
    classes[0x5E] = 0x18;
    classes[0x5F] = 0x1B;
    if (mode == ConversionMode::Basic) {
        for (int byte = 0x80; byte <= 0xFF; ++byte) classes[byte] = token;
    } else {
        classes[0x8D] = 0x0D;  // shifted return
        // Shifted letters: the capitals that the keyboard types into text.
        for (int byte = 0xC1; byte <= 0xDA; ++byte) classes[byte] = static_cast<std::uint8_t>(byte - 0x80);
    }
    return classes;
}

inline constexpr std::array<std::uint8_t, 256> plain_classes = make_character_classes(ConversionMode::Plain);
inline constexpr std::array<std::uint8_t, 256> basic_classes = make_character_classes(ConversionMode::Basic);

}  // namespace kelvano
