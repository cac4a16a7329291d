// The names an image's files get on a PC: from each entry's name bytes,
// shown as kelvano's plain mode shows the letters, with every byte that a
// file system or a shell would take amiss replaced.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "image/image.h"

namespace kelvano::disk {

// The name for the screen and contents.tsv: letters, digits and the
// printable ASCII signs as they are (unshifted letters in lower case,
// shifted ones in capitals), and every other byte (control, colour and
// graphics codes, the pound sign, the arrows) as '?'.
std::string shown_name(const std::vector<std::uint8_t>& name);

// The stems given so far in one folder, folded to lower case: Windows and
// macOS fold case, so two names that differ only in case are one file there.
struct NameSet {
    std::set<std::string> taken;
    std::map<std::string, unsigned> next_suffix;  // by stem before its suffix, so that many alike stay quick
};

// The entry's file name without its extension, unique in `names`
// case-insensitively, and recorded there: "hello", "_con", "hello~2".
// Holds only letters, digits, the space and - _ . , + ( ) ! ' # & @ $ % = ;
// so it never leaves the folder, never is a name Windows reserves, and no
// entry's own name can hold the '~' of a suffix.
std::string take_stem(NameSet& names, const std::vector<std::uint8_t>& name);

// The extension of a raw file: "prg", "seq", "usr", "rel", "del" ("cbm" for
// a partition, which has no bytes to write).
const char* raw_extension(image::FileType type);

}  // namespace kelvano::disk
