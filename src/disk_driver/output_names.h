// Where a run's files go, from the image's own path: the default folder,
// the folder beside a loose file, the extension that tells its kind, and
// the one check that every name the run writes must pass.
#pragma once

#include <string>

#include "system/disk_files.h"

namespace kelvano::disk {

// The image's path without its extension: "disk1.d64" gives "disk1". A
// name without one (or only one, as ".d64") gets "_files" after it instead.
PathString default_folder(const PathString& image);

// The folder that holds `path`, with its separator: "a/b.prg" gives "a/",
// "b.prg" gives ".".
PathString parent_folder(const PathString& path);

// The last name's extension in lower case, without the dot; empty when it
// has none, or one that is not ASCII.
std::string lower_extension(const PathString& path);

// The last name without its extension, as UTF-8: "a/letter.seq" gives
// "letter"; "_" when nothing is left.
std::string last_stem(const PathString& path);

// Whether `name` is one plain name that stays in the folder it is made in:
// not empty, not "." or "..", no separator, colon or control character.
bool plain_name(const std::string& name);

// `name` in `folder`, as messages show it.
std::string shown_path(const Folder& folder, const std::string& name);

}  // namespace kelvano::disk
