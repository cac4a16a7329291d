// Stand-in until the real mode choice lands; removed then.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include "convert/conversion_mode.h"
#include "image/image.h"
namespace kelvano::disk {
enum class Mode : std::uint8_t { plain, basic, speedscript, none };
struct ModeChoice {
    Mode mode = Mode::none;
    std::string why;
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t after_end = 0;
};
ModeChoice choose_mode(const image::Entry& entry, std::optional<Mode> forced);
ConversionMode engine_mode(Mode mode);
}  // namespace kelvano::disk
