// A converted file holds what kelvano writes for the same bytes and mode:
// the engine is handed the slice the choice names, and that slice is the
// file kelvano would be given (the document after its load address, the
// program up to its end marker, otherwise the whole file).
#include <gtest/gtest.h>

#include "disk/mode_choice.h"
#include "names_support.h"

namespace kelvano::disk::test {
namespace {

using image::FileType;

struct EngineCase {
    const char* what;
    FileType type;
    const char* bytes;
    std::optional<Mode> forced;
    std::size_t kelvano_from;  // the file kelvano is given: these bytes on
    std::size_t kelvano_cut;   // less these at the end
    ConversionMode mode;
    std::string text;          // what kelvano writes for it
};

const EngineCase engine_cases[] = {
    {"BASIC program", FileType::prg, "01 08 0C 08 0A 00 99 20 22 48 49 22 00 00 00", std::nullopt, 0, 0,
     ConversionMode::Basic, "10 PRINT \"hi\"\r\n"},
    {"BASIC loader and its machine code", FileType::prg, "01 08 0C 08 0A 00 9E 20 32 30 36 31 00 00 00 A9 00 8D 20 D0 60",
     std::nullopt, 0, 6, ConversionMode::Basic, "10 SYS 2061\r\n"},
    {"C128 BASIC", FileType::prg, "01 1C 0C 1C 0A 00 99 20 22 48 49 22 00 00 00", std::nullopt, 0, 0,
     ConversionMode::Basic, "10 PRINT \"hi\"\r\n"},
    {"SpeedScript document", FileType::prg, "00 25 08 05 0C 0C 0F 1F 57 0F 12 0C 04 21", std::nullopt, 2, 0,
     ConversionMode::SpeedScript, "hello\r\nWorld!"},
    {"SEQ text", FileType::seq, "C8 45 4C 4C 4F 0D 57 4F 52 4C 44", std::nullopt, 0, 0, ConversionMode::Plain,
     "Hello\r\nworld"},
    {"USR text", FileType::usr, "48 49 0D", std::nullopt, 0, 0, ConversionMode::Plain, "hi\r\n"},
    {"forced basic: the machine code listed too", FileType::prg,
     "01 08 0C 08 0A 00 9E 20 32 30 36 31 00 00 00 A9 00 8D 20 D0 60", Mode::basic, 0, 0, ConversionMode::Basic,
     "10 SYS 2061\r\n169 GOSUB INPUT#"},
    {"forced speedscript on a PRG", FileType::prg, "00 C0 08 09 1F", Mode::speedscript, 2, 0,
     ConversionMode::SpeedScript, "hi\r\n"},
    {"forced speedscript on a SEQ", FileType::seq, "08 09 1F", Mode::speedscript, 0, 0, ConversionMode::SpeedScript,
     "hi\r\n"},
    {"forced plain on a PRG: its load address too", FileType::prg, "41 42 48 49", Mode::plain, 0, 0,
     ConversionMode::Plain, "abhi"},
};

TEST(ModeChoiceEngine, ConvertsWhatKelvanoIsGiven) {
    for (const EngineCase& c : engine_cases) {
        SCOPED_TRACE(c.what);
        const image::Entry entry = entry_of(c.type, hex(c.bytes));
        const ModeChoice choice = choose_mode(entry, c.forced);
        ASSERT_NE(choice.mode, Mode::none);
        EXPECT_EQ(engine_mode(choice.mode), c.mode);
        EXPECT_EQ(choice.start, c.kelvano_from);
        EXPECT_EQ(choice.start + choice.length, entry.bytes.size() - c.kelvano_cut);
        // The same bytes as a file of their own, converted as kelvano converts one.
        const Bytes kelvano_input(entry.bytes.begin() + static_cast<std::ptrdiff_t>(c.kelvano_from),
                                  entry.bytes.end() - static_cast<std::ptrdiff_t>(c.kelvano_cut));
        const std::string by_kelvano = convert(kelvano_input.data(), kelvano_input.size(), c.mode);
        EXPECT_EQ(by_kelvano, c.text);
        EXPECT_EQ(convert(entry.bytes.data() + choice.start, choice.length, engine_mode(choice.mode)), by_kelvano);
    }
}

// Beyond kelvano's 65534 bytes the same engine converts the whole file.
TEST(ModeChoiceEngine, LongFileConvertedWhole) {
    Bytes bytes;
    for (int i = 0; i < 20000; ++i) {
        for (std::uint8_t byte : hex("C1 42 43 0D")) bytes.push_back(byte);
    }
    const ModeChoice choice = choose_mode(entry_of(FileType::seq, bytes), std::nullopt);
    ASSERT_EQ(choice.length, 80000u);
    std::string expected;
    for (int i = 0; i < 20000; ++i) expected += "Abc\r\n";
    EXPECT_EQ(convert(bytes.data() + choice.start, choice.length, engine_mode(choice.mode)), expected);
}

}  // namespace
}  // namespace kelvano::disk::test
