// PC64 containers (.P00, .S00, .U00, .R00, .D00): the signature "C64File"
// and its 0x00, the file's 16-byte name, a 0x00, the REL record length, and
// the file's bytes from offset 26. The type is in the extension's letter.
#include <cstring>

#include "image/readers.h"

namespace kelvano::image {
namespace {

constexpr std::size_t signature_bytes = 8;
constexpr std::size_t header_bytes = 26;

// The type from an extension such as "p00" or "S01"; false when it is none.
bool type_from_extension(std::string_view extension, FileType& type) {
    if (extension.size() != 3 || extension[1] < '0' || extension[1] > '9' || extension[2] < '0' ||
        extension[2] > '9') {
        return false;
    }
    switch (extension[0] | 0x20) {
        case 'p': type = FileType::prg; return true;
        case 's': type = FileType::seq; return true;
        case 'u': type = FileType::usr; return true;
        case 'r': type = FileType::rel; return true;
        case 'd': type = FileType::del; return true;
        default: return false;
    }
}

}  // namespace

// The signature makes the container: without it the bytes are no PC64
// file; with it, a header cut short or a name not ended makes a damaged entry.
bool read_pc64(const std::uint8_t* data, std::size_t size, std::string_view extension, Image& image) {
    if (size < signature_bytes || std::memcmp(data, "C64File", signature_bytes) != 0) return false;
    image.kind = ImageKind::pc64;
    Entry entry;
    entry.number = 1;
    if (!type_from_extension(extension, entry.type)) {
        entry.type = FileType::prg;
        entry.notes.push_back("its extension gives no type: read as a PRG");
    }
    if (size < header_bytes) {
        entry.problems.push_back(phrase("its header is cut short: %u of its 26 bytes", static_cast<unsigned>(size)));
        entry.partial = true;
        entry.blocks = 0;
        image.entries.push_back(std::move(entry));
        return true;
    }
    // The name is padded with 0x00 by PC64, with 0xA0 by some other writers.
    const std::uint8_t* name = data + signature_bytes;
    std::size_t length = 0;
    while (length < 16 && name[length] != 0xA0) ++length;
    while (length > 0 && name[length - 1] == 0x00) --length;
    entry.name.assign(name, name + length);
    if (data[24] != 0x00) entry.problems.push_back(phrase("its header's name is not ended by 0x00 (0x%02X)", unsigned{data[24]}));
    if (entry.type == FileType::rel) entry.record_length = data[25];
    entry.bytes.assign(data + header_bytes, data + size);
    entry.blocks = blocks_for(entry.bytes.size());
    image.entries.push_back(std::move(entry));
    return true;
}

}  // namespace kelvano::image
