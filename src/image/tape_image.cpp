// T64 tape archives: a 64-byte header, a directory of 32-byte entries, and
// the files' bytes. Real tapes often give 0 as the used-entry count and
// wrong end addresses, so the directory's slots are all looked at and each
// file's extent runs to the next file's offset or to the end of the image.
#include <algorithm>
#include <cstring>
#include <vector>

#include "image/readers.h"

namespace kelvano::image {
namespace {

constexpr std::size_t header_bytes = 64;
constexpr std::size_t entry_bytes = 32;

unsigned word_at(const std::uint8_t* bytes) { return static_cast<unsigned>(bytes[0] | (bytes[1] << 8)); }

std::uint32_t long_at(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Tape names are padded with spaces, some with 0xA0 or 0x00.
std::vector<std::uint8_t> padded_name(const std::uint8_t* name, std::size_t length) {
    std::size_t end = 0;
    while (end < length && name[end] != 0xA0 && name[end] != 0x00) ++end;
    while (end > 0 && name[end - 1] == 0x20) --end;
    return std::vector<std::uint8_t>(name, name + end);
}

// "C64 tape image file", "C64S tape file", "C64S tape image file": the
// signature begins with C64 and names a tape, in any case, within its 32 bytes.
bool tape_signature(const std::uint8_t* data, std::size_t size) {
    if (size < header_bytes || std::memcmp(data, "C64", 3) != 0) return false;
    for (std::size_t at = 3; at + 4 <= 32; ++at) {
        bool tape = true;
        for (std::size_t i = 0; i < 4 && tape; ++i) tape = (data[at + i] | 0x20) == "tape"[i];
        if (tape) return true;
    }
    return false;
}

struct TapeFile {
    std::size_t entry;       // in image.entries
    std::uint32_t offset;
    unsigned start;
    unsigned end;
};

// A drive's type byte has its closed bit set; writers that knew no drive
// left 0x00 or 0x01 there for a program.
bool tape_file_type(std::uint8_t type_byte, FileType& type) {
    type = FileType::prg;
    if ((type_byte & 0x80) == 0 || (type_byte & 0x0F) > 4) return type_byte <= 0x01;
    type = static_cast<FileType>(type_byte & 0x0F);
    return true;
}

}  // namespace

bool read_tape(const std::uint8_t* data, std::size_t size, Image& image) {
    if (!tape_signature(data, size)) return false;
    image.kind = ImageKind::t64;
    image.title = padded_name(data + 0x28, 24);
    const unsigned most = word_at(data + 0x22);
    const unsigned used = word_at(data + 0x24);
    unsigned slots = std::max(most, used);
    if (slots == 0) slots = 1;
    if (most < used) image.notes.push_back(phrase("the header gives %u entries used of %u: all %u read", used, most, used));
    std::vector<TapeFile> files;
    std::size_t first_offset = size;
    for (unsigned slot = 0; slot < slots; ++slot) {
        const std::size_t at = header_bytes + std::size_t{slot} * entry_bytes;
        if (at >= first_offset) {
            // A header that gives more slots than there are before the data.
            image.notes.push_back(phrase("the directory ends at the first file's data, after %u of its %u entries",
                                         slot, slots));
            break;
        }
        if (at + entry_bytes > size) {
            image.problems.push_back(phrase("the directory of %u entries is cut short: %u are in the image", slots, slot));
            break;
        }
        const std::uint8_t* bytes = data + at;
        if (bytes[0] == 0) continue;  // a free slot
        if (long_at(bytes + 8) >= header_bytes) first_offset = std::min<std::size_t>(first_offset, long_at(bytes + 8));
        Entry entry;
        entry.number = image.entries.size() + 1;
        entry.name = padded_name(bytes + 16, 16);
        if (!tape_file_type(bytes[1], entry.type)) {
            entry.notes.push_back(phrase("its type byte 0x%02X is no file type: read as a PRG", unsigned{bytes[1]}));
        }
        if (bytes[0] != 1) entry.notes.push_back(phrase("a tape entry of kind %u, read as a file", unsigned{bytes[0]}));
        files.push_back(TapeFile{image.entries.size(), long_at(bytes + 8), word_at(bytes + 2), word_at(bytes + 4)});
        image.entries.push_back(std::move(entry));
    }
    if (used != 0 && used != files.size()) {
        image.notes.push_back(phrase("the header gives %u entries used, the directory holds %u", used,
                                     static_cast<unsigned>(files.size())));
    }
    std::vector<std::uint32_t> offsets(files.size());
    std::transform(files.begin(), files.end(), offsets.begin(), [](const TapeFile& file) { return file.offset; });
    std::sort(offsets.begin(), offsets.end());
    for (const TapeFile& file : files) {
        Entry& entry = image.entries[file.entry];
        // A PRG on a disk begins with its load address; the tape keeps it in
        // the directory. The tools that put a disk's files on a tape split
        // the first two bytes off any file so, and put them back so.
        entry.bytes.push_back(static_cast<std::uint8_t>(file.start));
        entry.bytes.push_back(static_cast<std::uint8_t>(file.start >> 8));
        if (entry.type != FileType::prg) {
            entry.notes.push_back(phrase("its first two bytes are the directory's start address %04X", file.start));
        }
        if (file.offset >= size) {
            entry.problems.push_back(phrase("its offset %u is past the end of the image (%u bytes)",
                                            static_cast<unsigned>(file.offset), static_cast<unsigned>(size)));
            entry.partial = true;
            entry.blocks = blocks_for(entry.bytes.size());
            continue;
        }
        const auto next = std::upper_bound(offsets.begin(), offsets.end(), file.offset);
        const bool last = next == offsets.end() || *next > size;
        const std::size_t extent = (last ? size : *next) - file.offset;
        const bool end_known = file.end > file.start;
        const std::size_t declared = end_known ? file.end - file.start : 0;
        entry.bytes.insert(entry.bytes.end(), data + file.offset, data + file.offset + extent);
        if (!end_known) {
            entry.notes.push_back(phrase("its end address %04X is not past its start %04X: %u bytes to %s taken",
                                         file.end, file.start, static_cast<unsigned>(extent),
                                         last ? "the end of the image" : "the next file's offset"));
        } else if (last && declared > extent) {
            entry.problems.push_back(phrase("cut short: its addresses %04X-%04X give %u bytes, the image holds %u",
                                            file.start, file.end, static_cast<unsigned>(declared),
                                            static_cast<unsigned>(extent)));
            entry.partial = true;
        } else if (declared != extent) {
            entry.notes.push_back(phrase("its end address %04X gives %u bytes, the extent to %s %u: the extent taken",
                                         file.end, static_cast<unsigned>(declared),
                                         last ? "the end of the image" : "the next file's offset",
                                         static_cast<unsigned>(extent)));
        }
        entry.blocks = blocks_for(entry.bytes.size());
    }
    return true;
}

}  // namespace kelvano::image
