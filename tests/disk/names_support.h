// Helpers of the tests of the mode choice, names and texts: entries built
// from hex, and the engine run in-process on a slice of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "convert/conversion_mode.h"
#include "image/image.h"

namespace kelvano::disk::test {

using Bytes = std::vector<std::uint8_t>;

// "01 08 0C" -> the three bytes 0x01 0x08 0x0C.
Bytes hex(std::string_view text);
Bytes text_bytes(std::string_view text);
Bytes join(std::initializer_list<Bytes> parts);

// An entry of `type` holding `bytes`, closed and unlocked, named "file".
image::Entry entry_of(image::FileType type, Bytes bytes);

// What the engine writes for `length` bytes at `data` in `mode`, from a
// fresh state, as kelvano writes it.
std::string convert(const std::uint8_t* data, std::size_t length, ConversionMode mode);

// The real files of a corpus folder ("basic", "text"), sorted; empty
// when the corpus is absent.
std::vector<std::filesystem::path> corpus_files(const char* kind);
Bytes read_bytes(const std::filesystem::path& path);

}  // namespace kelvano::disk::test
