// T64 tapes, PC64 containers, loose files, and which kind a file is told to
// be by its size and signature.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk_builder.h"
#include "tape_builder.h"
#include "image/image.h"

// The tables leave each row's last fields to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kelvano::test {
namespace {

using image::FileType;
using image::Image;
using image::ImageKind;

// Feeds read_image with tapes, PC64 containers, loose files and blank disk images, and checks the
// kind, the entries and the refusals. tape_cases holds images from tape(), some then cut or
// edited, and TapeCaseTest compares every file in them. kind_cases holds containers and loose
// files, which give one entry or are refused, and KindCaseTest checks those. Both tables hold
// finished bytes and not functions, so the helpers that make them stand above them. Two plain
// tests cover a container's record length and the exact sizes of disk images.
std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Puts the start address before the data, low byte first: 0x0801 becomes 01 08. A tape keeps the
// address in its directory, and the reader is expected to put it before the bytes of every file,
// whatever its type.
std::vector<std::uint8_t> with_address(unsigned start, std::vector<std::uint8_t> data) {
    data.insert(data.begin(), {static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8)});
    return data;
}

// Stricter than the disk tests: an empty note means that the entry must have none, and a given one
// must be its only note.
struct TapeExpected {
    std::string name;
    FileType type;
    std::vector<std::uint8_t> bytes;
    std::string problem;  // part of its only problem, or none
    bool partial;
    std::string note;     // part of one of its notes, or none
};

struct TapeCase {
    const char* what;
    std::vector<std::uint8_t> image;
    // Free slots have no row here; only the files the reader must list, in directory order.
    std::vector<TapeExpected> entries;
    // Rows that leave this out get an empty string, which demands that the image have no problem.
    std::string image_problem;
};

// Drops bytes from the end; drop must not be more than the size, or the subtraction wraps round.
// For the short directory, 30 slots make an image of 64 + 960 = 1024 bytes. Dropping 32 * 29 - 40
// = 888 leaves 136: the header, two whole slots and 8 bytes of a third.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

std::vector<std::uint8_t> offset_past_end() {
    std::vector<std::uint8_t> image = tape({{1, 0x82, 0x0801, 0, "GONE", pattern(100, 1)}}, 1, 1);
    // The first slot begins at 64, right after the header, and keeps its data offset from its byte
    // 8 on, low byte first. Only the two low bytes need changing, as the true offset is just 64 +
    // 32 = 96.
    image[64 + 8] = 0x00;
    image[64 + 9] = 0x10;  // offset 4096, past the image's 196 bytes
    return image;
}

// A header that gives 30 slots, with the first file's data after the second.
std::vector<std::uint8_t> overstated_directory() {
    std::vector<std::uint8_t> image = tape({{1, 0x82, 0x0801, 0, "ONE", pattern(300, 1)},
                                            {1, 0x82, 0x0801, 0, "TWO", pattern(300, 2)}}, 2, 2);
    // Thirty slots would reach to 64 + 30 * 32 = 1024, while the data begins at 128 and the image
    // ends at 728. The reader must end the directory where the first data begins, or it would take
    // file contents for slots; the row expects the two files and no problem.
    put_word(image, 0x22, 30);
    return image;
}

// The data's place, not the end address, decides a file's length. In the second row the data lies
// in reverse order: TWO's 90 bytes end where ONE's begin, and ONE's 300 run to the end of the
// image. Their directory end addresses would give 1 byte and far too many, so both get a note. In
// the row cut by 600, the last file keeps 400 of its 1000 bytes and is partial.
const TapeCase tape_cases[] = {
    {"two files with the right addresses",
     tape({{1, 0x82, 0x0801, 0, "FIRST", pattern(300, 1)}, {1, 0x82, 0xC000, 0, "SECOND", pattern(50, 2)}}, 2, 2),
     {{"FIRST", FileType::prg, with_address(0x0801, pattern(300, 1)), "", false, ""},
      {"SECOND", FileType::prg, with_address(0xC000, pattern(50, 2)), "", false, ""}}},
    {"used count 0, free slots, wrong end addresses, data out of directory order",
     tape({{1, 0x82, 0x0801, 0x0802, "ONE", pattern(300, 3)}, {0, 0, 0, 0, "", {}},
           {1, 0x82, 0x1000, 0xC3C6, "TWO", pattern(90, 4)}, {0, 0, 0, 0, "", {}}},
          4, 0, "C64S tape file", true),
     {{"ONE", FileType::prg, with_address(0x0801, pattern(300, 3)), "", false, "extent to the end of the image 300"},
      {"TWO", FileType::prg, with_address(0x1000, pattern(90, 4)), "", false, "next file's offset 90"}}},
    {"an end address before the start, a SEQ file without a load address",
     tape({{1, 0x82, 0x2000, 0x1000, "BACKWARDS", pattern(20, 5)}, {1, 0x81, 0x0000, 0, "TEXT", pattern(20, 6)}}, 2, 2),
     {{"BACKWARDS", FileType::prg, with_address(0x2000, pattern(20, 5)), "", false, "not past its start"},
      {"TEXT", FileType::seq, with_address(0x0000, pattern(20, 6)), "", false, "start address 0000"}}},
    {"type bytes of drives and of writers that knew none",
     tape({{1, 0x00, 0x0801, 0, "T00", pattern(5, 1)}, {1, 0x01, 0x0801, 0, "T01", pattern(5, 2)},
           {1, 0x83, 0x1000, 0, "T83", pattern(5, 3)}, {1, 0x44, 0x0801, 0, "T44", pattern(5, 4)},
           {1, 0x84, 0x0000, 0, "T84", pattern(5, 5)}},
          5, 5),
     {{"T00", FileType::prg, with_address(0x0801, pattern(5, 1)), "", false, ""},
      {"T01", FileType::prg, with_address(0x0801, pattern(5, 2)), "", false, ""},
      {"T83", FileType::usr, with_address(0x1000, pattern(5, 3)), "", false, "start address 1000"},
      {"T44", FileType::prg, with_address(0x0801, pattern(5, 4)), "", false, "type byte 0x44"},
      {"T84", FileType::rel, with_address(0x0000, pattern(5, 5)), "", false, "start address 0000"}}},
    {"a tape cut short in its last file",
     cut(tape({{1, 0x82, 0x0801, 0, "WHOLE", pattern(100, 7)}, {1, 0x82, 0x0801, 0, "CUT", pattern(1000, 8)}}, 2, 2),
         600),
     {{"WHOLE", FileType::prg, with_address(0x0801, pattern(100, 7)), "", false, ""},
      {"CUT", FileType::prg, with_address(0x0801, pattern(400, 8)), "cut short", true, ""}}},
    {"more slots in the header than before the data", overstated_directory(),
     {{"ONE", FileType::prg, with_address(0x0801, pattern(300, 1)), "", false, ""},
      {"TWO", FileType::prg, with_address(0x0801, pattern(300, 2)), "", false, ""}}},
    {"an entry past the end of the image", offset_past_end(),
     {{"GONE", FileType::prg, with_address(0x0801, {}), "past the end of the image", true, ""}}},
    {"a directory cut short", cut(tape({{1, 0x82, 0x0801, 0, "KEPT", {}}}, 30, 1), 32 * 29 - 40),
     {{"KEPT", FileType::prg, with_address(0x0801, {}), "past the end of the image", true, ""}},
     "cut short: 2 are in the image"},
};

class TapeCaseTest : public testing::TestWithParam<TapeCase> {};

TEST_P(TapeCaseTest, GivesEachFileWithItsExtent) {
    const TapeCase& tape_case = GetParam();
    Image image;
    // Stops the test if the image is refused, as nothing after it would have a meaning.
    ASSERT_TRUE(image::read_image(tape_case.image.data(), tape_case.image.size(), "t64", image));
    EXPECT_EQ(image.kind, ImageKind::t64);
    EXPECT_EQ(text(image.title), "A TAPE");
    if (tape_case.image_problem.empty()) {
        // The message is evaluated only when the check fails, so front() is reached only with a
        // problem in the list. The same holds for the checks of this form below.
        EXPECT_TRUE(image.problems.empty()) << image.problems.front();
    } else {
        ASSERT_EQ(image.problems.size(), 1u);
        EXPECT_NE(image.problems[0].find(tape_case.image_problem), std::string::npos) << image.problems[0];
    }
    // Both lists are walked with one index, so a different count has to end the test here.
    ASSERT_EQ(image.entries.size(), tape_case.entries.size());
    for (std::size_t i = 0; i < image.entries.size(); ++i) {
        const TapeExpected& want = tape_case.entries[i];
        const image::Entry& got = image.entries[i];
        SCOPED_TRACE(want.name);
        // Numbers count the files listed and not the slots: TWO in the row with free slots stands
        // in the third slot and is entry 2.
        EXPECT_EQ(got.number, i + 1);
        EXPECT_EQ(text(got.name), want.name);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.bytes, want.bytes);
        EXPECT_EQ(got.partial, want.partial);
        if (want.problem.empty()) {
            EXPECT_TRUE(got.problems.empty()) << got.problems.front();
        } else {
            ASSERT_EQ(got.problems.size(), 1u);
            EXPECT_NE(got.problems[0].find(want.problem), std::string::npos) << got.problems[0];
        }
        // A note that the row does not name fails the case, so a right end address must pass
        // without any remark.
        if (want.note.empty()) {
            EXPECT_TRUE(got.notes.empty()) << got.notes.front();
        } else {
            ASSERT_EQ(got.notes.size(), 1u);
            EXPECT_NE(got.notes[0].find(want.note), std::string::npos) << got.notes[0];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tapes, TapeCaseTest, testing::ValuesIn(tape_cases),
                         case_name<TapeCase>);

// Lays out a container: 8 bytes of signature, 16 of name, one after the name, the record length,
// then the data from byte 26 on. The byte after the name is a parameter so that a row can leave
// the name without its closing 0x00.
std::vector<std::uint8_t> container(const char* signature, const std::vector<std::uint8_t>& name, std::uint8_t after_name,
                                    std::uint8_t record_length, const std::vector<std::uint8_t>& data) {
    // Copies eight bytes whatever the text's length. For "C64File" the eighth is the literal's own
    // closing 0x00, which belongs to the signature; "C64File!" puts another character there and
    // must be refused. The text needs at least seven characters.
    std::vector<std::uint8_t> bytes(signature, signature + 8);
    // A short name is filled up with 0x00, and one longer than 16 bytes loses its end, so the
    // fields after it stay in place.
    for (std::size_t i = 0; i < 16; ++i) bytes.push_back(i < name.size() ? name[i] : 0);
    bytes.push_back(after_name);
    bytes.push_back(record_length);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Leaves out the closing 0x00 and stops at the first one inside the text, so a name that contains
// 0x00 cannot be made with it.
std::vector<std::uint8_t> name_of(const char* text) { return std::vector<std::uint8_t>(text, text + std::strlen(text)); }

// What a file is told to be, and its one entry: containers, loose files,
// and what is none of them. `kind` is ignored where the file is refused.
struct KindCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    // Given without a dot, in capitals or small letters; rows use both to show that case does not
    // matter.
    const char* extension;
    // Where this is false the test ends after the refusal, and the fields below it are only there
    // to fill the row.
    bool read;
    ImageKind kind;
    FileType type;
    std::string name;
    std::size_t data_at;  // where the entry's bytes begin in the file
    // Part of the entry's only problem; empty demands that it have none.
    std::string problem;
    bool partial;
};

// The name is three bytes and thirteen of padding. The row expects all three back, so a 0x00
// between letters does not end the name, while the 0xA0 at its end is dropped.
std::vector<std::uint8_t> a0_padded() {
    std::vector<std::uint8_t> name{'A', 0x00, 'B'};
    name.resize(16, 0xA0);
    return name;
}

// Containers have their data at 26. The one cut by 6 is 20 bytes long, so its data begins at its
// end and is empty. Two loose PRGs mark the limit: the two bytes of a load address are enough, one
// is refused. 174847 is one byte less than a 35-track D64, and the short tape has 96 - 33 = 63
// bytes, one less than its header needs. An extension that names no type still gives PRG if the
// signature is there, but a loose file with such an extension is refused.
const KindCase kind_cases[] = {
    {"a P00", container("C64File", name_of("HELLO"), 0, 0, pattern(100, 1)), "p00", true, ImageKind::pc64,
     FileType::prg, "HELLO", 26, "", false},
    {"an S00 in capitals", container("C64File", name_of("NOTES"), 0, 0, pattern(100, 2)), "S00", true,
     ImageKind::pc64, FileType::seq, "NOTES", 26, "", false},
    {"a U01", container("C64File", name_of("U"), 0, 0, pattern(3, 3)), "u01", true, ImageKind::pc64, FileType::usr,
     "U", 26, "", false},
    {"an R00", container("C64File", name_of("RECORDS"), 0, 32, pattern(64, 4)), "R00", true, ImageKind::pc64,
     FileType::rel, "RECORDS", 26, "", false},
    {"a D00", container("C64File", name_of("GONE"), 0, 0, {}), "d00", true, ImageKind::pc64, FileType::del, "GONE",
     26, "", false},
    {"a container whose name is padded with 0xA0 and holds a 0x00", container("C64File", a0_padded(), 0, 0, {1, 8}),
     "p00", true, ImageKind::pc64, FileType::prg, std::string("A\0B", 3), 26, "", false},
    {"a container with an extension that gives no type", container("C64File", name_of("X"), 0, 0, {1, 8}), "bin",
     true, ImageKind::pc64, FileType::prg, "X", 26, "", false},
    {"a P00 whose header is cut short", cut(container("C64File", name_of("SHORT"), 0, 0, {}), 6), "p00", true,
     ImageKind::pc64, FileType::prg, "", 20, "header is cut short", true},
    {"a P00 whose name is not ended", container("C64File", name_of("LONG"), 0x41, 0, {1, 8}), "p00", true,
     ImageKind::pc64, FileType::prg, "LONG", 26, "not ended", false},
    {"a P00 with a bad signature", container("C64Filx", name_of("BAD"), 0, 0, {1, 8}), "p00", false,
     ImageKind::pc64, FileType::prg, "", 0, "", false},
    {"a P00 without the signature's 0x00", container("C64File!", name_of("BAD"), 0, 0, {1, 8}), "P00", false,
     ImageKind::pc64, FileType::prg, "", 0, "", false},
    {"a loose PRG", pattern(1000, 5), "prg", true, ImageKind::loose, FileType::prg, "", 0, "", false},
    {"a loose PRG of its load address alone", {0x01, 0x08}, "PRG", true, ImageKind::loose, FileType::prg, "", 0, "",
     false},
    {"a loose PRG without a load address", {0x01}, "prg", false, ImageKind::loose, FileType::prg, "", 0, "", false},
    {"a loose SEQ", pattern(10, 6), "seq", true, ImageKind::loose, FileType::seq, "", 0, "", false},
    {"an empty loose SEQ", {}, "seq", true, ImageKind::loose, FileType::seq, "", 0, "", false},
    {"a loose USR", pattern(10, 7), "Usr", true, ImageKind::loose, FileType::usr, "", 0, "", false},
    {"a loose REL", pattern(10, 8), "rel", true, ImageKind::loose, FileType::rel, "", 0, "", false},
    {"a text file", name_of("hello\n"), "txt", false, ImageKind::loose, FileType::prg, "", 0, "", false},
    {"a file named .d64 of another size", pattern(174847, 9), "d64", false, ImageKind::d64, FileType::prg, "", 0, "",
     false},
    {"a tape whose header is cut short", cut(tape({}, 1, 0), 33), "t64", false, ImageKind::t64, FileType::prg, "",
     0, "", false},
    {"a tape's signature on a loose PRG too short for a tape", name_of("C64 tape"), "prg", true, ImageKind::loose,
     FileType::prg, "", 0, "", false},
    {"a file with no extension", pattern(300, 10), "", false, ImageKind::loose, FileType::prg, "", 0, "", false},
};

class KindCaseTest : public testing::TestWithParam<KindCase> {};

TEST_P(KindCaseTest, IsToldBySignatureThenExtension) {
    const KindCase& kind_case = GetParam();
    Image image;
    // The single entry demanded further down shows that read_image clears what the caller's Image
    // held before.
    image.entries.resize(3);  // what a reader leaves behind must not stay
    const bool read = image::read_image(kind_case.bytes.data(), kind_case.bytes.size(), kind_case.extension, image);
    ASSERT_EQ(read, kind_case.read);
    if (!read) return;
    EXPECT_EQ(image.kind, kind_case.kind);
    ASSERT_EQ(image.entries.size(), 1u);
    const image::Entry& entry = image.entries[0];
    EXPECT_EQ(entry.number, 1u);
    EXPECT_EQ(entry.type, kind_case.type);
    EXPECT_EQ(text(entry.name), kind_case.name);
    // Held to the file's size so that the iterator below cannot run past the end, as with a file
    // shorter than data_at.
    const std::size_t from = kind_case.data_at < kind_case.bytes.size() ? kind_case.data_at : kind_case.bytes.size();
    // Everything from there to the end of the file is expected. For a loose PRG that is the whole
    // file, its load address included.
    EXPECT_EQ(entry.bytes, std::vector<std::uint8_t>(kind_case.bytes.begin() + static_cast<long>(from),
                                                     kind_case.bytes.end()));
    EXPECT_EQ(entry.partial, kind_case.partial);
    if (kind_case.problem.empty()) {
        EXPECT_TRUE(entry.problems.empty()) << entry.problems.front();
    } else {
        ASSERT_EQ(entry.problems.size(), 1u);
        EXPECT_NE(entry.problems[0].find(kind_case.problem), std::string::npos) << entry.problems[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindCaseTest, testing::ValuesIn(kind_cases),
                         case_name<KindCase>);

// The record length is byte 25, the last before the data. A container has no field for a block
// count, so the 1 has to come from the length: 10 bytes fit in one block.
TEST(ImageKinds, RecordLengthOfAContainer) {
    const auto bytes = container("C64File", name_of("R"), 0, 200, pattern(10, 1));
    Image image;
    ASSERT_TRUE(image::read_image(bytes.data(), bytes.size(), "r00", image));
    EXPECT_EQ(image.entries.at(0).record_length, 200);
    EXPECT_EQ(image.entries.at(0).blocks, 1u);
}

// Every size a disk image has, and sizes beside them; the extension does
// not matter to a disk image.
TEST(ImageKinds, DiskImagesBySizeAlone) {
    struct Size {
        std::size_t bytes;
        ImageKind kind;
        unsigned tracks;
        bool error_bytes;
    };
    // Each size is the number of sectors times 256, and with error bytes one more byte per sector.
    // A 35-track D64 has 683 sectors: 683 * 256 = 174848, and 174848 + 683 = 175531. The others
    // have 768, 802, 1366 and 3200 sectors.
    const Size sizes[] = {
        {174848, ImageKind::d64, 35, false}, {175531, ImageKind::d64, 35, true},
        {196608, ImageKind::d64, 40, false}, {197376, ImageKind::d64, 40, true},
        {205312, ImageKind::d64, 42, false}, {206114, ImageKind::d64, 42, true},
        {349696, ImageKind::d71, 70, false}, {351062, ImageKind::d71, 70, true},
        {819200, ImageKind::d81, 80, false}, {822400, ImageKind::d81, 80, true},
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.bytes);
        // All zeros, so there is no title, no directory link and no signature to go by. The image
        // must still be accepted, as its size is enough.
        std::vector<std::uint8_t> bytes(size.bytes, 0);
        Image image;
        // An extension that would make any other file of this length a loose PRG; the size has to
        // be looked at first.
        ASSERT_TRUE(image::read_image(bytes.data(), bytes.size(), "prg", image));
        EXPECT_EQ(image.kind, size.kind);
        EXPECT_EQ(image.tracks, size.tracks);
        EXPECT_EQ(image.error_bytes, size.error_bytes);
        // One byte less or more fits no other size in the table, so the extension d64 must not be
        // enough to have the file accepted.
        for (const std::size_t beside : {size.bytes - 1, size.bytes + 1}) {
            std::vector<std::uint8_t> other(beside, 0);
            EXPECT_FALSE(image::read_image(other.data(), other.size(), "d64", image)) << beside;
        }
    }
}

}  // namespace
}  // namespace kelvano::test
