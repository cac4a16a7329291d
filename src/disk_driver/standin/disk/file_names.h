// Stand-in until the real file names land; removed then.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "image/image.h"
namespace kelvano::disk {
std::string shown_name(const std::vector<std::uint8_t>& name);
struct NameSet { std::vector<std::string> taken; };
std::string take_stem(NameSet& names, const std::vector<std::uint8_t>& name);
const char* raw_extension(image::FileType type);
}  // namespace kelvano::disk
