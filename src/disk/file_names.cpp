#include "file_names.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kelvano::disk {

namespace {

// The letters as kelvano's plain mode gives them; 0 for any other byte.
constexpr std::array<char, 256> make_letters() {
    std::array<char, 256> table{};
    for (int byte = 0x41; byte <= 0x5A; ++byte) table[byte] = static_cast<char>(byte + 0x20);
    for (int byte = 0x61; byte <= 0x7A; ++byte) table[byte] = static_cast<char>(byte - 0x20);
    for (int byte = 0xC1; byte <= 0xDA; ++byte) table[byte] = static_cast<char>(byte - 0x80);
    return table;
}

constexpr std::array<char, 256> letters = make_letters();

// What a file name keeps besides letters: nothing that a file system, a
// shell or a path takes as anything but itself.
constexpr std::string_view kept_signs = "0123456789 -_.,+()!'#&@$%=;";

char file_name_character(std::uint8_t byte) {
    if (letters[byte] != 0) return letters[byte];
    if (byte != 0 && kept_signs.find(static_cast<char>(byte)) != std::string_view::npos) {
        return static_cast<char>(byte);
    }
    return '_';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

std::string folded(std::string_view text) {
    std::string result(text.size(), '\0');
    std::transform(text.begin(), text.end(), result.begin(), lower);
    return result;
}

// Windows takes these as devices, with any extension after them, in any
// case, and with spaces before the extension.
bool is_reserved(std::string_view stem) {
    std::string base = folded(stem.substr(0, stem.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    constexpr std::array<std::string_view, 6> devices = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    if (std::find(devices.begin(), devices.end(), base) != devices.end()) return true;
    return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

bool needs_leading_mark(std::string_view stem) {
    return stem.empty() || stem.front() == '.' || stem.front() == '-' || stem.back() == '.' ||
           stem.back() == ' ' || is_reserved(stem);
}

}  // namespace

std::string shown_name(const std::vector<std::uint8_t>& name) {
    std::string shown;
    shown.reserve(name.size());
    for (std::uint8_t byte : name) {
        if (letters[byte] != 0) {
            shown.push_back(letters[byte]);
        } else if ((byte >= 0x20 && byte <= 0x40) || byte == 0x5B || byte == 0x5D) {
            shown.push_back(static_cast<char>(byte));
        } else {
            shown.push_back('?');
        }
    }
    return shown;
}

std::string take_stem(NameSet& names, const std::vector<std::uint8_t>& name) {
    std::string stem(name.size(), '\0');
    std::transform(name.begin(), name.end(), stem.begin(), file_name_character);
    if (needs_leading_mark(stem)) stem.insert(stem.begin(), '_');
    // No entry's own stem holds a '~', so a suffixed one meets only other
    // suffixed ones, which the loop steps over.
    const std::string base = folded(stem);
    std::string unique = stem;
    if (names.taken.contains(base)) {
        unsigned& n = names.next_suffix.try_emplace(base, 2).first->second;
        do {
            unique = stem + "~" + std::to_string(n++);
        } while (names.taken.contains(folded(unique)));
    }
    names.taken.insert(folded(unique));
    return unique;
}

const char* raw_extension(image::FileType type) {
    switch (type) {
        case image::FileType::del: return "del";
        case image::FileType::seq: return "seq";
        case image::FileType::prg: return "prg";
        case image::FileType::usr: return "usr";
        case image::FileType::rel: return "rel";
        case image::FileType::cbm: break;
    }
    return "cbm";
}

}  // namespace kelvano::disk
