// The names of the files written for each entry, and the names shown.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "disk/file_names.h"
#include "names_support.h"

namespace kelvano::disk::test {
namespace {

// A new set for each call, so no earlier name can add a suffix and the stem depends on the bytes
// alone.
std::string stem_of(const char* name_hex) {
    NameSet names;
    return take_stem(names, hex(name_hex));
}

// `bytes` is the PETSCII name in hex, `stem` the whole name expected without extension.
struct NameCase {
    const char* what;
    const char* bytes;
    const char* stem;
};

// Bytes are mapped one for one, anything not kept becoming "_". Then a "_" goes in front of a stem
// that is empty, starts with a dot or dash, ends in a dot or space, or is a Windows device name up
// to its first dot: 43 4F 4E 2E 54 58 54 is "con.txt" and becomes "_con.txt". A slash at the start
// has already become "_", so "2F 41" gets no second one.
const NameCase name_cases[] = {
    {"unshifted letters in lower case", "48 45 4C 4C 4F", "hello"},
    {"shifted letters 0xC1-0xDA in capitals", "C8 45 4C 4C 4F", "Hello"},
    {"shifted letters 0x61-0x7A in capitals", "68 45 4C 4C 4F", "Hello"},
    {"every letter", "41 5A C1 DA 61 7A", "azAZAZ"},
    {"digits and the space", "30 39 20 31", "09 1"},
    {"every sign kept", "41 2D 2E 2C 2B 28 29 21 27 23 26 40 24 25 3D 3B 5F", "a-.,+()!'#&@$%=;_"},
    {"signs a path or a shell takes", "41 2F 5C 3A 2A 3F 22 3C 3E 7C 42", "a_________b"},
    {"the PETSCII left arrow is no underscore, and becomes one", "41 5F 42", "a_b"},
    {"pound, up arrow, brackets", "5C 5E 5B 5D 41", "____a"},
    {"control and colour codes", "00 0D 05 1C 90 9F 41", "______a"},
    {"graphics codes", "60 7B 7F A1 BF C0 DB FF 41", "________a"},
    {"empty", "", "_"},
    {"starts with a dot", "2E 41", "_.a"},
    {"only a dot", "2E", "_."},
    {"dot dot", "2E 2E", "_.."},
    {"starts with a dash", "2D 41", "_-a"},
    {"ends in a dot", "41 2E", "_a."},
    {"ends in a space", "41 20", "_a "},
    {"only spaces", "20 20", "_  "},
    {"a dot inside", "41 2E 42", "a.b"},
    {"a byte that becomes _ at the start", "2F 41", "_a"},
    {"CON", "43 4F 4E", "_con"},
    {"Con", "C3 4F 4E", "_Con"},
    {"PRN", "50 52 4E", "_prn"},
    {"AUX", "41 55 58", "_aux"},
    {"NUL", "4E 55 4C", "_nul"},
    {"COM1", "43 4F 4D 31", "_com1"},
    {"COM9", "43 4F 4D 39", "_com9"},
    {"COM0", "43 4F 4D 30", "_com0"},
    {"LPT1", "4C 50 54 31", "_lpt1"},
    {"LPT9", "CC D0 D4 39", "_LPT9"},
    {"CONIN$", "43 4F 4E 49 4E 24", "_conin$"},
    {"CONOUT$", "43 4F 4E 4F 55 54 24", "_conout$"},
    {"CON before an extension", "43 4F 4E 2E 54 58 54", "_con.txt"},
    {"NUL before two extensions", "4E 55 4C 2E 41 2E 42", "_nul.a.b"},
    {"CON and spaces before an extension", "43 4F 4E 20 20 2E 41", "_con  .a"},
    {"COM10 is no device", "43 4F 4D 31 30", "com10"},
    {"COM is no device", "43 4F 4D", "com"},
    {"CONSOLE is no device", "43 4F 4E 53 4F 4C 45", "console"},
    {"LPTX is no device", "4C 50 54 58", "lptx"},
    {"AUX inside a name", "41 41 55 58", "aaux"},
    {"a tilde comes from no byte", "41 7E 32", "a_2"},
    {"sixteen bytes", "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50", "abcdefghijklmnop"},
};

TEST(FileNames, StemOfEachName) {
    for (const NameCase& c : name_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stem_of(c.bytes), c.stem);
    }
}

TEST(FileNames, EveryByteValue) {
    // No stem holds a character that a Windows, macOS or Linux folder would
    // refuse or take as a path, whatever the byte.
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        NameSet names;
        // The byte stands between two letters, so the rules for the first and last character do
        // not apply and the stem keeps its three characters.
        const std::string stem = take_stem(names, {0x41, static_cast<std::uint8_t>(byte), 0x41});
        ASSERT_EQ(stem.size(), 3u);
        const char c = stem[1];
        // The tilde is missing from this list on purpose of the suffixes: as no byte gives one,
        // "a~2" can only come from a repeated name.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             std::string_view(" -_.,+()!'#&@$%=;").find(c) != std::string_view::npos;
        EXPECT_TRUE(allowed) << "byte " << byte << " gave '" << c << "'";
    }
}

// `stems` matches `names` by position. The names go through one NameSet in order, so the order of
// a case is part of what it tests.
struct SetCase {
    const char* what;
    std::vector<const char*> names;  // each entry's name, in hex
    std::vector<const char*> stems;
};

// Repeats are counted without regard to case, but each stem keeps its own capitals: 41, C1 and 61
// give "a", "A~2" and "A~3". The comparison is made on the finished stem, so different bytes that
// all become "_" meet as well, and so do CON and _CON. The suffix comes after everything else, as
// in "_a.~2".
const SetCase set_cases[] = {
    {"different names", {"41", "42"}, {"a", "b"}},
    {"the same name twice", {"41", "41"}, {"a", "a~2"}},
    {"three times", {"41", "41", "41"}, {"a", "a~2", "a~3"}},
    {"same but for case", {"41", "C1", "61"}, {"a", "A~2", "A~3"}},
    {"an entry named A~2 is a_2 and meets no suffix", {"41", "41", "41 7E 32"}, {"a", "a~2", "a_2"}},
    {"a_2 first, then a suffix", {"41 5F 32", "41", "41"}, {"a_2", "a", "a~2"}},
    {"bytes that all become _", {"2F", "3A", "5F", "2A"}, {"_", "_~2", "_~3", "_~4"}},
    {"an empty name and one that is _", {"", "5F"}, {"_", "_~2"}},
    {"CON and _CON", {"43 4F 4E", "5F 43 4F 4E"}, {"_con", "_con~2"}},
    {"contents", {"43 4F 4E 54 45 4E 54 53", "43 4F 4E 54 45 4E 54 53"}, {"contents", "contents~2"}},
    {"ten alike", {"41", "41", "41", "41", "41", "41", "41", "41", "41", "41"},
     {"a", "a~2", "a~3", "a~4", "a~5", "a~6", "a~7", "a~8", "a~9", "a~10"}},
    {"a trailing dot and its suffix", {"41 2E", "41 2E"}, {"_a.", "_a.~2"}},
};

TEST(FileNames, UniqueInTheFolderIgnoringCase) {
    for (const SetCase& c : set_cases) {
        SCOPED_TRACE(c.what);
        NameSet names;
        std::vector<std::string> stems;
        for (const char* name : c.names) stems.push_back(take_stem(names, hex(name)));
        // The expected pointers are turned into strings first, so texts are compared and not
        // addresses.
        EXPECT_EQ(stems, std::vector<std::string>(c.stems.begin(), c.stems.end()));
    }
}

// "hi" and "HI" take turns and share one series of numbers. After 5000 of them the next "hi" is
// therefore number 5001.
TEST(FileNames, ManyAlikeStayUnique) {
    NameSet names;
    std::set<std::string> folded;
    for (int i = 0; i < 5000; ++i) {
        std::string stem = take_stem(names, hex(i % 2 ? "C8 C9" : "48 49"));
        // Folding before the insert makes stems that differ only in case count as the same. The
        // cast matters because tolower() is undefined for negative char values.
        for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(folded.insert(stem).second) << stem;
    }
    EXPECT_EQ(take_stem(names, hex("48 49")), "hi~5001");
}

// EXPECT_STREQ compares the text; EXPECT_EQ on C strings would compare pointers.
TEST(FileNames, RawExtensions) {
    EXPECT_STREQ(raw_extension(image::FileType::prg), "prg");
    EXPECT_STREQ(raw_extension(image::FileType::seq), "seq");
    EXPECT_STREQ(raw_extension(image::FileType::usr), "usr");
    EXPECT_STREQ(raw_extension(image::FileType::rel), "rel");
    EXPECT_STREQ(raw_extension(image::FileType::del), "del");
    EXPECT_STREQ(raw_extension(image::FileType::cbm), "cbm");
}

// `shown` is the name as the contents table displays it, not as a file is named.
struct ShownCase {
    const char* what;
    const char* bytes;
    const char* shown;
};

// Unlike a stem, a shown name keeps signs such as "/", "*" and the quote, gets no "_" in front and
// may be empty. Bytes without a character to show become "?", one for each byte, so the length
// stays that of the name: the left arrow 5F is "?" here but "_" in a stem.
const ShownCase shown_cases[] = {
    {"letters as plain mode shows them", "48 45 4C 4C 4F 20 C7 61", "hello GA"},
    {"every printable sign as it is", "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 3A 3B 3C 3D 3E 3F 40 5B 5D",
     " !\"#$%&'()*+,-./:;<=>?@[]"},
    {"digits", "30 31 32 33 34 35 36 37 38 39", "0123456789"},
    {"pound and the arrows", "5C 5E 5F", "???"},
    {"control and colour codes", "00 05 0D 1F 8D 90 9F", "???????"},
    {"graphics codes", "60 7B 7F A0 A1 C0 DB FE FF", "?????????"},
    {"empty", "", ""},
};

// No NameSet takes part, so equal names are shown alike and without a suffix.
TEST(FileNames, ShownName) {
    for (const ShownCase& c : shown_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown_name(hex(c.bytes)), c.shown);
    }
}

}  // namespace
}  // namespace kelvano::disk::test
