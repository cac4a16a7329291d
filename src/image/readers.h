// The readers of each kind, which read_image() chooses between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/disk_geometry.h"
#include "image/image.h"

namespace kelvano::image {

void read_disk(const std::uint8_t* data, const DiskGeometry& geometry, Image& image);

// False when the bytes do not begin as a T64 does.
bool read_tape(const std::uint8_t* data, std::size_t size, Image& image);

// False when the bytes do not begin with the PC64 signature.
bool read_pc64(const std::uint8_t* data, std::size_t size, std::string_view extension, Image& image);

// The problem and note phrases, formatted as printf does.
std::string phrase(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The blocks a drive would count for a file of `size` bytes.
std::uint32_t blocks_for(std::size_t size);

}  // namespace kelvano::image
