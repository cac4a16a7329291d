// The texts kelvano-disk prints besides each entry's lines: what scripts and
// users read and match.
#pragma once

#include <string_view>

#include "version.h"

namespace kelvano::disk::messages {

// The trailing space is part of the text: say() appends the message directly after it and adds the
// newline itself.
inline constexpr std::string_view program = "kelvano-disk: ";

// The option names, letters and modes are typed out here apart from the tables in options.cpp, so
// a change to an option has to be made in both places.
inline constexpr std::string_view help =
    "Usage: kelvano-disk [OPTION]... IMAGE [FOLDER]\n"
    "Write each file of a Commodore disk or tape image (D64, D71, D81, T64) as\n"
    "PC text, as kelvano converts it; or one Commodore file (PRG, SEQ, USR, or a\n"
    "PC64 container such as .P00).\n"
    "\n"
    "For an image, FOLDER (by default the image's path without its extension)\n"
    "must not exist or be empty; it gets one NAME.txt for each file converted,\n"
    "and contents.tsv, which lists every entry. One file becomes NAME.txt beside\n"
    "it, or in FOLDER. No file is ever overwritten.\n"
    "\n"
    "  -l, --list         show the directory and the mode each file would get;\n"
    "                       write nothing\n"
    "  -r, --raw          also write each file's bytes as they are on the image\n"
    "  -m, --mode=MODE    auto (the default), plain, basic or speedscript, for\n"
    "                       every file\n"
    "  -h, --help         display this help and exit\n"
    "      --version      output version information and exit\n"
    "\n"
    "Exit status: 0 when every entry was read whole, 2 when some are damaged\n"
    "(each named on standard error and in contents.tsv), 1 when nothing was done\n"
    "or a file could not be written.\n"
    "\n"
    "Full documentation: man kelvano-disk\n";

// The pieces are joined as adjacent string literals, so KELVANO_VERSION and KELVANO_YEAR must
// expand to quoted strings; a bare number would not compile.
inline constexpr std::string_view version =
    "kelvano-disk (KELVANO) " KELVANO_VERSION "\n"
    "Copyright (C) " KELVANO_YEAR " the KELVANO developers.\n"
    "License MIT: this is free software; you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Goes straight to print(2, ...) after say() has told the problem, so it carries its own newline
// and gets no program prefix.
inline constexpr std::string_view try_help = "Try 'kelvano-disk --help' for more information.\n";

// A fragment without capital or newline, since say() puts it after the image's path, or after
// "larger than 16 MiB: ".
inline constexpr std::string_view not_an_image = "not a disk or tape image, nor a Commodore file";

}  // namespace kelvano::disk::messages
