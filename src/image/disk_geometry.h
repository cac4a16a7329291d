// The shapes of the Commodore disk images: how many tracks, how many
// sectors on each, and where the drive keeps its header and directory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace kelvano::image {

struct DiskGeometry {
    ImageKind kind = ImageKind::d64;
    std::uint8_t tracks = 0;
    bool error_bytes = false;
    std::uint8_t header_track = 0;   // the BAM (D64, D71) or the header (D81), sector 0
    std::uint8_t directory_track = 0;
    std::uint8_t directory_sector = 0;  // where the drive keeps the directory's first sector
    std::size_t sectors = 0;         // in the whole image
    // Each track's first sector, counted from 1/0, and the end past the last track.
    std::array<std::uint16_t, 82> track_start{};
};

// The geometry whose image has exactly `size` bytes; false for any other size.
bool disk_geometry_for_size(std::size_t size, DiskGeometry& geometry);

// Sectors on `track` (1 to geometry.tracks); 0 for a track outside the disk.
unsigned sectors_on_track(const DiskGeometry& geometry, unsigned track);

bool sector_in_disk(const DiskGeometry& geometry, unsigned track, unsigned sector);

// The sector's number in the image, counted from 1/0; only for a sector in the disk.
std::size_t sector_index(const DiskGeometry& geometry, unsigned track, unsigned sector);

}  // namespace kelvano::image
