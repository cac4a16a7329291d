// The directory and the files of a D64, D71 or D81 image. Every link is
// checked before it is followed, and every sector is taken at most once per
// chain, so that a damaged disk ends each chain instead of the run.
#include <array>
#include <cstring>
#include <vector>

#include "image/readers.h"

namespace kelvano::image {
namespace {

constexpr std::size_t sector_bytes = 256;
constexpr std::size_t entry_bytes = 32;
constexpr std::uint32_t directory_owner = 0xFFFFFFFFu;

struct DriveError {
    std::uint8_t code;
    const char* message;
};

// The error bytes hold one code per sector: 0x01 for a sector read well, 0x00
// where the imager did not say; the others stand for the drive's errors.
constexpr std::array<DriveError, 11> drive_errors{{
    {0x02, "20 READ ERROR (header block not found)"},
    {0x03, "21 READ ERROR (no sync mark)"},
    {0x04, "22 READ ERROR (data block not found)"},
    {0x05, "23 READ ERROR (data block checksum)"},
    {0x06, "24 READ ERROR (byte decoding)"},
    {0x07, "25 WRITE ERROR (verify)"},
    {0x08, "26 WRITE PROTECT ON"},
    {0x09, "27 READ ERROR (header block checksum)"},
    {0x0A, "28 WRITE ERROR (long data block)"},
    {0x0B, "29 DISK ID MISMATCH"},
    {0x0F, "74 DRIVE NOT READY"},
}};

std::string error_phrase(unsigned track, unsigned sector, std::uint8_t code) {
    for (const DriveError& error : drive_errors) {
        // cppcheck-suppress useStlAlgorithm ; a search that returns the phrase at once, as the table reads
        if (error.code == code) return phrase("sector %u/%u is marked bad: %s", track, sector, error.message);
    }
    return phrase("sector %u/%u is marked bad: error code 0x%02X", track, sector, static_cast<unsigned>(code));
}

struct Disk {
    const std::uint8_t* data;
    const DiskGeometry& geometry;
    // Who took each sector first: 0 for no one, an entry's number, or the
    // directory. And the chain that visited it last, to find a loop.
    std::vector<std::uint32_t> owner;
    std::vector<std::uint32_t> visited_by;

    const std::uint8_t* sector(unsigned track, unsigned sector) const {
        return data + sector_index(geometry, track, sector) * sector_bytes;
    }
    std::uint8_t error_code(unsigned track, unsigned sector) const {
        if (!geometry.error_bytes) return 0x01;
        return data[geometry.sectors * sector_bytes + sector_index(geometry, track, sector)];
    }
    bool bad(unsigned track, unsigned sector) const {
        const std::uint8_t code = error_code(track, sector);
        return code != 0x00 && code != 0x01;
    }
};

void take_header_sectors(Disk& disk) {
    const DiskGeometry& geometry = disk.geometry;
    auto take = [&](unsigned track, unsigned sector) {
        disk.owner[sector_index(geometry, track, sector)] = directory_owner;
    };
    take(geometry.header_track, 0);
    if (geometry.kind == ImageKind::d81) {
        take(40, 1);  // the two BAM sectors
        take(40, 2);
    }
    if (geometry.kind == ImageKind::d71) take(53, 0);  // the second side's BAM
}

// The directory's sectors in chain order, from the header's link or, where
// that link leads outside the disk, from the drive's fixed place.
std::vector<std::size_t> directory_sectors(Disk& disk, Image& image) {
    const DiskGeometry& geometry = disk.geometry;
    const std::uint8_t* header = disk.sector(geometry.header_track, 0);
    unsigned track = header[0];
    unsigned sector = header[1];
    if (!sector_in_disk(geometry, track, sector)) {
        image.notes.push_back(phrase("the header's directory link %u/%u is outside the disk: the directory is read from %u/%u",
                                     track, sector, unsigned{geometry.directory_track},
                                     unsigned{geometry.directory_sector}));
        track = geometry.directory_track;
        sector = geometry.directory_sector;
    }
    if (disk.bad(geometry.header_track, 0)) {
        image.problems.push_back("the header's " + error_phrase(geometry.header_track, 0, disk.error_code(geometry.header_track, 0)));
    }
    std::vector<std::size_t> sectors;
    disk.visited_by[sector_index(geometry, geometry.header_track, 0)] = directory_owner;
    for (;;) {
        const std::size_t index = sector_index(geometry, track, sector);
        if (disk.visited_by[index] == directory_owner) {
            image.problems.push_back(
                phrase("the directory reaches sector %u/%u twice (a loop): it ends there", track, sector));
            break;
        }
        disk.visited_by[index] = directory_owner;
        disk.owner[index] = directory_owner;
        if (disk.bad(track, sector)) {
            image.problems.push_back("the directory's " + error_phrase(track, sector, disk.error_code(track, sector)));
        }
        sectors.push_back(index);
        const std::uint8_t* bytes = disk.sector(track, sector);
        if (bytes[0] == 0) break;
        if (!sector_in_disk(geometry, bytes[0], bytes[1])) {
            image.problems.push_back(phrase("the directory's link from %u/%u to %u/%u is outside the disk: it ends there",
                                            track, sector, unsigned{bytes[0]}, unsigned{bytes[1]}));
            break;
        }
        track = bytes[0];
        sector = bytes[1];
    }
    return sectors;
}

// Follows a file's chain from its first sector, appending its bytes.
void read_chain(Disk& disk, unsigned track, unsigned sector, Entry& entry) {
    const DiskGeometry& geometry = disk.geometry;
    const std::uint32_t self = static_cast<std::uint32_t>(entry.number);
    bool shared = false;
    std::uint32_t chain_sectors = 0;
    unsigned from_track = 0;
    unsigned from_sector = 0;
    for (;;) {
        if (!sector_in_disk(geometry, track, sector)) {
            if (chain_sectors == 0) {
                entry.problems.push_back(phrase("its first sector %u/%u is outside the disk", track, sector));
            } else {
                entry.problems.push_back(phrase("the link from %u/%u to %u/%u is outside the disk", from_track,
                                                from_sector, track, sector));
            }
            entry.partial = true;
            break;
        }
        const std::size_t index = sector_index(geometry, track, sector);
        if (disk.visited_by[index] == self) {
            // A chain that loops would also be longer than the disk: no
            // chain can visit a sector twice and be whole.
            entry.problems.push_back(phrase("sector %u/%u is reached twice (the chain loops)", track, sector));
            entry.partial = true;
            break;
        }
        disk.visited_by[index] = self;
        if (disk.owner[index] == 0) {
            disk.owner[index] = self;
        } else if (!shared) {
            shared = true;
            if (disk.owner[index] == directory_owner) {
                entry.problems.push_back(phrase("sector %u/%u belongs to the directory (cross-linked)", track, sector));
            } else {
                entry.problems.push_back(phrase("sector %u/%u also belongs to entry %u (cross-linked)", track, sector,
                                                static_cast<unsigned>(disk.owner[index])));
            }
        }
        if (disk.bad(track, sector)) {
            entry.problems.push_back(error_phrase(track, sector, disk.error_code(track, sector)));
            entry.partial = true;
        }
        ++chain_sectors;
        const std::uint8_t* bytes = disk.sector(track, sector);
        if (bytes[0] == 0) {
            // The last sector: its second byte is the position of its last byte.
            // An empty file is one sector that ends at 1.
            if (bytes[1] >= 1) {
                entry.bytes.insert(entry.bytes.end(), bytes + 2, bytes + bytes[1] + 1);
            } else {
                entry.notes.push_back(
                    phrase("its last sector %u/%u gives %u as its end: no bytes taken from it", track, sector,
                           unsigned{bytes[1]}));
            }
            break;
        }
        entry.bytes.insert(entry.bytes.end(), bytes + 2, bytes + sector_bytes);
        from_track = track;
        from_sector = sector;
        track = bytes[0];
        sector = bytes[1];
    }
    if (chain_sectors != entry.blocks && !entry.partial) {
        entry.notes.push_back(phrase("the directory gives %u blocks, its chain has %u", static_cast<unsigned>(entry.blocks),
                                     static_cast<unsigned>(chain_sectors)));
    }
}

std::vector<std::uint8_t> padded_name(const std::uint8_t* name) {
    std::size_t length = 0;
    while (length < 16 && name[length] != 0xA0) ++length;
    return std::vector<std::uint8_t>(name, name + length);
}

void read_entry(Disk& disk, const std::uint8_t* slot, Entry& entry) {
    const std::uint8_t type_byte = slot[2];
    const unsigned type = type_byte & 0x0F;
    entry.name = padded_name(slot + 5);
    entry.closed = (type_byte & 0x80) != 0;
    entry.locked = (type_byte & 0x40) != 0;
    entry.blocks = static_cast<std::uint32_t>(slot[30] | (slot[31] << 8));
    const unsigned track = slot[3];
    const unsigned sector = slot[4];
    if (type <= 4) {
        entry.type = static_cast<FileType>(type);
    } else if (type == 5 && disk.geometry.kind == ImageKind::d81) {
        entry.type = FileType::cbm;
        entry.notes.push_back(phrase("a partition of %u blocks from %u/%u: not entered",
                                     static_cast<unsigned>(entry.blocks), track, sector));
        return;
    } else {
        entry.type = FileType::del;
        entry.problems.push_back(phrase("its type byte 0x%02X is no file type", unsigned{type_byte}));
    }
    if (entry.type == FileType::rel) entry.record_length = slot[23];
    if (!entry.closed) entry.notes.push_back("not closed (a splat file): its last sectors may be missing");
    if (track == 0) {
        // Directory art and entries the drive added without a file.
        if (entry.blocks != 0) {
            entry.notes.push_back(phrase("no first sector (track 0) for its %u blocks", static_cast<unsigned>(entry.blocks)));
        }
        return;
    }
    read_chain(disk, track, sector, entry);
}

}  // namespace

void read_disk(const std::uint8_t* data, const DiskGeometry& geometry, Image& image) {
    Disk disk{data, geometry, std::vector<std::uint32_t>(geometry.sectors, 0),
              std::vector<std::uint32_t>(geometry.sectors, 0)};
    image.kind = geometry.kind;
    image.tracks = geometry.tracks;
    image.error_bytes = geometry.error_bytes;
    const std::uint8_t* header = disk.sector(geometry.header_track, 0);
    image.title = padded_name(header + (geometry.kind == ImageKind::d81 ? 0x04 : 0x90));
    take_header_sectors(disk);
    const std::vector<std::size_t> sectors = directory_sectors(disk, image);
    for (const std::size_t index : sectors) {
        const std::uint8_t* bytes = data + index * sector_bytes;
        for (std::size_t slot = 0; slot < sector_bytes; slot += entry_bytes) {
            if (bytes[slot + 2] == 0) continue;  // an empty or scratched slot
            Entry entry;
            entry.number = image.entries.size() + 1;
            read_entry(disk, bytes + slot, entry);
            image.entries.push_back(std::move(entry));
        }
    }
}

}  // namespace kelvano::image
