// The benchmark's own inputs, 65534 bytes each, the largest file accepted.
#pragma once

#include <string>

#include "convert/conversion_mode.h"

namespace kelvano::bench {

inline constexpr std::size_t bench_input_size = 65534;

// A BASIC program dense in keyword tokens, with quoted strings and long lines.
std::string basic_program();
// PETSCII text: words, capitals, runs of spaces, line ends and colour codes.
std::string petscii_text();
// A SpeedScript document in screen codes with return marks.
std::string speedscript_document();

std::string input_for(ConversionMode mode);
const char* mode_name(ConversionMode mode);
const char* option_for(ConversionMode mode);  // the command-line option, or nullptr

}  // namespace kelvano::bench
