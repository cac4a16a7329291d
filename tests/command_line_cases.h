// Program runs that read the same on both systems: each suite runs these
// with its own launcher and keeps the runs that differ (devices, read-only
// files, a folder as outfile) to itself. The C runtimes word an error
// alike only for some causes; the texts here are of those.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine_support.h"
#include "expected_texts.h"

namespace kelvano::test {

inline const std::string no_such_file = "Error: No such file or directory\n";

// In the arguments, IN and OUT stand for the case's input and output files,
// DIR for a folder beside them, and MISSING/OUT for a file in a folder that
// does not exist. An input of nullopt means there is no input file; an
// outfile of nullopt, that OUT does not exist beforehand, or must not
// exist afterwards.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::optional<std::string> outfile_before;
    int status;
    std::string out;
    std::string err;
    std::optional<std::string> outfile_after;
};

inline const std::string basic_program = hex("01 08 0C 08 0A 00 99 20 22 48 49 22 00 00 00");
inline const std::string basic_listing = "10 PRINT \"hi\"\r\n";
inline const std::string old_outfile = "old contents\n";

// "HELLO", CR, LF, 0x1A (the DOS end of file), "H", CR: Plain mode drops the
// LF and the 0x1A, and ends each line with CR LF. Read or written as text,
// the 0x1A would end the input and each LF would gain a CR.
inline const std::string text_input = hex("C8 C5 CC CC CF 0D 0A 1A C8 0D");
inline const std::string text_output = "HELLO\r\nH\r\n";
// In a SpeedScript document the same bytes are the screen codes of z, j
// and m: each must reach the conversion as it is.
inline const std::string document_input = hex("08 1A 0A 0D 0D 0A 1A 09 1F");
inline const std::string document_output = "hzjmmjzi\r\n";

inline const std::vector<CommandLineCase> command_line_cases = {
    {"no arguments", {}, basic_program, old_outfile, 1, usage, "", old_outfile},
    {"one argument", {"IN"}, basic_program, old_outfile, 1, usage, "", old_outfile},
    {"four arguments", {"IN", "OUT", "B", "x"}, basic_program, old_outfile, 1, usage, "", old_outfile},
    {"five arguments", {"IN", "OUT", "B", "x", "y"}, basic_program, std::nullopt, 1, usage, "", std::nullopt},
    {"empty option", {"IN", "OUT", ""}, basic_program, old_outfile, 1, invalid_option, "", old_outfile},
    {"unknown option", {"IN", "OUT", "x"}, basic_program, std::nullopt, 1, invalid_option, "", std::nullopt},
    {"an unknown option leaves the outfile alone", {"IN", "OUT", "X"}, text_input, old_outfile, 1, invalid_option,
     "", old_outfile},
    {"option judged before the input is opened", {"IN", "OUT", "-b"}, std::nullopt, std::nullopt, 1,
     invalid_option, "", std::nullopt},
    {"plain", {"IN", "OUT"}, hex("C8 45 4C 4C 4F 20 20 D7 4F 52 4C 44 0D"), std::nullopt, 0, "", "",
     "Hello World\r\n"},
    {"plain: CR LF line ends, no LF or 0x1A of the input", {"IN", "OUT"}, text_input, std::nullopt, 0, "", "",
     text_output},
    {"B", {"IN", "OUT", "B"}, basic_program, std::nullopt, 0, "", "", basic_listing},
    {"b", {"IN", "OUT", "b"}, basic_program, std::nullopt, 0, "", "", basic_listing},
    {"a word starting with b", {"IN", "OUT", "basic"}, basic_program, old_outfile, 0, "", "", basic_listing},
    {"S", {"IN", "OUT", "S"}, hex("08 09 1F"), std::nullopt, 0, "", "", "hi\r\n"},
    {"a word starting with s", {"IN", "OUT", "speedscript"}, hex("08 09 1F"), std::nullopt, 0, "", "", "hi\r\n"},
    {"CR, LF and 0x1A are read as they are", {"IN", "OUT", "s"}, hex("0D 0A 1A 41"), std::nullopt, 0, "", "",
     "mjzA"},
    {"SpeedScript: 0x1A, LF and CR read as bytes", {"IN", "OUT", "s"}, document_input, std::nullopt, 0, "", "",
     document_output},
    {"one byte", {"IN", "OUT"}, hex("41"), std::nullopt, 0, "", "", "a"},
    {"no output truncates the outfile", {"IN", "OUT"}, hex("93 05"), old_outfile, 0, "", "", ""},
    {"missing input", {"IN", "OUT"}, std::nullopt, old_outfile, 1, "", no_such_file, old_outfile},
    {"empty input", {"IN", "OUT"}, "", old_outfile, 1, size_message, "", old_outfile},
    {"a folder as input", {"DIR", "OUT"}, std::nullopt, old_outfile, 1, size_message, "", old_outfile},
    {"65535 bytes", {"IN", "OUT"}, std::string(65535, 'A'), old_outfile, 1, size_message, "", old_outfile},
    {"65534 bytes, the last one converted", {"IN", "OUT"}, std::string(65533, 'A') + "B", old_outfile, 0, "", "",
     std::string(65533, 'a') + "b"},
    {"outfile in a missing folder", {"IN", "MISSING/OUT"}, basic_program, std::nullopt, 1, "", no_such_file,
     std::nullopt},
};

}  // namespace kelvano::test
