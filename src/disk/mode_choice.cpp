#include "mode_choice.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kelvano::disk {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Start {
    std::uint16_t address;
    const char* what;
};

// Where BASIC keeps its first line on each machine. The C128's keywords
// beyond the C64's are other tokens, which the engine does not spell out.
constexpr std::array<Start, 5> basic_starts{{
    {0x0801, "BASIC"},
    {0x1001, "VIC-20 BASIC"},
    {0x0401, "VIC-20 BASIC"},
    {0x1201, "VIC-20 BASIC"},
    {0x1C01, "C128 BASIC, listed with the C64's keywords;"},
}};

// SpeedScript saves its text area from its first byte, wherever the build
// put it.
constexpr std::array<Start, 6> speedscript_starts{{
    {0x2500, "SpeedScript 3.x"},
    {0x2800, "SpeedScript 2.0"},
    {0x1C00, "SpeedScript 1.0"},
    {0x1D00, "SpeedScript 1.1"},
    {0x2600, "SpeedScript (patched)"},
    {0x2900, "SpeedScript (patched)"},
}};

template <std::size_t N>
const Start* find_start(const std::array<Start, N>& starts, unsigned address) {
    auto found = std::find_if(starts.begin(), starts.end(), [address](const Start& start) { return start.address == address; });
    return found != starts.end() ? &*found : nullptr;
}

std::string hex4(unsigned address) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", address & 0xFFFFu);
    return text;
}

unsigned load_address(const Bytes& bytes) { return bytes[0] | (bytes[1] << 8); }

// Follows the line links from the first line. Each line is its link, its
// number, its text and a closing 0x00; its link, an address counted from
// the load address, must point past that 0x00 and inside the file, where
// the next line or the end marker (a link of 00 00) begins. Every step
// moves forward, so the walk ends. Gives the offset just past the end
// marker, or 0 when the links do not reach one.
std::size_t linked_end(const Bytes& bytes) {
    const std::size_t size = bytes.size();
    if (size < 4) return 0;
    const unsigned load = load_address(bytes);
    std::size_t line = 2;
    while (line + 2 <= size) {
        const unsigned link = bytes[line] | (bytes[line + 1] << 8);
        if (link == 0) return line + 2;
        if (line + 4 >= size || link < load) return 0;
        const auto text_end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(line + 4), bytes.end(), 0);
        if (text_end == bytes.end()) return 0;
        const std::size_t closing = static_cast<std::size_t>(text_end - bytes.begin());
        const std::size_t next = link - load + 2;
        if (next <= closing) return 0;
        line = next;
    }
    return 0;
}

// Screen-code text: not empty, every byte one that SpeedScript's text
// holds (0x00-0x3F, the capitals 0x41-0x5A, or bit 7 set: the format
// commands), and at least a third of them the lower-case letters 0x01-0x1A.
bool is_screen_code_text(const std::uint8_t* body, std::size_t size) {
    std::size_t lower_case = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = body[i];
        if (byte == 0x40 || (byte >= 0x5B && byte <= 0x7F)) return false;
        if (byte >= 0x01 && byte <= 0x1A) ++lower_case;
    }
    return lower_case > 0 && lower_case * 3 >= size;
}

ModeChoice whole(Mode mode, std::string why, std::size_t start, std::size_t size) {
    ModeChoice choice;
    choice.mode = mode;
    choice.why = std::move(why);
    choice.start = start;
    choice.length = size - start;
    return choice;
}

ModeChoice not_converted(std::string why) {
    ModeChoice choice;
    choice.why = std::move(why);
    return choice;
}

const char* machine_code = "machine code or data";

ModeChoice choose_prg(const Bytes& bytes) {
    if (bytes.size() < 2) return not_converted(machine_code);
    const unsigned load = load_address(bytes);
    const std::size_t end = linked_end(bytes);
    if (const Start* basic = find_start(basic_starts, load)) {
        if (end == 0) {
            return not_converted(std::string(machine_code) + ": load address " + hex4(load) +
                                 ", but its lines do not link to an end marker");
        }
        ModeChoice choice =
            whole(Mode::basic,
                  std::string(basic->what) + " load address " + hex4(load) + ", lines linked to the end marker",
                  0, end);
        choice.after_end = bytes.size() - end;
        if (choice.after_end > 0) {
            choice.why += "; " + std::to_string(choice.after_end) +
                          (choice.after_end == 1 ? " byte" : " bytes") + " after the end marker, not listed";
        }
        return choice;
    }
    if (const Start* speedscript = find_start(speedscript_starts, load)) {
        if (!is_screen_code_text(bytes.data() + 2, bytes.size() - 2)) {
            return not_converted(std::string(machine_code) + ": load address " + hex4(load) +
                                 ", but not screen-code text");
        }
        return whole(Mode::speedscript,
                     std::string(speedscript->what) + " text area " + hex4(load) + ", screen-code text", 2,
                     bytes.size());
    }
    if (end > 4) {  // at least one line before the end marker
        return not_converted(std::string(machine_code) + ": lines linked as BASIC's, but load address " +
                             hex4(load) + " is no BASIC start");
    }
    return not_converted(machine_code);
}

// What auto makes of the entry. The second half of `convertible` says
// whether a forced mode may convert it.
ModeChoice choose_auto(const image::Entry& entry, bool& convertible) {
    convertible = false;
    if (entry.type == image::FileType::cbm) return not_converted("partition, not entered");
    if (entry.bytes.empty()) return not_converted("zero length");
    switch (entry.type) {
        case image::FileType::del: return not_converted("DEL file");
        case image::FileType::rel: return not_converted("REL file");
        case image::FileType::seq: convertible = true; return whole(Mode::plain, "SEQ file", 0, entry.bytes.size());
        case image::FileType::usr: convertible = true; return whole(Mode::plain, "USR file", 0, entry.bytes.size());
        case image::FileType::prg: convertible = true; return choose_prg(entry.bytes);
        case image::FileType::cbm: break;
    }
    return not_converted("partition, not entered");
}

ModeChoice choose_forced(const image::Entry& entry, Mode forced, const ModeChoice& automatic) {
    std::string why = std::string("forced by --mode; auto: ") + automatic.why;
    const std::size_t size = entry.bytes.size();
    if (forced == Mode::speedscript && entry.type == image::FileType::prg) {
        // The text starts after the load address, as for a document auto takes.
        if (size <= 2) return not_converted("nothing after the load address");
        return whole(forced, std::move(why), 2, size);
    }
    return whole(forced, std::move(why), 0, size);
}

}  // namespace

ModeChoice choose_mode(const image::Entry& entry, std::optional<Mode> forced) {
    bool convertible = false;
    ModeChoice choice = choose_auto(entry, convertible);
    if (forced && *forced != Mode::none && convertible) choice = choose_forced(entry, *forced, choice);
    if (choice.mode != Mode::none && choice.length > kelvano_longest_file) {
        choice.why += "; longer than kelvano's 65534 bytes, converted whole";
    }
    return choice;
}

ConversionMode engine_mode(Mode mode) {
    switch (mode) {
        case Mode::basic: return ConversionMode::Basic;
        case Mode::speedscript: return ConversionMode::SpeedScript;
        case Mode::plain:
        case Mode::none: break;
    }
    return ConversionMode::Plain;
}

const char* mode_name(Mode mode) {
    switch (mode) {
        case Mode::plain: return "plain";
        case Mode::basic: return "basic";
        case Mode::speedscript: return "speedscript";
        case Mode::none: break;
    }
    return "none";
}

bool parse_mode(std::string_view text, std::optional<Mode>& forced) {
    if (text == "auto") {
        forced = std::nullopt;
        return true;
    }
    constexpr std::array<Mode, 3> modes = {Mode::plain, Mode::basic, Mode::speedscript};
    const auto* found = std::find_if(modes.begin(), modes.end(), [text](Mode mode) { return text == mode_name(mode); });
    if (found == modes.end()) return false;
    forced = *found;
    return true;
}

}  // namespace kelvano::disk
