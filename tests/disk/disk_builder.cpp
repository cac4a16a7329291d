/*
 * Builds a disk image in one flat byte vector, with sectors in track order and, where asked for,
 * one error byte per sector behind them. The constructor sizes the vector and writes the header
 * and an empty directory. After that, writing goes through sector(), which turns a track and
 * sector into a pointer. A file is added by taking free sectors, linking them into a chain and
 * entering the first in the directory. The vector is not resized after construction, so pointers
 * handed out stay valid as long as the builder does.
 */
#include "disk_builder.h"

#include <cstring>

namespace kelvano::test {
namespace {

// Sectors per track of the 1541's speed zones.
unsigned zone(unsigned track) {
    if (track <= 17) return 21;
    if (track <= 24) return 19;
    if (track <= 30) return 18;
    return 17;
}

}  // namespace

DiskBuilder::DiskBuilder(DiskShape shape, bool error_bytes) : shape_(shape) {
    switch (shape) {
        case DiskShape::d64_35: tracks_ = 35; break;
        case DiskShape::d64_40: tracks_ = 40; break;
        case DiskShape::d64_42: tracks_ = 42; break;
        case DiskShape::d71: tracks_ = 70; break;
        case DiskShape::d81: tracks_ = 80; break;
    }
    // The sectors must be counted before the image is sized, and the image sized before sector()
    // is used below. For 35 tracks: 17*21 + 7*19 + 6*18 + 5*17 = 683 sectors, so 174848 bytes, or
    // 175531 with the error bytes.
    for (unsigned track = 1; track <= tracks_; ++track) sector_count_ += sectors_on(track);
    image_.assign(sector_count_ * 256 + (error_bytes ? sector_count_ : 0), 0);
    if (error_bytes) std::memset(image_.data() + sector_count_ * 256, 0x01, sector_count_);
    const bool d81 = shape == DiskShape::d81;
    header_ = Place{d81 ? 40u : 18u, 0};
    directory_.push_back(Place{header_.track, d81 ? 3u : 1u});
    std::uint8_t* header = sector(header_);
    header[0] = static_cast<std::uint8_t>(directory_[0].track);
    header[1] = static_cast<std::uint8_t>(directory_[0].sector);
    std::uint8_t* title = header + (d81 ? 0x04 : 0x90);
    // The whole 16-byte field is filled with the padding byte 0xA0 first, then the nine letters go
    // over its start.
    std::memset(title, 0xA0, 16);
    std::memcpy(title, "TEST DISK", 9);
    std::uint8_t* first = sector(directory_[0]);
    // Track 0 ends the directory chain here; add_entry() replaces this link when a further sector
    // is needed.
    first[0] = 0;
    first[1] = 0xFF;
}

unsigned DiskBuilder::sectors_on(unsigned track) const {
    if (shape_ == DiskShape::d81) return 40;
    // The D71's second side repeats the zones of the first: track 36 counts as track 1 and has 21
    // sectors.
    if (shape_ == DiskShape::d71 && track > 35) return zone(track - 35);
    return zone(track);
}

// Tracks count from 1 and sectors from 0, so on a D64 place 18/0 has index 17*21 = 357.
std::size_t DiskBuilder::index(Place place) const {
    std::size_t at = 0;
    for (unsigned track = 1; track < place.track; ++track) at += sectors_on(track);
    return at + place.sector;
}

std::uint8_t* DiskBuilder::sector(Place place) { return image_.data() + index(place) * 256; }

// Needs a builder made with `error_bytes`; without them the image ends where this index begins.
void DiskBuilder::set_error(Place place, std::uint8_t code) { image_[sector_count_ * 256 + index(place)] = code; }

// Files fill the tracks from 1 upwards, passing over the header's track
// (and the D71's second BAM track).
Place DiskBuilder::allocate() {
    for (;;) {
        Place place = next_free_;
        // The position moves on before the place is judged, so a place passed over is not tried
        // again. After 1/20 comes 2/0.
        if (++next_free_.sector == sectors_on(next_free_.track)) {
            next_free_.sector = 0;
            ++next_free_.track;
        }
        if (place.track == header_.track) continue;
        if (shape_ == DiskShape::d71 && place.track == 53) continue;
        return place;
    }
}

// All sectors are taken before any is written, because each one starts with the place of the next.
// The do loop gives empty data one sector too, so the chain is never empty and add_file() can use
// its front.
std::vector<Place> DiskBuilder::write_chain(const std::vector<std::uint8_t>& data) {
    std::vector<Place> chain;
    std::size_t at = 0;
    do {
        chain.push_back(allocate());
        at += 254;
    } while (at < data.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        std::uint8_t* bytes = sector(chain[i]);
        const std::size_t from = i * 254;
        const std::size_t count = data.size() - from < 254 ? data.size() - from : 254;
        if (count != 0) std::memcpy(bytes + 2, data.data() + from, count);
        if (i + 1 < chain.size()) {
            bytes[0] = static_cast<std::uint8_t>(chain[i + 1].track);
            bytes[1] = static_cast<std::uint8_t>(chain[i + 1].sector);
        } else {
            bytes[0] = 0;
            // The last sector's second byte is the position of its last used byte, counted from 0.
            // With 300 bytes the second sector holds 46, at 2 to 47, and gets 47.
            bytes[1] = static_cast<std::uint8_t>(count + 1);
        }
    }
    return chain;
}

std::uint8_t* DiskBuilder::add_entry(std::uint8_t type_byte, const std::string& name, Place first, unsigned blocks) {
    // A directory sector has eight slots of 32 bytes. The ninth entry therefore links a new
    // sector, the next one on the same track, and closes the chain there.
    if (slots_used_ == directory_.size() * 8) {
        const Place last = directory_.back();
        const Place next{last.track, last.sector + 1};
        link(last, next);
        sector(next)[0] = 0;
        sector(next)[1] = 0xFF;
        directory_.push_back(next);
    }
    std::uint8_t* slot = sector(directory_.back()) + (slots_used_ % 8) * 32;
    ++slots_used_;
    // Fields start at byte 2, as the first two bytes of slot 0 are the sector's own link. A name
    // over 16 bytes is cut, a shorter one padded with 0xA0.
    slot[2] = type_byte;
    slot[3] = static_cast<std::uint8_t>(first.track);
    slot[4] = static_cast<std::uint8_t>(first.sector);
    std::memset(slot + 5, 0xA0, 16);
    std::memcpy(slot + 5, name.data(), name.size() < 16 ? name.size() : 16);
    slot[30] = static_cast<std::uint8_t>(blocks);
    slot[31] = static_cast<std::uint8_t>(blocks >> 8);
    return slot;
}

std::vector<Place> DiskBuilder::add_file(std::uint8_t type_byte, const std::string& name,
                                         const std::vector<std::uint8_t>& data) {
    const std::vector<Place> chain = write_chain(data);
    add_entry(type_byte, name, chain.front(), static_cast<unsigned>(chain.size()));
    return chain;
}

// Changes only the two link bytes, so a test can redirect a written chain without touching its
// data.
void DiskBuilder::link(Place from, Place to) {
    std::uint8_t* bytes = sector(from);
    bytes[0] = static_cast<std::uint8_t>(to.track);
    bytes[1] = static_cast<std::uint8_t>(to.sector);
}

// The same seed gives the same bytes each time, and a shorter pattern is the start of a longer
// one. The byte comes from bits 16 to 23 of the state, since the lowest bits of such a generator
// repeat after a few steps.
std::vector<std::uint8_t> pattern(std::size_t length, unsigned seed) {
    std::vector<std::uint8_t> bytes(length);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

std::string numbered(const char* prefix, std::size_t number) {
    std::string name(prefix);
    name += std::to_string(number);
    return name;
}

}  // namespace kelvano::test
