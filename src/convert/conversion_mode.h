#pragma once

namespace kelvano {

// Fixed once by the command line: no option, B/b or S/s.
enum class ConversionMode { Plain, Basic, SpeedScript };

}  // namespace kelvano
