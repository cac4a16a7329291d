// contents.tsv's header and rows, and the screen line of each entry.
#include <gtest/gtest.h>

#include "disk/contents_table.h"
#include "names_support.h"

namespace kelvano::disk::test {
namespace {

// Empty fields are kept, so the result has one field more than there are separators: "a\t" gives
// "a" and "", and an empty text gives one empty field. The tests count columns on this.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
        fields.push_back(text.substr(start, end - start));
    }
    // The rest after the last separator is pushed even when it is empty. A row whose problems
    // column is empty ends in a tab, and would otherwise count ten fields instead of eleven.
    fields.push_back(text.substr(start));
    return fields;
}

// A 16-byte PRG: load address 01 08, a line linked to 0x080C, line number 10, seven bytes of line
// text with their zero, the end marker 00 00, and one byte 60 behind it. That last byte is the "1
// byte after the end marker" of the expected row. The name holds a slash, which the name column
// shows as it is, while the output file's name has "_" there.
image::Entry basic_entry() {
    image::Entry entry = entry_of(image::FileType::prg, hex("01 08 0C 08 0A 00 99 20 22 48 49 22 00 00 00 60"));
    entry.number = 7;
    entry.name = hex("C8 45 4C 4C 4F 2F 31");
    entry.blocks = 1;
    return entry;
}

TEST(ContentsTable, Header) {
    EXPECT_EQ(contents_header(),
              "entry\tname\tname bytes\ttype\tblocks\tbytes\tload address\tmode\twhy\toutput file\tproblems\n");
}

// The only test that checks all the columns of one row together; the cases of Columns look at one
// each.
TEST(ContentsTable, EachColumnOfARow) {
    const image::Entry entry = basic_entry();
    const ModeChoice choice = choose_mode(entry, std::nullopt);
    const std::string row = contents_row(entry, choice, "Hello_1.txt", "");
    // Asserted, not merely expected, because the next line drops the last character unseen. Were
    // it not the line end, a character of the problems column would be lost.
    ASSERT_EQ(row.back(), '\n');
    const std::vector<std::string> fields = split(row.substr(0, row.size() - 1), '\t');
    // The 16 bytes include the two of the load address, which the next column gives high byte
    // first: 01 08 becomes 0801.
    const std::vector<std::string> expected = {
        "7",
        "Hello/1",
        "C8 45 4C 4C 4F 2F 31",
        "prg",
        "1",
        "16",
        "0801",
        "basic",
        "BASIC load address 0801, lines linked to the end marker; 1 byte after the end marker, not listed",
        "Hello_1.txt",
        "",
    };
    EXPECT_EQ(fields, expected);
}

// One changed entry and the one column it should show in. `column` indexes the split row, so 3 is
// the type, 6 the load address and 10 the problems.
struct RowCase {
    const char* what;
    image::Entry entry;
    std::string text_file;
    std::string raw_file;
    std::size_t column;  // 0-based
    std::string field;
};

// Takes the entry by value, so each case starts from an untouched base and no change leaks into
// the next. The change is a plain function pointer, so the lambdas passed in cannot capture
// anything.
image::Entry changed(image::Entry entry, void (*change)(image::Entry&)) {
    change(entry);
    return entry;
}

// The problems column escapes what would break the line or could be mistaken for an escape: a tab
// becomes \t, line ends \n and \r, a backslash is doubled, and other control bytes become \x and
// two capital hex digits. In the name column a control byte becomes "?" instead, as the bytes
// themselves stand in the column beside it.
std::vector<RowCase> row_cases() {
    const image::Entry base = basic_entry();
    return {
        {"unclosed", changed(base, [](image::Entry& e) { e.closed = false; }), "", "", 3, "*prg"},
        {"locked", changed(base, [](image::Entry& e) { e.locked = true; }), "", "", 3, "prg<"},
        {"unclosed and locked", changed(base, [](image::Entry& e) { e.closed = false, e.locked = true; }), "", "", 3,
         "*prg<"},
        {"a SEQ has no load address", changed(base, [](image::Entry& e) { e.type = image::FileType::seq; }), "", "",
         6, ""},
        {"SEQ type", changed(base, [](image::Entry& e) { e.type = image::FileType::seq; }), "", "", 3, "seq"},
        {"a PRG of one byte has no load address", changed(base, [](image::Entry& e) { e.bytes = {0x01}; }), "", "",
         6, ""},
        {"load address high byte second", changed(base, [](image::Entry& e) { e.bytes = {0x34, 0x12, 0}; }), "",
         "", 6, "1234"},
        {"blocks as the directory gives them", changed(base, [](image::Entry& e) { e.blocks = 664; }), "", "", 4,
         "664"},
        {"empty name", changed(base, [](image::Entry& e) { e.name.clear(); }), "", "", 2, ""},
        {"text and raw file", base, "a.txt", "a.prg", 9, "a.txt | a.prg"},
        {"raw file alone", base, "", "a.prg", 9, "a.prg"},
        {"no file", base, "", "", 9, ""},
        {"partial", changed(base, [](image::Entry& e) { e.partial = true; }), "", "", 10, "partial"},
        {"problems and notes",
         changed(base,
                 [](image::Entry& e) {
                     // All three sources are filled at once to fix their order in the column:
                     // "partial" first, then the problems, then the notes, each note behind "note:
                     // ", all joined by "; ".
                     e.partial = true;
                     e.problems = {"sector 17/3 reached twice", "link to track 40"};
                     e.notes = {"extent from the next file's offset"};
                 }),
         "", "", 10,
         "partial; sector 17/3 reached twice; link to track 40; note: extent from the next file's offset"},
        {"a note alone", changed(base, [](image::Entry& e) { e.notes = {"end address wrong"}; }), "", "", 10,
         "note: end address wrong"},
        {"a tab in a problem", changed(base, [](image::Entry& e) { e.problems = {"a\tb"}; }), "", "", 10, "a\\tb"},
        {"line ends in a problem", changed(base, [](image::Entry& e) { e.problems = {"a\nb\rc"}; }), "", "", 10,
         "a\\nb\\rc"},
        {"a backslash in a note", changed(base, [](image::Entry& e) { e.notes = {"a\\b"}; }), "", "", 10,
         "note: a\\\\b"},
        {"other control bytes", changed(base, [](image::Entry& e) { e.problems = {std::string("a\x01\x1b\x7f", 4)}; }),
         "", "", 10, "a\\x01\\x1B\\x7F"},
        {"a tab in a file name", base, "a\tb.txt", "", 9, "a\\tb.txt"},
        {"a control byte in the name is shown as ?",
         changed(base, [](image::Entry& e) { e.name = {0x41, 0x09, 0x0A, 0x0D, 0x42}; }), "", "", 1, "a???b"},
    };
}

TEST(ContentsTable, Columns) {
    for (const RowCase& c : row_cases()) {
        SCOPED_TRACE(c.what);
        // The mode is chosen anew from the changed entry, since a case may alter the type or bytes
        // that the choice is made from.
        const std::string row = contents_row(c.entry, choose_mode(c.entry, std::nullopt), c.text_file, c.raw_file);
        ASSERT_EQ(row.back(), '\n');
        const std::vector<std::string> fields = split(row.substr(0, row.size() - 1), '\t');
        // Must hold before `fields` is indexed by the case's column. A raw tab let through would
        // also move the later columns and make the comparison below misleading.
        ASSERT_EQ(fields.size(), 11u) << row;
        EXPECT_EQ(fields[c.column], c.field);
    }
}

// Whatever the bytes of the entry's texts, a row is one line of eleven
// fields.
TEST(ContentsTable, EveryByteStaysInItsField) {
    // Holds the values 1 to 255, leaving out zero; the entry's name below gets all 256.
    std::string all;
    for (int byte = 1; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
    image::Entry entry = basic_entry();
    entry.name.clear();
    for (int byte = 0; byte < 256; ++byte) entry.name.push_back(static_cast<std::uint8_t>(byte));
    entry.problems = {all, all};
    entry.notes = {all};
    // The mode is chosen first and its reason overwritten afterwards, so the why column carries
    // every byte value too, whichever mode was chosen.
    ModeChoice choice = choose_mode(entry, std::nullopt);
    choice.why = all;
    const std::string row = contents_row(entry, choice, all, all);
    // The first line end found is also the last character, so there is exactly one in the row.
    EXPECT_EQ(row.find('\n'), row.size() - 1);
    EXPECT_EQ(row.find('\r'), std::string::npos);
    // Eleven fields mean exactly ten tabs, the separators; a tab from any of the texts would add a
    // field.
    EXPECT_EQ(split(row.substr(0, row.size() - 1), '\t').size(), 11u);
    const std::string line = listing_line(entry, choice, all, all);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The screen line is laid out with spaces, so here no tab at all may appear.
    EXPECT_EQ(line.find('\t'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
}

// `forced` goes to choose_mode() as it is: nullopt leaves the choice to the entry's bytes, a mode
// overrides it.
struct LineCase {
    const char* what;
    image::Entry entry;
    std::optional<Mode> forced;
    std::string text_file;
    std::string raw_file;
    std::string line;
};

// The expected lines fix the layout. The "*" and "<" take the blanks on either side of the type,
// so the columns stay in place. The mode is padded to eleven characters, the length of
// "speedscript", while a longer reason such as "machine code or data" is not cut but pushes the
// file name to the right.
std::vector<LineCase> line_cases() {
    const image::Entry base = basic_entry();
    image::Entry code = entry_of(image::FileType::prg, hex("00 C0 A9 00 60"));
    code.number = 12;
    code.name = hex("C7 41 4D 45");
    code.blocks = 40;
    image::Entry art = entry_of(image::FileType::del, {});
    art.number = 3;
    // Sixteen graphics codes fill the name column completely, each shown as "?".
    art.name = hex("60 60 60 60 60 60 60 60 60 60 60 60 60 60 60 60");
    art.blocks = 0;
    // 762000 bytes, which at 254 a block make the 3000 blocks of the expected line; `blocks` is
    // not set here as it is for the other entries. With the number 296 this tests the widest
    // figures.
    image::Entry big = entry_of(image::FileType::seq, Bytes(3000 * 254, 0x41));
    big.number = 296;
    big.name = hex("C2 49 47");
    return {
        {"converted", base, std::nullopt, "Hello_1.txt", "",
         "  7  \"Hello/1\"           prg      1  basic        Hello_1.txt\n"},
        {"converted, with the raw file", base, std::nullopt, "Hello_1.txt", "Hello_1.prg",
         "  7  \"Hello/1\"           prg      1  basic        Hello_1.txt | Hello_1.prg\n"},
        {"unclosed and locked", changed(base, [](image::Entry& e) { e.closed = false, e.locked = true; }),
         std::nullopt, "x.txt", "", "  7  \"Hello/1\"          *prg<     1  basic        x.txt\n"},
        {"not converted: why, not the mode", code, std::nullopt, "", "",
         " 12  \"Game\"              prg     40  machine code or data\n"},
        {"not converted, raw file", code, std::nullopt, "", "Game.prg",
         " 12  \"Game\"              prg     40  machine code or data  Game.prg\n"},
        {"forced", code, Mode::speedscript, "Game.txt", "",
         " 12  \"Game\"              prg     40  speedscript  Game.txt\n"},
        {"directory art", art, std::nullopt, "", "",
         "  3  \"????????????????\"  del      0  zero length\n"},
        {"wide numbers", big, std::nullopt, "Big.txt", "",
         "296  \"Big\"               seq   3000  plain        Big.txt\n"},
    };
}

// Compares whole lines, blanks included, so a shift of one column fails here.
TEST(ContentsTable, ScreenLine) {
    for (const LineCase& c : line_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listing_line(c.entry, choose_mode(c.entry, c.forced), c.text_file, c.raw_file), c.line);
    }
}

}  // namespace
}  // namespace kelvano::disk::test
