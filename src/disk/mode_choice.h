// The mode each file of an image is converted in: what its type and its
// first bytes say it holds, or the one mode the user forced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "convert/conversion_mode.h"
#include "image/image.h"

namespace kelvano::disk {

enum class Mode : std::uint8_t { plain, basic, speedscript, none };  // none: not converted

struct ModeChoice {
    Mode mode = Mode::none;
    // Why, in a few words, for the screen and contents.tsv; it also says
    // what the engine is not given (the bytes after a BASIC program's end
    // marker) and when the file is longer than kelvano itself takes.
    std::string why;
    // The bytes handed to the engine: entry.bytes[start, start + length).
    // A SpeedScript document starts after its load address; a BASIC
    // program ends with its end marker.
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t after_end = 0;  // bytes after a BASIC program's end marker, not listed
};

// `forced` is std::nullopt for auto. A forced mode converts every SEQ, PRG
// and USR file that has bytes, whatever auto would say: plain and basic
// take the whole file, load address and all, as kelvano takes it (the
// engine's BASIC listing skips the load address itself); speedscript drops
// a PRG's load address, as for a document auto takes. Zero-length entries,
// REL and DEL files and partitions are never converted.
ModeChoice choose_mode(const image::Entry& entry, std::optional<Mode> forced);

// The engine's mode for plain, basic or speedscript (none has none: Plain).
ConversionMode engine_mode(Mode mode);

// "plain", "basic", "speedscript", "none".
const char* mode_name(Mode mode);

// The --mode argument: "auto" gives std::nullopt, a mode's name that mode.
// False for anything else.
bool parse_mode(std::string_view text, std::optional<Mode>& forced);

// Longest file kelvano itself converts; longer ones are converted whole by
// the same engine.
inline constexpr std::size_t kelvano_longest_file = 65534;

}  // namespace kelvano::disk
