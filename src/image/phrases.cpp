#include <cstdarg>
#include <cstdio>

#include "image/readers.h"

namespace kelvano::image {

// printf's own form, so that the compiler checks each format against its
// arguments (readers.h); a parameter pack would lose that.
std::string phrase(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    char text[200];
    va_list arguments;
    va_start(arguments, format);
    // va_start() above starts it; the analyzer does not see that through
    // the compiler's builtin.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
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
