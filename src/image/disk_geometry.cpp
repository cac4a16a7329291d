/*
 * Matches an image's byte count against a table of known disk shapes and, on a match, adds up the
 * sectors of each track into a table of track starts. The lookups then work from that table alone,
 * so the geometry has to be filled before they are called. sector_index() does no range check and
 * relies on sector_in_disk() having accepted the pair.
 */
#include "image/disk_geometry.h"

namespace kelvano::image {
namespace {

constexpr std::size_t sector_bytes = 256;

struct ImageShape {
    ImageKind kind;
    std::uint8_t tracks;
    std::size_t sectors;
};

// The 1541's speed zones give 683 sectors to 35 tracks, 768 to 40 and 802
// to 42 (the extended formats of SpeedDOS, DolphinDOS and emulators); the
// 1571 doubles the 35, the 1581 has 80 tracks of 40.
constexpr std::array<ImageShape, 5> shapes{{
    {ImageKind::d64, 35, 683},
    {ImageKind::d64, 40, 768},
    {ImageKind::d64, 42, 802},
    {ImageKind::d71, 70, 1366},
    {ImageKind::d81, 80, 3200},
}};

// Over 35 tracks this adds up to 17*21 + 7*19 + 6*18 + 5*17 = 683; tracks 36 to 42 stay at 17.
unsigned sectors_on_1541_track(unsigned track) {
    if (track <= 17) return 21;
    if (track <= 24) return 19;
    if (track <= 30) return 18;
    return 17;
}

unsigned zone_sectors(ImageKind kind, unsigned track) {
    if (kind == ImageKind::d81) return 40;
    // The 1571's second side repeats the first one's zones.
    if (kind == ImageKind::d71 && track > 35) return sectors_on_1541_track(track - 35);
    return sectors_on_1541_track(track);
}

}  // namespace

bool disk_geometry_for_size(std::size_t size, DiskGeometry& geometry) {
    for (const ImageShape& shape : shapes) {
        const std::size_t plain = shape.sectors * sector_bytes;
        // The error bytes: one drive error code per sector, after the sectors.
        if (size != plain && size != plain + shape.sectors) continue;
        // Reached only on a match, so a false return leaves the caller's geometry as it was.
        geometry = DiskGeometry{};
        geometry.kind = shape.kind;
        geometry.tracks = shape.tracks;
        // For 35 tracks, 174848 bytes is the plain image and 175531 the one with error bytes.
        geometry.error_bytes = size != plain;
        geometry.sectors = shape.sectors;
        if (shape.kind == ImageKind::d81) {
            geometry.header_track = 40;
            geometry.directory_track = 40;
            geometry.directory_sector = 3;
        } else {
            geometry.header_track = 18;
            geometry.directory_track = 18;
            geometry.directory_sector = 1;
        }
        std::size_t start = 0;
        for (unsigned track = 1; track <= shape.tracks; ++track) {
            geometry.track_start[track] = static_cast<std::uint16_t>(start);
            start += zone_sectors(shape.kind, track);
        }
        // The extra end entry lets sectors_on_track() subtract for the last track too; with 80
        // tracks it is index 81, the array's last.
        geometry.track_start[shape.tracks + 1u] = static_cast<std::uint16_t>(start);
        return true;
    }
    return false;
}

unsigned sectors_on_track(const DiskGeometry& geometry, unsigned track) {
    // A track byte read from a disk can be as high as 255, which would index past track_start.
    if (track == 0 || track > geometry.tracks) return 0;
    return static_cast<unsigned>(geometry.track_start[track + 1] - geometry.track_start[track]);
}

bool sector_in_disk(const DiskGeometry& geometry, unsigned track, unsigned sector) {
    return sector < sectors_on_track(geometry, track);
}

std::size_t sector_index(const DiskGeometry& geometry, unsigned track, unsigned sector) {
    // On a D64, 18/1 gives 357 + 1 = 358.
    return geometry.track_start[track] + std::size_t{sector};
}

}  // namespace kelvano::image
