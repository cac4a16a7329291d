/*
 * Cuts paths into folder, stem and extension, and checks and shows the names of output files. Two
 * helpers find where the last name and its extension begin, and the path functions cut there. It
 * works on the text alone and never asks the disk.
 */
#include "disk_driver/output_names.h"

#include <algorithm>
#include <type_traits>

namespace kelvano::disk {

namespace {

// Where the last name of `path` begins.
std::size_t last_name_at(const PathString& path) {
    // A path that ends in a separator has an empty last name: "disks/" gives 6, its size.
    std::size_t at = path.size();
    while (at > 0 && !is_separator(path[at - 1])) --at;
    return at;
}

// Where the last name's extension begins (at its dot), or npos; a leading
// dot starts no extension.
std::size_t extension_at(const PathString& path) {
    std::size_t name_at = last_name_at(path);
    std::size_t dot = path.rfind(static_cast<PathChar>('.'));
    // A dot before name_at belongs to a folder, as in "a.b/game"; one at name_at is a leading dot.
    if (dot == PathString::npos || dot <= name_at) return PathString::npos;
    return dot;
}

}  // namespace

// "disks/game.d64" gives "disks/game". Without an extension that would be the image's own path, so
// "game" becomes "game_files".
PathString default_folder(const PathString& image) {
    std::size_t dot = extension_at(image);
    if (dot != PathString::npos) return image.substr(0, dot);
    constexpr PathChar files_suffix[] = {'_', 'f', 'i', 'l', 'e', 's', 0};
    return image + files_suffix;
}

PathString parent_folder(const PathString& path) {
    std::size_t name_at = last_name_at(path);
    if (name_at == 0) return PathString(1, static_cast<PathChar>('.'));
    // Keeps the separator, so "/game.prg" gives "/" and not an empty path.
    return path.substr(0, name_at);
}

std::string lower_extension(const PathString& path) {
    std::size_t dot = extension_at(path);
    std::string extension;
    if (dot == PathString::npos) return extension;
    for (std::size_t i = dot + 1; i < path.size(); ++i) {
        // A wide character as it is; a byte as the unsigned value it holds.
        auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<PathChar>>(path[i]));
        // One such character voids the whole extension, not just the part after it.
        if (c == 0 || c >= 0x80) return {};
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        extension.push_back(static_cast<char>(c));
    }
    return extension;
}

std::string last_stem(const PathString& path) {
    std::size_t name_at = last_name_at(path);
    std::size_t dot = extension_at(path);
    PathString stem = path.substr(name_at, dot == PathString::npos ? PathString::npos : dot - name_at);
    // "_" keeps the stem from being empty, which plan_entries takes as no text file.
    return stem.empty() ? std::string("_") : path_text(stem.c_str());
}

bool plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    return std::ranges::all_of(name, [](char c) {
        auto byte = static_cast<unsigned char>(c);
        // Compared unsigned, so UTF-8 bytes from 0x80 up pass; as signed chars they would fall
        // below 0x20.
        return byte >= 0x20 && byte != 0x7F && c != '/' && c != '\\' && c != ':';
    });
}

std::string shown_path(const Folder& folder, const std::string& name) {
    std::string text = path_text(folder.path.c_str());
    // parent_folder gives "." for a bare file name, and the message then shows just the name.
    if (text == ".") return name;
    if (text.empty() || !is_separator(static_cast<PathChar>(text.back()))) text += separator_text;
    return text + name;
}

}  // namespace kelvano::disk
