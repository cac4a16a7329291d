// Helpers for the engine's tests, on every system: byte strings written as
// hex, and the engine run in-process against a capturing writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "convert/conversion_mode.h"

namespace kelvano::test {

// "01 08 0C" -> the three bytes 0x01 0x08 0x0C.
std::string hex(std::string_view text);
// The bytes as "01 08 0C", for readable failure messages.
std::string to_hex(std::string_view bytes);

// What one in-process run handed to the output.
struct Captured {
    std::string bytes;
    std::vector<std::size_t> requests;  // the size of every write request
};

// Converts `input` in-process, from a fresh state, as the program would.
Captured convert_captured(std::string_view input, ConversionMode mode);
std::string convert(std::string_view input, ConversionMode mode);

}  // namespace kelvano::test
