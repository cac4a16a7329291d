// libFuzzer target for the image readers. The first byte chooses what the
// rest becomes: one of the disk images' sizes, filled by repeating the rest
// in 256-byte sectors from the header's sector on (so that the header, the
// directory and the files' sectors all come from the input, and links land
// on sectors the input wrote), or the rest as a file of its own, with an
// extension the second byte chooses. Each result is checked against what
// the readers promise for any input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "image/image.h"

namespace {

struct DiskSize {
    std::size_t bytes;
    std::size_t header_at;  // the header's sector, counted from 1/0
};

// D64 35, 40, 42 tracks, D71, D81, each without and with the error bytes.
constexpr DiskSize disk_sizes[] = {
    {174848, 357}, {175531, 357}, {196608, 357}, {197376, 357}, {205312, 357},
    {206114, 357}, {349696, 357}, {351062, 357}, {819200, 1560}, {822400, 1560},
};
constexpr std::size_t disk_kinds = sizeof disk_sizes / sizeof disk_sizes[0];

constexpr std::string_view extensions[] = {"t64", "p00", "S01", "u02", "R00", "d00", "prg", "seq", "usr", "rel", "bin"};

void check(const kelvano::image::Image& image, std::size_t size) {
    for (const kelvano::image::Entry& entry : image.entries) {
        if (entry.name.size() > 16) std::abort();
        // A chain takes each sector once, a tape file its extent: no entry
        // holds more than the image (and a load address).
        if (entry.bytes.size() > size + 2) std::abort();
        if (entry.partial && entry.problems.empty()) std::abort();
    }
    // At most 8 entries in each of the image's sectors.
    if (image.entries.size() > size / 32 + 1) std::abort();
}

std::vector<std::uint8_t> image;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t choice = data[0] % (disk_kinds + 1);
    kelvano::image::Image result;
    if (choice < disk_kinds) {
        const std::uint8_t* rest = data + 1;
        const std::size_t length = size - 1;
        const DiskSize& disk = disk_sizes[choice];
        image.resize(disk.bytes);
        // The sectors from the header's on, then the ones before it, then the
        // error bytes: the input repeated from the header's first byte.
        const std::size_t header = disk.header_at * 256;
        std::size_t from = 0;
        auto fill = [&](std::size_t begin, std::size_t end) {
            while (begin < end) {
                const std::size_t count = std::min(end - begin, length - from);
                std::memcpy(image.data() + begin, rest + from, count);
                begin += count;
                from = (from + count) % length;
            }
        };
        fill(header, disk.bytes);
        fill(0, header);
        if (!kelvano::image::read_image(image.data(), image.size(), "d64", result)) std::abort();
        check(result, image.size());
        return 0;
    }
    const std::string_view extension = extensions[data[1] % (sizeof extensions / sizeof extensions[0])];
    // A copy of the exact size, so that the sanitizer sees any read past it.
    std::vector<std::uint8_t> file(data + 2, data + size);
    if (kelvano::image::read_image(file.data(), file.size(), extension, result)) check(result, file.size());
    return 0;
}
