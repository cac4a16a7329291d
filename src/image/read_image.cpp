// Which kind of image the bytes are: a disk image by its exact size, a PC64
// container or a T64 by their signatures, and only then a loose file by its
// extension, for a PRG, SEQ, USR or REL file copied off a disk holds no mark
// of its own.
#include "image/readers.h"

namespace kelvano::image {
namespace {

bool extension_is(std::string_view extension, const char* wanted) {
    if (extension.size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        if ((extension[i] | 0x20) != wanted[i]) return false;
    }
    return true;
}

bool read_loose(const std::uint8_t* data, std::size_t size, std::string_view extension, Image& image) {
    Entry entry;
    if (extension_is(extension, "prg")) {
        if (size < 2) return false;  // no load address, so no program
        entry.type = FileType::prg;
    } else if (extension_is(extension, "seq")) {
        entry.type = FileType::seq;
    } else if (extension_is(extension, "usr")) {
        entry.type = FileType::usr;
    } else if (extension_is(extension, "rel")) {
        entry.type = FileType::rel;
    } else {
        return false;
    }
    image.kind = ImageKind::loose;
    entry.number = 1;
    entry.bytes.assign(data, data + size);
    entry.blocks = blocks_for(size);
    image.entries.push_back(std::move(entry));
    return true;
}

}  // namespace

bool read_image(const std::uint8_t* data, std::size_t size, std::string_view extension, Image& image) {
    image = Image{};
    if (data == nullptr) size = 0;
    DiskGeometry geometry;
    if (disk_geometry_for_size(size, geometry)) {
        read_disk(data, geometry, image);
        return true;
    }
    if (read_pc64(data, size, extension, image)) return true;
    if (read_tape(data, size, image)) return true;
    image = Image{};
    return read_loose(data, size, extension, image);
}

}  // namespace kelvano::image
