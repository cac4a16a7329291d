// kelvano-disk's command line, read by hand so that it reads the same on
// POSIX and on Windows, whose arguments are wide: GNU's conventions, with
// options and operands in any order, `--` ending the options, long options
// by any unambiguous prefix, and a short option's argument attached or next.
#pragma once

#include <optional>
#include <string>

#include "disk/mode_choice.h"
#include "system/system.h"

namespace kelvano::disk {

struct Options {
    bool list = false;
    bool raw = false;
    std::optional<Mode> mode;  // std::nullopt: auto
    const PathChar* image = nullptr;
    const PathChar* folder = nullptr;  // nullptr: by default
};

enum class Request : std::uint8_t { run, help, version, usage_error };

// Reads argv[1] on into `options`. For a usage error, `problem` says what
// is wrong, without the program's name.
Request read_options(int argc, const PathChar* const* argv, Options& options, std::string& problem);

}  // namespace kelvano::disk
