#include "engine_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>

#include "convert/convert_buffer.h"
#include "output/writer.h"

namespace kelvano::test {

std::string hex(std::string_view text) {
    std::string bytes;
    std::istringstream in{std::string(text)};
    std::string pair;
    while (in >> pair) bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
    return bytes;
}

std::string to_hex(std::string_view bytes) {
    std::string text;
    // Exactly two digits, a space and the terminating null: 13 becomes "0D ".
    char pair[4];
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    // Drops the last trailing space; an empty string has none, and pop_back() on it would be
    // undefined.
    if (!text.empty()) text.pop_back();
    return text;
}

namespace {

Captured captured;

ssize_t capture_write(int, const std::uint8_t* bytes, std::size_t count) {
    captured.bytes.append(reinterpret_cast<const char*>(bytes), count);
    captured.requests.push_back(count);
    return static_cast<ssize_t>(count);
}

}  // namespace

Captured convert_captured(std::string_view input, ConversionMode mode) {
    static std::uint8_t write_buffer[write_buffer_size];
    captured = {};
    start_writer(write_buffer, -1, capture_write);
    convert_buffer(reinterpret_cast<const std::uint8_t*>(input.data()),
                   static_cast<std::int32_t>(input.size()), mode);
    // The capture takes every request whole.
    EXPECT_EQ(flush_output(), 0);
    return captured;
}

std::string convert(std::string_view input, ConversionMode mode) {
    return convert_captured(input, mode).bytes;
}

}  // namespace kelvano::test
