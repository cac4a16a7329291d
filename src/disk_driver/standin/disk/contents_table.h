// Stand-in until the real table lands; removed then.
#pragma once
#include <string>
#include <string_view>
#include "disk/mode_choice.h"
#include "image/image.h"
namespace kelvano::disk {
std::string contents_header();
std::string contents_row(const image::Entry& entry, const ModeChoice& choice, std::string_view output_file);
std::string listing_line(const image::Entry& entry, const ModeChoice& choice, std::string_view output_file);
}  // namespace kelvano::disk
