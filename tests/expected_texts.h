// The program's texts as a user sees them, written out here byte for byte
// rather than taken from the program, so that a changed message fails the
// command-line tests on both systems.
#pragma once

#include <string>

#include "version.h"

namespace kelvano::test {

inline const std::string usage =
    "KELVANO:  A Commodore ASCII to Standard ASCII converter.\n"
    "KELVANO version " KELVANO_VERSION ", " KELVANO_YEAR ", by the KELVANO developers.\n\n"
    "Usage:  KELVANO <infile> <outfile> [opt]\n"
    "where <infile> is the input Commodore ASCII file,\n"
    "<outfile> is the output standard ASCII result, and\n"
    "[opt] is an optional parameter:\n"
    "     'B' or 'b' :  Commodore BASIC -> standard ASCII\n"
    "     'S' or 's' :  Commodore SpeedScript -> standard ASCII.\n"
    "If [opt] is left blank, only alphanumerics and certain\n"
    "other standard ASCII characters are converted.\n";
inline const std::string invalid_option = "Invalid option.  Options are either 'B' or 'S'.\n";
inline const std::string size_message =
    "Error: input file null or too large.  Are you sure this is\na valid Commodore 64 file?\n";
inline const std::string write_error = "Error writing output file.\n";
// In place, after the file was written over: the system's reason follows.
inline const std::string converted_unsure = "Error: the file holds the conversion, but it may not be on disk: ";
// In place, where the original could not be removed from its hidden name
// once the conversion took the file's: that name, ": " and the reason follow.
inline const std::string original_beside =
    "Error: the file holds the conversion, but the original is still beside it as ";

}  // namespace kelvano::test
