#include <cstdarg>
#include <cstdio>

#include "image/readers.h"

namespace kelvano::image {

std::string phrase(const char* format, ...) {
    char text[200];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0) return std::string();
    return std::string(text, static_cast<std::size_t>(length) < sizeof text ? static_cast<std::size_t>(length)
                                                                              : sizeof text - 1);
}

std::uint32_t blocks_for(std::size_t size) {
    // A sector holds 254 bytes of a file; even an empty file takes one.
    return size == 0 ? 1u : static_cast<std::uint32_t>((size + 253) / 254);
}

}  // namespace kelvano::image
