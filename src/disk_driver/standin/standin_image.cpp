// Stand-in until the readers land: every input is one loose file.
// Removed then.
#include "image/image.h"
namespace kelvano::image {
bool read_image(const std::uint8_t* data, std::size_t size, std::string_view extension, Image& image) {
    if (size == 0) return false;
    Entry entry;
    entry.number = 1;
    entry.type = extension == "seq" ? FileType::seq : extension == "usr" ? FileType::usr : FileType::prg;
    entry.bytes.assign(data, data + size);
    image.kind = ImageKind::loose;
    image.entries.push_back(entry);
    return extension == "prg" || extension == "seq" || extension == "usr";
}
}  // namespace kelvano::image
