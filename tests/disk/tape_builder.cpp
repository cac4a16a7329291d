/*
 * Builds a T64 image in one growing byte vector: a 64-byte header and zeroed 32-byte slots first,
 * then each file's data appended, with its slot filled in just before.
 */
#include "tape_builder.h"

#include <cstring>

namespace kelvano::test {

// Low byte first; the image must already reach `at + 1`.
void put_word(std::vector<std::uint8_t>& image, std::size_t at, unsigned value) {
    image[at] = static_cast<std::uint8_t>(value);
    image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::vector<std::uint8_t> tape(const std::vector<TapeFile>& files, unsigned most, unsigned used,
                               const char* signature, bool reversed) {
    // The header still gets `most` as passed, even when more files force a larger directory.
    const std::size_t slots = most > files.size() ? most : files.size();
    std::vector<std::uint8_t> image(64 + 32 * slots, 0);
    std::memcpy(image.data(), signature, std::strlen(signature));
    put_word(image, 0x20, 0x0100);
    put_word(image, 0x22, most);
    put_word(image, 0x24, used);
    std::memset(image.data() + 0x28, 0x20, 24);
    std::memcpy(image.data() + 0x28, "A TAPE", 6);
    for (std::size_t n = 0; n < files.size(); ++n) {
        // Reversing changes only where the data lies; file `i` keeps slot `i`.
        const std::size_t i = reversed ? files.size() - 1 - n : n;
        const TapeFile& file = files[i];
        if (file.kind == 0) continue;
        const std::size_t offset = image.size();
        // Taken anew for each file, since the insert below may move the vector's storage.
        std::uint8_t* slot = image.data() + 64 + 32 * i;
        slot[0] = file.kind;
        slot[1] = file.type;
        slot[2] = static_cast<std::uint8_t>(file.start);
        slot[3] = static_cast<std::uint8_t>(file.start >> 8);
        // With start 0x0801 and 100 data bytes the end is 0x0865, one past the last byte, stored
        // as 65 08.
        const unsigned end = file.end != 0 ? file.end : file.start + static_cast<unsigned>(file.data.size());
        slot[4] = static_cast<std::uint8_t>(end);
        slot[5] = static_cast<std::uint8_t>(end >> 8);
        for (unsigned b = 0; b < 4; ++b) slot[8 + b] = static_cast<std::uint8_t>(offset >> (8 * b));
        std::memset(slot + 16, 0x20, 16);
        std::memcpy(slot + 16, file.name.data(), file.name.size() < 16 ? file.name.size() : 16);
        image.insert(image.end(), file.data.begin(), file.data.end());
    }
    return image;
}

}  // namespace kelvano::test
