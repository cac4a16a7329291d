// The mode each entry gets: its type, its load address, its line links or
// its screen codes, and what a forced mode changes.
#include <gtest/gtest.h>

#include <random>

#include "disk/mode_choice.h"
#include "names_support.h"

namespace kelvano::disk::test {
namespace {

using image::FileType;

constexpr auto prg = FileType::prg;
constexpr auto seq = FileType::seq;
constexpr auto usr = FileType::usr;
constexpr auto rel = FileType::rel;
constexpr auto del = FileType::del;
constexpr auto cbm = FileType::cbm;
constexpr auto none = Mode::none;
constexpr auto plain = Mode::plain;
constexpr auto basic = Mode::basic;
constexpr auto speedscript = Mode::speedscript;
// An empty optional means nothing is forced. The last row of the table shows that forcing `none`
// gives the same result.
const std::optional<Mode> automatic;

// Line 10 PRINT "HI" and the end marker, at load address LL HH, its link
// pointing to the byte after the line's closing 0x00.
#define ONE_LINE(ll, hh) ll " " hh " 0C " hh " 0A 00 99 20 22 48 49 22 00 00 00"

// One row is a file as `choose_mode` sees it (type, bytes, forced mode) and the whole choice
// expected back. `bytes` is hex text; for a PRG its first two bytes are the load address, low byte
// first, so "01 08" is 0801.
struct Case {
    const char* what;
    FileType type;
    const char* bytes;
    std::optional<Mode> forced;
    Mode mode;
    // Start and length count from the entry's first byte, load address included. A BASIC slice
    // keeps the load address and starts at 0; a SpeedScript slice from a PRG starts at 2, so 8
    // bytes give start 2 and length 6. A file that is not converted has 0 for both.
    std::size_t start;
    std::size_t length;
    // Nonzero just where automatic BASIC leaves bytes out: the 15-byte program followed by A9 00
    // 60 gives length 15 and 3 here. Forcing basic on the same 18 bytes gives length 18 and 0, as
    // nothing is left out.
    std::size_t after_end;
    // A plain pointer, so the text it points to must outlive the table: a literal, or the constant
    // string below.
    const char* why;
};

// Must stay above `cases`. Objects at namespace scope are initialised in the order they are
// defined within a file, and the table takes this string's c_str() while it is being built.
const std::string no_links = "machine code or data: load address 0801, but its lines do not link to an end marker";

// A link is an address, and its offset in the file is link - load + 2. In the C64 row 080C - 0801
// + 2 = 13, where the end marker's two zeros stand, so the slice is 15 bytes. Link 080B would give
// 12, the line's closing zero, and 080A gives 11, inside the line; both are refused. A link may
// still jump ahead: with the line closed at offset 7, 080A reaches the marker at 11 over three
// stray bytes. For screen codes the edge is one third: 01 20 20 passes with one letter in three,
// 01 20 20 20 fails with one in four.
const Case cases[] = {
    // BASIC: the load address of each machine, and the links.
    {"C64 BASIC", prg, ONE_LINE("01", "08"), automatic, basic, 0, 15, 0,
     "BASIC load address 0801, lines linked to the end marker"},
    {"VIC-20 BASIC at 1001", prg, ONE_LINE("01", "10"), automatic, basic, 0, 15, 0,
     "VIC-20 BASIC load address 1001, lines linked to the end marker"},
    {"VIC-20 BASIC at 0401", prg, ONE_LINE("01", "04"), automatic, basic, 0, 15, 0,
     "VIC-20 BASIC load address 0401, lines linked to the end marker"},
    {"VIC-20 BASIC at 1201", prg, ONE_LINE("01", "12"), automatic, basic, 0, 15, 0,
     "VIC-20 BASIC load address 1201, lines linked to the end marker"},
    {"C128 BASIC", prg, ONE_LINE("01", "1C"), automatic, basic, 0, 15, 0,
     "C128 BASIC, listed with the C64's keywords; load address 1C01, lines linked to the end marker"},
    {"no lines, only the end marker", prg, "01 08 00 00", automatic, basic, 0, 4, 0,
     "BASIC load address 0801, lines linked to the end marker"},
    {"two lines", prg, "01 08 0B 08 0A 00 99 20 22 41 22 00 14 08 14 00 89 20 31 30 00 00 00", automatic, basic, 0,
     23, 0, "BASIC load address 0801, lines linked to the end marker"},
    {"machine code after the end marker", prg, ONE_LINE("01", "08") " A9 00 60", automatic, basic, 0, 15, 3,
     "BASIC load address 0801, lines linked to the end marker; 3 bytes after the end marker, not listed"},
    {"a link skipping bytes after its line", prg, "01 08 0A 08 0A 00 99 00 41 42 43 00 00", automatic, basic, 0, 13,
     0, "BASIC load address 0801, lines linked to the end marker"},
    {"a link into the middle of its line", prg, "01 08 0A 08 0A 00 99 20 22 48 49 22 00 00 00", automatic, none, 0,
     0, 0, no_links.c_str()},
    {"a link to its line's closing 0x00", prg, "01 08 0B 08 0A 00 99 20 22 48 49 22 00 00 00", automatic, none, 0, 0,
     0, no_links.c_str()},
    {"a link below the load address", prg, "01 08 00 07 0A 00 99 00 00 00", automatic, none, 0, 0, 0,
     no_links.c_str()},
    {"a link past the end of the file", prg, "01 08 FF 08 0A 00 99 00 00 00", automatic, none, 0, 0, 0,
     no_links.c_str()},
    {"end marker missing", prg, "01 08 0C 08 0A 00 99 20 22 48 49 22 00", automatic, none, 0, 0, 0,
     no_links.c_str()},
    {"end marker cut short", prg, "01 08 0C 08 0A 00 99 20 22 48 49 22 00 00", automatic, none, 0, 0, 0,
     no_links.c_str()},
    {"a line without its closing 0x00", prg, "01 08 0C 08 0A 00 99 20 22 48", automatic, none, 0, 0, 0,
     no_links.c_str()},
    {"a header cut short", prg, "01 08 0C 08 0A", automatic, none, 0, 0, 0, no_links.c_str()},
    {"linked lines at no BASIC start", prg, ONE_LINE("01", "40"), automatic, none, 0, 0, 0,
     "machine code or data: lines linked as BASIC's, but load address 4001 is no BASIC start"},
    {"machine code", prg, "00 C0 A9 00 8D 20 D0 60", automatic, none, 0, 0, 0, "machine code or data"},
    {"data that starts like an empty program", prg, "00 00 00 00 8E 00 D6", automatic, none, 0, 0, 0,
     "machine code or data"},
    {"one byte, no load address", prg, "01", automatic, none, 0, 0, 0, "machine code or data"},
    // SpeedScript: each text area's start, and the screen-code rule.
    {"SpeedScript 3.x", prg, "00 25 08 05 0C 0C 0F 1F", automatic, speedscript, 2, 6, 0,
     "SpeedScript 3.x text area 2500, screen-code text"},
    {"SpeedScript 2.0", prg, "00 28 08 05 0C 0C 0F 1F", automatic, speedscript, 2, 6, 0,
     "SpeedScript 2.0 text area 2800, screen-code text"},
    {"SpeedScript 1.0", prg, "00 1C 08 05 0C 0C 0F 1F", automatic, speedscript, 2, 6, 0,
     "SpeedScript 1.0 text area 1C00, screen-code text"},
    {"SpeedScript 1.1", prg, "00 1D 08 05 0C 0C 0F 1F", automatic, speedscript, 2, 6, 0,
     "SpeedScript 1.1 text area 1D00, screen-code text"},
    {"SpeedScript patched at 2600", prg, "00 26 08 05 0C 0C 0F 1F", automatic, speedscript, 2, 6, 0,
     "SpeedScript (patched) text area 2600, screen-code text"},
    {"SpeedScript patched at 2900", prg, "00 29 08 05 0C 0C 0F 1F", automatic, speedscript, 2, 6, 0,
     "SpeedScript (patched) text area 2900, screen-code text"},
    {"format command, capital, digits, no last return", prg,
     "00 25 8C 35 1F 48 05 0C 0C 0F 2C 20 17 0F 12 0C 04 21 1F C8 09", automatic, speedscript, 2, 19, 0,
     "SpeedScript 3.x text area 2500, screen-code text"},
    {"a third lower case", prg, "00 25 01 20 20", automatic, speedscript, 2, 3, 0,
     "SpeedScript 3.x text area 2500, screen-code text"},
    {"under a third lower case", prg, "00 25 01 20 20 20", automatic, none, 0, 0, 0,
     "machine code or data: load address 2500, but not screen-code text"},
    {"screen code 0x40", prg, "00 25 08 40 05 0C 0C 0F", automatic, none, 0, 0, 0,
     "machine code or data: load address 2500, but not screen-code text"},
    {"a graphics screen code 0x5B", prg, "00 25 08 5B 05 0C 0C 0F", automatic, none, 0, 0, 0,
     "machine code or data: load address 2500, but not screen-code text"},
    {"a graphics screen code 0x7F", prg, "00 25 08 7F 05 0C 0C 0F", automatic, none, 0, 0, 0,
     "machine code or data: load address 2500, but not screen-code text"},
    {"machine code at a text area's start", prg, "00 25 A9 00 8D 20 D0 60", automatic, none, 0, 0, 0,
     "machine code or data: load address 2500, but not screen-code text"},
    {"PETSCII text at a text area's start", prg, "00 25 48 45 4C 4C 4F 0D 57 4F 52 4C 44 0D", automatic, none, 0,
     0, 0, "machine code or data: load address 2500, but not screen-code text"},
    {"nothing after a text area's start", prg, "00 25", automatic, none, 0, 0, 0,
     "machine code or data: load address 2500, but not screen-code text"},
    // The other types.
    {"SEQ", seq, "C8 45 4C 4C 4F 0D", automatic, plain, 0, 6, 0, "SEQ file"},
    {"SEQ that looks like BASIC", seq, ONE_LINE("01", "08"), automatic, plain, 0, 15, 0, "SEQ file"},
    {"USR", usr, "00 25 08 05", automatic, plain, 0, 4, 0, "USR file"},
    {"REL", rel, "01 02 03", automatic, none, 0, 0, 0, "REL file"},
    {"DEL", del, "01 02 03", automatic, none, 0, 0, 0, "DEL file"},
    {"partition", cbm, "", automatic, none, 0, 0, 0, "partition, not entered"},
    {"zero-length PRG", prg, "", automatic, none, 0, 0, 0, "zero length"},
    {"zero-length SEQ", seq, "", automatic, none, 0, 0, 0, "zero length"},
    // Forced modes.
    {"plain forced on machine code", prg, "00 C0 A9 00 60", plain, plain, 0, 5, 0,
     "forced by --mode; auto: machine code or data"},
    {"basic forced: the whole file, as kelvano takes it", prg, ONE_LINE("01", "08") " A9 00 60", basic, basic, 0,
     18, 0,
     "forced by --mode; auto: BASIC load address 0801, lines linked to the end marker; 3 bytes after the end "
     "marker, not listed"},
    {"basic forced at no BASIC start", prg, "01 40 A9 00 60", basic, basic, 0, 5, 0,
     "forced by --mode; auto: machine code or data"},
    {"speedscript forced on a PRG: the load address dropped", prg, "00 C0 A9 00 60", speedscript, speedscript, 2,
     3, 0, "forced by --mode; auto: machine code or data"},
    {"speedscript forced on a SEQ: the whole file", seq, "08 05 0C", speedscript, speedscript, 0, 3, 0,
     "forced by --mode; auto: SEQ file"},
    {"speedscript forced on a PRG of its load address", prg, "00 25", speedscript, none, 0, 0, 0,
     "nothing after the load address"},
    {"plain forced on a BASIC program", prg, ONE_LINE("01", "08"), plain, plain, 0, 15, 0,
     "forced by --mode; auto: BASIC load address 0801, lines linked to the end marker"},
    {"basic forced on a USR", usr, "01 08", basic, basic, 0, 2, 0, "forced by --mode; auto: USR file"},
    {"forced: REL not converted", rel, "01 02 03", plain, none, 0, 0, 0, "REL file"},
    {"forced: DEL not converted", del, "01 02 03", basic, none, 0, 0, 0, "DEL file"},
    {"forced: zero length not converted", seq, "", plain, none, 0, 0, 0, "zero length"},
    {"forced: partition not entered", cbm, "", speedscript, none, 0, 0, 0, "partition, not entered"},
    {"forcing none is auto", prg, ONE_LINE("01", "08"), none, basic, 0, 15, 0,
     "BASIC load address 0801, lines linked to the end marker"},
};

TEST(ModeChoice, ByTypeLoadAddressAndContent) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty `bytes` text becomes an entry with no bytes at all, which is how the partition
        // and zero-length rows are made.
        const ModeChoice choice = choose_mode(entry_of(c.type, hex(c.bytes)), c.forced);
        // Comparing names makes a failure print words instead of enum numbers. One side is wrapped
        // in std::string because two C strings would be compared by address.
        EXPECT_EQ(mode_name(choice.mode), std::string(mode_name(c.mode)));
        EXPECT_EQ(choice.start, c.start);
        EXPECT_EQ(choice.length, c.length);
        EXPECT_EQ(choice.after_end, c.after_end);
        // The whole sentence is compared, so rewording any reason in `choose_mode` means changing
        // the rows here too.
        EXPECT_EQ(choice.why, c.why);
    }
}

// Only the bytes handed to the engine count against kelvano's limit.
TEST(ModeChoice, LongerThanKelvanoTakesIsSaid) {
    const char* const remark = "; longer than kelvano's 65534 bytes, converted whole";
    struct Long {
        FileType type;
        // Size of the whole entry, load address included, while the limit applies to the slice.
        // Forced speedscript drops two bytes, so 65537 leaves 65535 and is the first size to get
        // the remark; forced plain drops none, so 65535 already gets it.
        std::size_t size;
        std::optional<Mode> forced;
        std::string why;
    };
    const Long longs[] = {
        {seq, 65534, automatic, "SEQ file"},
        {seq, 65535, automatic, std::string("SEQ file") + remark},
        {seq, 300000, automatic, std::string("SEQ file") + remark},
        {usr, 70000, automatic, std::string("USR file") + remark},
        // 65536 bytes, of which the engine gets 65534 after the load address.
        {prg, 65536, speedscript, "forced by --mode; auto: machine code or data"},
        {prg, 65537, speedscript, std::string("forced by --mode; auto: machine code or data") + remark},
        {prg, 65535, plain, std::string("forced by --mode; auto: machine code or data") + remark},
    };
    for (const Long& l : longs) {
        SCOPED_TRACE(l.size);
        // The filler must not change the reason. At load address C000 the first link reads 4141,
        // which lies below the load address, so a PRG is neither at a known start nor linked as
        // BASIC and stays "machine code or data". SEQ and USR files are judged by type alone.
        Bytes bytes(l.size, 0x41);
        bytes[0] = 0x00;
        bytes[1] = 0xC0;
        const ModeChoice choice = choose_mode(entry_of(l.type, bytes), l.forced);
        EXPECT_EQ(choice.why, l.why);
        // Holds for start 0 and start 2 alike: a slice over the limit still runs to the file's
        // last byte and is not cut at 65534.
        EXPECT_EQ(choice.start + choice.length, l.size);
    }
}

// A long SpeedScript document is taken as one, and said to be long.
TEST(ModeChoice, LongSpeedScriptDocument) {
    Bytes bytes = hex("00 25");
    // Each round adds 8 bytes, 6 of them lower-case letters, well over the third that the rule
    // asks for. The loop ends at 70002 bytes, which leaves 70000 after the load address.
    while (bytes.size() < 70000) {
        for (std::uint8_t byte : hex("14 08 05 20 05 0E 04 1F")) bytes.push_back(byte);
    }
    const ModeChoice choice = choose_mode(entry_of(prg, bytes), automatic);
    EXPECT_EQ(choice.mode, speedscript);
    EXPECT_EQ(choice.why, "SpeedScript 3.x text area 2500, screen-code text; longer than kelvano's 65534 bytes, "
                          "converted whole");
}

// Whatever the bytes, the slice lies inside the file, a BASIC program's
// slice ends with its end marker, and what is not converted hands nothing.
TEST(ModeChoice, SliceAlwaysInsideTheFile) {
    // The fixed seed gives the same sequence on every run, so a failing case number can be
    // reproduced. Adding, removing or reordering a draw below changes all the cases after it.
    std::mt19937 random(26);
    // PRG stands three times to get three draws in eight, as it is the type whose load address and
    // content decide the mode.
    const FileType types[] = {prg, prg, prg, seq, usr, rel, del, cbm};
    // Three BASIC starts and two SpeedScript text areas. The high bytes 08, 10 and 1C are below
    // 40, so the random bytes can also form links that point back into the program.
    const std::uint8_t starts[][2] = {{0x01, 0x08}, {0x01, 0x10}, {0x01, 0x1C}, {0x00, 0x25}, {0x00, 0x28}};
    for (int i = 0; i < 20000; ++i) {
        Bytes bytes(random() % 64);
        // Few byte values, so that zeros, links and screen codes meet often.
        for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random() % 40);
        // The size check comes first because sizes run from 0 to 63 and a file of 0 or 1 bytes has
        // no room for a load address.
        if (bytes.size() >= 2 && random() % 2 == 0) {
            const auto* start = starts[random() % 5];
            bytes[0] = start[0];
            bytes[1] = start[1];
        }
        const FileType type = types[random() % 8];
        std::optional<Mode> forced;
        // The cast picks a mode by its number, so which modes get forced here depends on the
        // values of Mode's enumerators. Three cases in four stay automatic.
        if (random() % 4 == 0) forced = static_cast<Mode>(random() % 3);
        const ModeChoice choice = choose_mode(entry_of(type, bytes), forced);
        SCOPED_TRACE(::testing::Message() << "case " << i << ": " << choice.why);
        // Not an equality, since a file that is not converted may hold bytes while its slice is
        // empty.
        ASSERT_LE(choice.start + choice.length + choice.after_end, bytes.size());
        if (choice.mode == none) {
            ASSERT_EQ(choice.length, 0u);
        } else {
            // A converted slice is never empty. A PRG of just its load address, forced to
            // speedscript, must therefore come back as `none` and not as a slice of length 0.
            ASSERT_GT(choice.length, 0u);
        }
        // Forced basic is left out because it takes the whole file, which need not end with an end
        // marker or hold one.
        if (choice.mode == basic && !forced) {
            // The smallest program is a load address and an end marker, 01 08 00 00. This
            // assertion also has to come before the next two: it ends the test on a shorter
            // length, where length - 2 could wrap around.
            ASSERT_GE(choice.length, 4u);
            // Indexing from the start of the file works because a BASIC slice starts at 0.
            ASSERT_EQ(bytes[choice.length - 1], 0);
            ASSERT_EQ(bytes[choice.length - 2], 0);
            ASSERT_EQ(choice.length + choice.after_end, bytes.size());
        }
    }
}

TEST(ModeChoice, EngineModesAndNames) {
    EXPECT_EQ(engine_mode(plain), ConversionMode::Plain);
    EXPECT_EQ(engine_mode(basic), ConversionMode::Basic);
    EXPECT_EQ(engine_mode(speedscript), ConversionMode::SpeedScript);
    // `none` maps to Plain as well, so the engine mode alone does not tell that an entry is left
    // unconverted; check the choice's mode first.
    EXPECT_EQ(engine_mode(none), ConversionMode::Plain);
    EXPECT_STREQ(mode_name(plain), "plain");
    EXPECT_STREQ(mode_name(basic), "basic");
    EXPECT_STREQ(mode_name(speedscript), "speedscript");
    EXPECT_STREQ(mode_name(none), "none");
}

TEST(ModeChoice, ModeOption) {
    struct Option {
        const char* text;
        bool valid;
        std::optional<Mode> forced;
    };
    // The text must match exactly: other case, a shortened word or a trailing space is refused.
    // The option words are not quite the mode names: "auto" is accepted though no mode has that
    // name, and "none" is refused though `mode_name` returns it.
    const Option options[] = {
        {"auto", true, automatic},   {"plain", true, plain},  {"basic", true, basic},
        {"speedscript", true, speedscript}, {"none", false, automatic}, {"", false, automatic},
        {"Basic", false, automatic}, {"b", false, automatic}, {"plain ", false, automatic},
    };
    for (const Option& o : options) {
        SCOPED_TRACE(o.text);
        // Starting from a set value also shows that "auto" really clears it: had `parse_mode`
        // accepted the word without writing, basic would remain and the comparison below would
        // fail.
        std::optional<Mode> forced = Mode::basic;  // left alone when the text is refused
        EXPECT_EQ(parse_mode(o.text, forced), o.valid);
        // For a refused text the row's own `forced` is not used; the value set above is expected
        // instead.
        EXPECT_EQ(forced, o.valid ? o.forced : std::optional<Mode>(Mode::basic));
    }
}

}  // namespace
}  // namespace kelvano::disk::test
