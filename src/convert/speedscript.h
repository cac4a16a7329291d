// SpeedScript keeps its text in screen codes: 0x01-0x1A are the lower-case
// letters and 0x1F is the return mark. Everything else passes as it is.
#pragma once

#include <cstdint>

namespace kelvano {

inline constexpr std::uint8_t speedscript_return_mark = 0x1F;

inline std::uint8_t speedscript_to_ascii(std::uint8_t byte) {
    if (byte < 0x1B) return static_cast<std::uint8_t>(byte + 0x60);
    if (byte == speedscript_return_mark) return 0x0D;
    return byte;
}

}  // namespace kelvano
