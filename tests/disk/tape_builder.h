// T64 tape images built in memory for the readers' tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvano::test {

struct TapeFile {
    std::uint8_t kind = 1;        // 0: a free slot
    std::uint8_t type = 0x82;
    unsigned start = 0x0801;
    unsigned end = 0;             // 0: from the data's length
    std::string name;
    std::vector<std::uint8_t> data;
};

void put_word(std::vector<std::uint8_t>& image, std::size_t at, unsigned value);

// A tape named "A TAPE" whose directory has `most` slots (or one per file)
// and gives `used` as its count, the files' data after it in their order,
// or in the reverse order.
std::vector<std::uint8_t> tape(const std::vector<TapeFile>& files, unsigned most, unsigned used,
                               const char* signature = "C64 tape image file", bool reversed = false);

}  // namespace kelvano::test
