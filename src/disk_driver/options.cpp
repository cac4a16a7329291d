/*
 * Turns the command line into an Options and a Request. read_options walks the arguments once,
 * setting operands aside and handing options to the long or the short reader; both look the option
 * up in a table, find its value and pass the two to apply. The readers share the index `at`, so
 * one that takes the next argument as a value moves the walk past it. Options take effect as they
 * are met: a later mode replaces an earlier one, and help or version ends the walk before later
 * arguments are checked.
 */
#include "disk_driver/options.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "system/disk_files.h"

namespace kelvano::disk {

namespace {

enum class Option : std::uint8_t { list, raw, mode, help, version };

struct LongOption {
    std::string_view name;
    Option option;
    bool takes_argument;
};

// The names begin with different letters, so one letter is enough today: "--m=basic" is
// "--mode=basic". A new name sharing a first letter makes that short prefix ambiguous.
constexpr LongOption long_options[] = {
    {"list", Option::list, false},
    {"raw", Option::raw, false},
    {"mode", Option::mode, true},
    {"help", Option::help, false},
    {"version", Option::version, false},
};

struct ShortOption {
    char letter;
    Option option;
    bool takes_argument;
};

constexpr ShortOption short_options[] = {
    {'l', Option::list, false},
    {'r', Option::raw, false},
    {'m', Option::mode, true},
    {'h', Option::help, false},
};

// Counts by hand because PathChar may be char or a wide character, which strlen would not take.
std::size_t length_of(const PathChar* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// The argument's characters from `from` to `to` as text; an argument that
// names no option is quoted back as the system gave it.
std::string text_of(const PathChar* argument, std::size_t from = 0, std::size_t to = std::string::npos) {
    PathString part(argument);
    // substr wants a count, not an end, hence to - from. `from` must not lie past the argument's
    // end, or substr throws.
    return path_text(part.substr(from, to == std::string::npos ? std::string::npos : to - from).c_str());
}

// Whether the characters of `text` from `from` on to `to` spell `ascii`'s first
// (to - from) characters; all of them when `whole`.
bool spells(const PathChar* text, std::size_t from, std::size_t to, std::string_view ascii, bool whole) {
    // Unsigned, so `to` must not be less than `from`; the callers begin at 2 with a name_end that
    // starts at 2.
    std::size_t length = to - from;
    if (length > ascii.size() || (whole && length != ascii.size())) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[from + i] != static_cast<PathChar>(ascii[i])) return false;
    }
    return true;
}

// A mode's name is ASCII: any other character makes it none.
bool read_mode(const PathChar* value, std::optional<Mode>& mode, std::string& problem) {
    std::string name;
    bool ascii = value != nullptr;
    for (std::size_t i = 0; ascii && value[i] != 0; ++i) {
        // Where PathChar is a signed char, the byte 0xE9 is -23 and converts to 0xFFFFFFE9, so it
        // fails this test as a wide character above 0x7F does. The loop then stops, and parse_mode
        // never sees the narrowed name.
        ascii = ascii && static_cast<std::uint32_t>(value[i]) < 0x80;
        name.push_back(static_cast<char>(value[i]));
    }
    if (ascii && parse_mode(name, mode)) return true;
    problem = "invalid mode '" + (value != nullptr ? text_of(value) : std::string()) + "': auto, plain, basic or speedscript";
    return false;
}

// What one option does to `options`; false, with `problem` set, for a wrong value.
bool apply(Option option, const PathChar* value, Options& options, Request& request, std::string& problem) {
    switch (option) {
        case Option::list: options.list = true; return true;
        case Option::raw: options.raw = true; return true;
        case Option::mode: return read_mode(value, options.mode, problem);
        case Option::help: request = Request::help; return true;
        case Option::version: request = Request::version; return true;
    }
    return true;
}

// "--name", "--name=value" or "--name value", the name by any prefix that
// only one option begins with, or in full.
bool read_long_option(int argc, const PathChar* const* argv, int& at, Options& options, Request& request,
                      std::string& problem) {
    const PathChar* argument = argv[at];
    std::size_t length = length_of(argument);
    // The name starts after the two dashes and ends at the first '='. In "--mode=a=b" name_end is
    // 6 and the value is "a=b".
    std::size_t name_end = 2;
    while (name_end < length && argument[name_end] != '=') ++name_end;
    const LongOption* found = nullptr;
    int matches = 0;
    for (const LongOption& candidate : long_options) {
        // An exact name wins at once and resets the count, so an option whose name begins
        // another's can still be chosen.
        if (spells(argument, 2, name_end, candidate.name, true)) {
            found = &candidate;
            matches = 1;
            break;
        }
        if (spells(argument, 2, name_end, candidate.name, false)) {
            found = &candidate;
            ++matches;
        }
    }
    if (matches == 0) {
        problem = "unrecognized option '" + text_of(argument, 0, name_end) + "'";
        return false;
    }
    // With the present table this takes an empty name: "--=x" is a prefix of all five.
    if (matches > 1) {
        problem = "option '" + text_of(argument, 0, name_end) + "' is ambiguous";
        return false;
    }
    // Later messages give the full name, so "--mo" without a value is reported as '--mode'.
    std::string spelled = "--" + std::string(found->name);
    const PathChar* value = nullptr;
    if (name_end < length) {
        if (!found->takes_argument) {
            problem = "option '" + spelled + "' doesn't allow an argument";
            return false;
        }
        // "--mode=" yields an empty value here and does not reach for the next argument.
        value = argument + name_end + 1;
    } else if (found->takes_argument) {
        if (at + 1 >= argc) {
            problem = "option '" + spelled + "' requires an argument";
            return false;
        }
        // The next argument is taken whatever it looks like: in "--mode --list" the value is
        // "--list", which is refused as a mode.
        value = argv[++at];
    }
    return apply(found->option, value, options, request, problem);
}

// "-lr", "-mbasic", "-m basic", "-lm basic".
bool read_short_options(int argc, const PathChar* const* argv, int& at, Options& options, Request& request,
                        std::string& problem) {
    const PathChar* argument = argv[at];
    for (std::size_t i = 1; argument[i] != 0; ++i) {
        const PathChar letter = argument[i];
        const ShortOption* found = std::find_if(std::begin(short_options), std::end(short_options),
                                                [letter](const ShortOption& candidate) {
                                                    return letter == static_cast<PathChar>(candidate.letter);
                                                });
        if (found == std::end(short_options)) {
            problem = "invalid option -- '" + text_of(argument, i, i + 1) + "'";
            return false;
        }
        if (!found->takes_argument) {
            if (!apply(found->option, nullptr, options, request, problem)) return false;
            // Help ends the cluster too: in "-hx" the x is never looked at.
            if (request != Request::run) return true;
            continue;
        }
        // Whatever follows the letter is its value, even if it spells other options: "-mr" asks
        // for a mode "r", not for raw, and "-m=basic" for "=basic".
        const PathChar* value = argument + i + 1;
        if (*value == 0) {
            if (at + 1 >= argc) {
                problem = std::string("option requires an argument -- '") + found->letter + "'";
                return false;
            }
            value = argv[++at];
        }
        // The value used up the rest of this argument or the whole next one, so no letters are
        // left to read.
        return apply(found->option, value, options, request, problem);
    }
    return true;
}

}  // namespace

Request read_options(int argc, const PathChar* const* argv, Options& options, std::string& problem) {
    const PathChar* operands[2] = {};
    int operand_count = 0;
    bool options_end = false;
    for (int at = 1; at < argc; ++at) {
        const PathChar* argument = argv[at];
        // A lone "-" and an empty argument count as operands. Testing argument[0] first keeps
        // argument[1] from being read past an empty argument's end.
        bool is_option = !options_end && argument[0] == '-' && argument[1] != 0;
        // Only the first "--" is dropped; after it is_option stays false, so a second one is an
        // operand.
        if (is_option && argument[1] == '-' && argument[2] == 0) {
            options_end = true;
            continue;
        }
        if (is_option) {
            Request request = Request::run;
            bool read = argument[1] == '-' ? read_long_option(argc, argv, at, options, request, problem)
                                           : read_short_options(argc, argv, at, options, request, problem);
            if (!read) return Request::usage_error;
            if (request != Request::run) return request;
            continue;
        }
        // Checked before the store, since operands has room for just the image and the folder.
        if (operand_count == 2) {
            problem = "extra operand '" + text_of(argument) + "'";
            return Request::usage_error;
        }
        operands[operand_count++] = argument;
    }
    if (operand_count == 0) {
        problem = "missing image operand";
        return Request::usage_error;
    }
    // Pointers into argv, not copies, so argv must outlive `options`. With one operand the folder
    // stays nullptr, which means the default.
    options.image = operands[0];
    options.folder = operands[1];
    return Request::run;
}

}  // namespace kelvano::disk
