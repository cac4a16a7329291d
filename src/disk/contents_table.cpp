/*
 * Turns one directory entry and its mode choice into text: a tab-separated row for the table, or a
 * padded line for the screen. Both paths build their pieces with the same small helpers and pass
 * free text through the escaping step last, so separators added afterwards stay the only raw tabs
 * and line ends. Nothing is kept between calls, and the order of the row's fields must match the
 * header's columns.
 */
#include "contents_table.h"

#include <cstdio>

#include "file_names.h"

namespace kelvano::disk {

namespace {

// One field of a row: a tab or a line end would split it.
std::string field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            default:
                // The unsigned copy matters here: where char is signed, bytes from 0x80 up would
                // be negative and pass the test for control codes. As it is they go out unchanged,
                // while 0x1F becomes \x1F.
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                    out += escaped;
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char pair[4];
    for (std::uint8_t byte : bytes) {
        if (!text.empty()) text.push_back(' ');
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

std::string load_address_text(const image::Entry& entry) {
    // Only a PRG starts with a load address, and one shorter than two bytes has none to show.
    if (entry.type != image::FileType::prg || entry.bytes.size() < 2) return "";
    char text[8];
    // The low byte comes first in the file, so 01 08 gives "0801".
    std::snprintf(text, sizeof text, "%02X%02X", entry.bytes[1], entry.bytes[0]);
    return text;
}

std::string files_text(std::string_view text_file, std::string_view raw_file) {
    std::string files(text_file);
    if (!files.empty() && !raw_file.empty()) files += " | ";
    files += raw_file;
    return files;
}

std::string problems_text(const image::Entry& entry) {
    std::string text;
    auto add = [&text](std::string_view item) {
        if (!text.empty()) text += "; ";
        text += item;
    };
    if (entry.partial) add("partial");
    for (const std::string& problem : entry.problems) add(problem);
    for (const std::string& note : entry.notes) add("note: " + note);
    return text;
}

// For the screen, what the why says first: "machine code or data".
std::string_view why_head(std::string_view why) { return why.substr(0, why.find_first_of(":;")); }

}  // namespace

std::string type_text(const image::Entry& entry) {
    std::string text = entry.closed ? "" : "*";
    text += raw_extension(entry.type);
    if (entry.locked) text += "<";
    return text;
}

std::string contents_header() {
    return "entry\tname\tname bytes\ttype\tblocks\tbytes\tload address\tmode\twhy\toutput file\tproblems\n";
}

std::string contents_row(const image::Entry& entry, const ModeChoice& choice, std::string_view text_file,
                         std::string_view raw_file) {
    const std::string fields[] = {
        std::to_string(entry.number),
        shown_name(entry.name),
        hex_bytes(entry.name),
        type_text(entry),
        std::to_string(entry.blocks),
        std::to_string(entry.bytes.size()),
        load_address_text(entry),
        mode_name(choice.mode),
        choice.why,
        files_text(text_file, raw_file),
        problems_text(entry),
    };
    std::string row;
    for (const std::string& text : fields) {
        // The entry number is never empty, so from the second field on a tab is written even
        // before an empty field, which keeps the columns in place.
        if (!row.empty()) row.push_back('\t');
        row += field(text);
    }
    row.push_back('\n');
    return row;
}

std::string listing_line(const image::Entry& entry, const ModeChoice& choice, std::string_view text_file,
                         std::string_view raw_file) {
    std::string quoted(1, '"');
    quoted += shown_name(entry.name);
    quoted += '"';
    // Unlike type_text, absent marks become blanks, so the type is always five characters wide.
    std::string type(1, entry.closed ? ' ' : '*');
    type += raw_extension(entry.type);
    type += entry.locked ? '<' : ' ';
    const std::string mode(choice.mode == Mode::none ? why_head(choice.why) : mode_name(choice.mode));
    const std::string files = files_text(text_file, raw_file);
    char head[96];
    // The 18 columns hold a 16-character name and its two quotes; a longer name pushes the rest
    // right.
    std::snprintf(head, sizeof head, "%3zu  %-18s %s %5lu  ", entry.number, quoted.c_str(), type.c_str(),
                  static_cast<unsigned long>(entry.blocks));
    std::string line = head;
    line += field(mode);
    if (!files.empty()) {
        // Pads to the length of "speedscript": "plain" gets six blanks. The test keeps the
        // unsigned subtraction from wrapping for longer reasons such as "machine code or data".
        line.append(mode.size() < 11 ? 11 - mode.size() : 0, ' ');
        line += "  ";
        line += field(files);
    }
    line.push_back('\n');
    return line;
}

}  // namespace kelvano::disk
