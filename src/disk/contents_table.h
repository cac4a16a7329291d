// The texts kelvano-disk shows and keeps of each entry: its line on the
// screen, and its row of contents.tsv.
#pragma once

#include <string>
#include <string_view>

#include "image/image.h"
#include "mode_choice.h"

namespace kelvano::disk {

// The header line of contents.tsv, "\n"-ended. Its columns: entry, name as
// shown, name bytes, type, blocks, bytes, load address, mode, why that mode,
// output file, problems.
std::string contents_header();

// The entry's row, "\n"-ended. `text_file` is the converted file's name and
// `raw_file` the raw copy's, each empty when not written; the row gives
// both, joined by " | " (no file name holds a '|'). A tab, a line end or a
// backslash inside any field is written as \t, \n, \r or \\, any other
// control byte as \xHH, so that a row is always one line of eleven fields.
std::string contents_row(const image::Entry& entry, const ModeChoice& choice, std::string_view text_file,
                         std::string_view raw_file);

// The entry's line on the screen, "\n"-ended, laid out as the drive lists
// a directory: number, "name", type with the unclosed '*' and locked '<'
// marks, blocks; then the mode (or, for a file not converted, why not)
// and the files written.
std::string listing_line(const image::Entry& entry, const ModeChoice& choice, std::string_view text_file,
                         std::string_view raw_file);

// The type as the drive lists it: "prg", "*seq", "prg<".
std::string type_text(const image::Entry& entry);

}  // namespace kelvano::disk
