// Stand-in until the modes and names land. Removed then.
#include "disk/contents_table.h"
#include "disk/file_names.h"
#include "disk/mode_choice.h"
namespace kelvano {
namespace disk {
// A forced mode wins over both type and content. Otherwise any type but prg is plain, and a prg
// that fails the byte test keeps the default, none.
ModeChoice choose_mode(const image::Entry& entry, std::optional<Mode> forced) {
    ModeChoice choice;
    choice.length = entry.bytes.size();
    if (forced) {
        choice.mode = *forced;
    } else if (entry.type != image::FileType::prg) {
        choice.mode = Mode::plain;
    } else if (entry.bytes.size() > 2 && entry.bytes[0] == 1 && entry.bytes[1] == 8) {
        // The size is tested first, so neither byte is read past the end; a prg of just 1, 8 stays
        // none.
        choice.mode = Mode::basic;
    }
    // Only a forced mode can be speedscript here: 10 bytes give start 2, length 8.
    if (choice.mode == Mode::speedscript) choice.start = 2, choice.length -= 2;
    choice.why = "stand-in";
    return choice;
}
ConversionMode engine_mode(Mode mode) {
    // Mode::none also converts as Plain.
    return mode == Mode::basic ? ConversionMode::Basic : mode == Mode::speedscript ? ConversionMode::SpeedScript : ConversionMode::Plain;
}
// Bytes go over unchanged, zeros included.
std::string shown_name(const std::vector<std::uint8_t>& name) { return std::string(name.begin(), name.end()); }
std::string take_stem(NameSet& names, const std::vector<std::uint8_t>& name) {
    // An empty name becomes "_", so no stem is empty.
    std::string stem = name.empty() ? "_" : shown_name(name);
    names.taken.push_back(stem);
    return stem;
}
const char* raw_extension(image::FileType type) {
    static const char* const names[] = {"del", "seq", "prg", "usr", "rel", "cbm"};
    // The type's value is the index, so the table must keep FileType's order.
    return names[static_cast<int>(type)];
}
std::string contents_header() { return "entry\tname\toutput\n"; }
std::string contents_row(const image::Entry& entry, const ModeChoice& choice, std::string_view output_file) {
    return std::to_string(entry.number) + "\t" + shown_name(entry.name) + "\t" + choice.why + "\t" + std::string(output_file) + "\n";
}
std::string listing_line(const image::Entry& entry, const ModeChoice& choice, std::string_view output_file) {
    return std::to_string(entry.number) + " \"" + shown_name(entry.name) + "\" " + choice.why + " " + std::string(output_file) + "\n";
}
}  // namespace disk
}  // namespace kelvano
