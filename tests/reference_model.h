// A plain, slow model of the conversion, written byte by byte from the rules,
// for comparing the engine against on inputs nobody wrote by hand.
#pragma once

#include <string>
#include <string_view>

#include "convert/conversion_mode.h"

namespace kelvano::test {

std::string reference_convert(std::string_view input, ConversionMode mode);

}  // namespace kelvano::test
