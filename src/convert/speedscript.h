// SpeedScript keeps its text in screen codes: 0x01-0x1A are the lower-case
// letters and 0x1F is the return mark. Everything else passes as it is.
#pragma once

#include <array>
#include <cstdint>

namespace kelvano {

inline constexpr std::uint8_t speedscript_return_mark = 0x1F;

constexpr std::uint8_t speedscript_rule(std::uint8_t byte) {
    if (byte < 0x1B) return static_cast<std::uint8_t>(byte + 0x60);
    if (byte == speedscript_return_mark) return 0x0D;
    return byte;
}

// The rule for every byte value, looked up rather than tested: letters and
// spaces alternate unpredictably in a document.
inline constexpr std::array<std::uint8_t, 256> speedscript_ascii = [] {
    std::array<std::uint8_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) table[byte] = speedscript_rule(static_cast<std::uint8_t>(byte));
    return table;
}();

inline std::uint8_t speedscript_to_ascii(std::uint8_t byte) { return speedscript_ascii[byte]; }

}  // namespace kelvano
