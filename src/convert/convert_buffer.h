// The conversion loop: one pass over the whole input, first byte to last.
#pragma once

#include <cstdint>

#include "conversion_mode.h"

namespace kelvano {

// Translates every byte of `read_buffer` in `mode`, producing output only
// through emit(). Starts the engine's state afresh; the writer must have been
// started first.
void convert_buffer(const std::uint8_t* read_buffer, std::int32_t input_length, ConversionMode mode);

}  // namespace kelvano
