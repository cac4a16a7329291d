// What the image readers give: the entries of a disk image, a tape image, a
// PC64 container or one loose file, each with its bytes. The readers take
// the image's bytes and nothing else: no file, no system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvano::image {

enum class ImageKind : std::uint8_t { d64, d71, d81, t64, pc64, loose };

// A directory entry's file type, from the low bits of its type byte. `cbm`
// is a D81 partition, listed and not entered.
enum class FileType : std::uint8_t { del, seq, prg, usr, rel, cbm };

struct Entry {
    std::size_t number = 0;              // 1 for the first entry, in directory order
    std::vector<std::uint8_t> name;      // the name's bytes up to its 0xA0 padding, at most 16
    FileType type = FileType::prg;
    bool closed = true;                  // false for an unclosed ("splat") file
    bool locked = false;
    std::uint32_t blocks = 0;            // as the directory gives it
    std::vector<std::uint8_t> bytes;     // the file's bytes as read; a PRG's load address first
    // Damage found in the entry: each is a short phrase for the screen and
    // contents.tsv ("sector 17/3 reached twice"); any of them makes the
    // run's status 2. `bytes` is then what could be read.
    std::vector<std::string> problems;
    bool partial = false;                // `bytes` is not the whole file
    // What the reader had to decide, which is no damage ("extent from the
    // next file's offset: the end address is wrong").
    std::vector<std::string> notes;
    std::uint8_t record_length = 0;      // a REL file's record length, 0 for the others
};

struct Image {
    ImageKind kind = ImageKind::loose;
    std::vector<std::uint8_t> title;     // the disk or tape name, up to its padding
    std::vector<Entry> entries;
    std::vector<std::string> problems;   // of the image as a whole: a directory that loops
    std::vector<std::string> notes;      // of the image as a whole, no damage: "directory read from 18/1"
    std::uint8_t tracks = 0;             // of a disk image: 35, 40, 42, 70 or 80; 0 for the others
    bool error_bytes = false;            // a disk image that carries a drive error code per sector
};

// Reads `size` bytes at `data`. The kind is told by size and signature;
// `extension` (the file's, without the dot; any case) only gives a PC64
// container's type by its letter (.P00, .S00, .U00, .R00, .D00), and tells a
// loose PRG, SEQ, USR or REL file from anything else. False when the bytes
// are none of the kinds.
// A T64 entry's bytes begin with the start address from its directory, as a
// PRG's do on a disk; a PC64 container's are its data from offset 26. A loose
// file's single entry has no name: the program names it after its file.
bool read_image(const std::uint8_t* data, std::size_t size, std::string_view extension, Image& image);

}  // namespace kelvano::image
