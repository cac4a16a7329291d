// Disk images built in memory for the readers' tests: a blank D64, D71 or
// D81 with files written as a drive writes them, and any damage a test puts
// in by hand afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvano::test {

struct Place {
    unsigned track = 0;
    unsigned sector = 0;
};

enum class DiskShape { d64_35, d64_40, d64_42, d71, d81 };

class DiskBuilder {
public:
    explicit DiskBuilder(DiskShape shape, bool error_bytes = false);

    std::uint8_t* sector(Place place);
    unsigned sectors_on(unsigned track) const;
    void set_error(Place place, std::uint8_t code);

    // Writes `data` on fresh sectors, each linked to the next, and gives the
    // sectors in chain order.
    std::vector<Place> write_chain(const std::vector<std::uint8_t>& data);
    // Adds a directory entry, in the next free slot; gives its slot's bytes.
    std::uint8_t* add_entry(std::uint8_t type_byte, const std::string& name, Place first, unsigned blocks);
    // Both: a file as the drive writes it. Gives its chain.
    std::vector<Place> add_file(std::uint8_t type_byte, const std::string& name, const std::vector<std::uint8_t>& data);
    void link(Place from, Place to);
    // The next file's sectors from here on.
    void allocate_from(Place place) { next_free_ = place; }

    Place header() const { return header_; }
    Place first_directory_sector() const { return directory_.front(); }
    const std::vector<std::uint8_t>& bytes() const { return image_; }

private:
    std::size_t index(Place place) const;
    Place allocate();

    DiskShape shape_;
    unsigned tracks_ = 0;
    std::vector<std::uint8_t> image_;
    std::size_t sector_count_ = 0;
    Place header_;
    std::vector<Place> directory_;
    unsigned slots_used_ = 0;
    Place next_free_{1, 0};
};

// A file's bytes: `length` bytes from a simple sequence seeded by `seed`.
std::vector<std::uint8_t> pattern(std::size_t length, unsigned seed);

// "F" and 3 give "F3": a name for the n-th of many entries or cases.
std::string numbered(const char* prefix, std::size_t number);

template <typename Row>
std::string case_name(const testing::TestParamInfo<Row>& row) {
    return numbered("case", row.index);
}

}  // namespace kelvano::test
