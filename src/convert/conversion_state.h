// The conversion engine's state for one run, in one place.
#pragma once

#include <cstdint>

namespace kelvano {

struct ConversionState {
    // 1 while the current byte lies inside a double-quoted string.
    std::uint8_t in_quotes = 0;
    // 0 while line text is read; 5 and 6 for the load address of a BASIC
    // program, 1 to 4 for the link and line number of each line.
    std::uint8_t header_state = 0;
    std::uint8_t line_number_low = 0;
    std::uint8_t line_number_high = 0;
};

extern ConversionState conversion;

}  // namespace kelvano
