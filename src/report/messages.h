// Every text the program prints. They are the program's interface: scripts
// and users match them byte for byte.
#pragma once

#include <string_view>

#include "version.h"

namespace kelvano::messages {

inline constexpr std::string_view usage =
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

inline constexpr std::string_view invalid_option =
    "Invalid option.  Options are either 'B' or 'S'.\n";

inline constexpr std::string_view input_size =
    "Error: input file null or too large.  Are you sure this is\n"
    "a valid Commodore 64 file?\n";

inline constexpr std::string_view no_memory_read = "Error: not enough memory for read buffer.\n";
inline constexpr std::string_view no_memory_write = "Error: not enough memory for write buffer.\n";
inline constexpr std::string_view read_failed = "Error reading input file.\n";
inline constexpr std::string_view write_failed = "Error writing output file.\n";

// Prefix of the system error report on standard error: "Error: <strerror>\n".
inline constexpr std::string_view system_error_prefix = "Error: ";

// Prefix of the report that a file converted onto itself no longer holds its
// original: "Error: the original could not be put back: <strerror>\n".
inline constexpr std::string_view loss_prefix = "Error: the original could not be put back: ";

// A file converted onto itself that holds the whole conversion, though the
// run failed at its end (status 1): said in so many words, so that no one
// converts the conversion again. "<prefix><strerror>\n".
inline constexpr std::string_view converted_unsure = "Error: the file holds the conversion, but it may not be on disk: ";
// "<prefix><the hidden name>: <strerror>\n".
inline constexpr std::string_view original_beside = "Error: the file holds the conversion, but the original is still beside it as ";

// Where the stand-in and the original could not be swapped back after a
// name changed under them, after the loss report: "<prefix><the hidden
// name><suffix>\n".
inline constexpr std::string_view names_crossed = "Error: the file holds the conversion, and the original is beside it as ";
inline constexpr std::string_view names_changed = "Error: another program changed the names: the file and ";
inline constexpr std::string_view names_changed_end = " beside it are left as they are";

}  // namespace kelvano::messages
