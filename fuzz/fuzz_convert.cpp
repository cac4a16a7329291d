// libFuzzer target: converts each input in one mode, chosen at build time,
// and checks what every output must satisfy, whatever the input.
#include <algorithm>
#include <cstdint>
#include <string>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert/convert_buffer.h"
#include "output/writer.h"
#include "reference_model.h"

namespace {

std::vector<std::uint8_t> output;
std::uint8_t write_buffer[kelvano::write_buffer_size];

ssize_t capture(int, const std::uint8_t* bytes, std::size_t count) {
    output.insert(output.end(), bytes, bytes + count);
    return static_cast<ssize_t>(count);
}

std::vector<std::uint8_t> convert(const std::uint8_t* data, std::size_t size, kelvano::ConversionMode mode) {
    output.clear();
    kelvano::start_writer(write_buffer, -1, capture);
    kelvano::convert_buffer(data, static_cast<std::int32_t>(size), mode);
    if (kelvano::flush_output() != 0) __builtin_trap();  // the sink takes everything
    return output;
}

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr auto mode = static_cast<kelvano::ConversionMode>(KELVANO_FUZZ_MODE);
    if (size > 65534) return -1;  // the program refuses longer files

    std::vector<std::uint8_t> first = convert(data, size, mode);
    for (std::size_t i = 0; i < first.size(); ++i) {
        check(first[i] != 0x00);
        if (first[i] == 0x0D) check(i + 1 < first.size() && first[i + 1] == 0x0A);
        if (first[i] == 0x0A) check(i > 0 && first[i - 1] == 0x0D);
    }
    check(first.size() <= 8 * size);
    if (mode == kelvano::ConversionMode::SpeedScript) {
        std::size_t marks = 0;
        for (std::size_t i = 0; i < size; ++i) marks += data[i] == 0x1F;
        check(first.size() == size + marks);
    }
    if (mode == kelvano::ConversionMode::Plain) {
        // Every letter survives, and every space comes from a space or a
        // shifted space of the input.
        auto letter_in = [](std::uint8_t b) { return (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A) ||
                                                     (b >= 0xC1 && b <= 0xDA); };
        auto letter_out = [](std::uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); };
        check(std::count_if(first.begin(), first.end(), letter_out) == std::count_if(data, data + size, letter_in));
        check(std::count(first.begin(), first.end(), 0x20) <=
              std::count_if(data, data + size, [](std::uint8_t b) { return b == 0x20 || b == 0xA0; }));
    }
    // Nothing may carry over from one run to the next.
    check(convert(data, size, mode) == first);
    // And the output is what the plain byte-by-byte model of the rules gives.
    std::string expected = kelvano::test::reference_convert(
        std::string_view(reinterpret_cast<const char*>(data), size), mode);
    check(first.size() == expected.size() &&
          (first.empty() || std::memcmp(first.data(), expected.data(), first.size()) == 0));
    return 0;
}
