// SpeedScript keeps its text in screen codes: 0x01-0x1A are the lower-case
// letters and 0x1F is the return mark. Everything else passes as it is.
#pragma once

#include <array>
#include <cstdint>

#include "expansion.h"

namespace kelvano {

inline constexpr std::uint8_t speedscript_return_mark = 0x1F;

constexpr std::uint8_t speedscript_to_ascii(std::uint8_t byte) {
    if (byte < 0x1B) return static_cast<std::uint8_t>(byte + 0x60);
    if (byte == speedscript_return_mark) return 0x0D;
    return byte;
}

// The rule for every byte value, with the LF that follows a CR, looked up
// rather than tested: letters and spaces alternate unpredictably.
inline constexpr std::array<TextExpansion, 256> speedscript_expansions = [] {
    std::array<TextExpansion, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        std::uint8_t ascii = speedscript_to_ascii(static_cast<std::uint8_t>(byte));
        table[byte] = ascii == 0x0D ? expansion::text<2>("\r\n") : expansion::byte<2>(ascii);
    }
    return table;
}();

}  // namespace kelvano
