// The D64, D71 and D81 readers on images built here, whole and damaged: a
// table of cases, each the image and what every entry must come out as.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "disk_builder.h"
#include "image/image.h"

// The tables leave each row's last fields to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kelvano::test {
namespace {

using image::FileType;
using image::Image;
using image::ImageKind;

// Builds disk images in memory with DiskBuilder, damages many of them, and checks what read_image
// makes of them. A row of disk_cases holds a function that returns an Outcome: the finished image
// and the entries it must give, in directory order. DiskCaseTest runs that function, reads the
// image and compares the two field by field. Inside a row the order matters: files first, then the
// damage, then disk.bytes(), since the image tested is whatever the builder holds at that moment.
// The DiskEntries tests at the end check entry fields and numbering that Expected has no place
// for.
struct Expected {
    std::string name;
    FileType type = FileType::prg;
    std::vector<std::uint8_t> bytes;
    std::string problem;  // a part of its only problem, or empty for none
    // True where the chain could not be followed to its own end, and also where a sector in it is
    // marked bad, even though all the bytes come out. A cross-linked chain that still reaches an
    // end mark has a problem but is not partial.
    bool partial = false;
    // Leaving this empty does not demand that there be no notes; the test then skips the notes
    // altogether.
    std::string note;     // a part of one of its notes, or empty for none
};

// Rows fill this by position, so the order of the fields is part of every row: image, entries,
// image problem, image note.
struct Outcome {
    std::vector<std::uint8_t> image;
    std::vector<Expected> entries;
    std::string image_problem;  // as for an entry
    // Checked only when it is not empty, unlike image_problem, where empty means that the image
    // must have no problem.
    std::string image_note;
};

// Takes all 254 data bytes of every sector given, past the two link bytes, so it includes what
// follows the file's end in its last sector. That is what a reader gets once a new link has
// replaced the end mark: 600 bytes in three sectors (254 + 254 + 92) come back as 762.
std::vector<std::uint8_t> chain_bytes(DiskBuilder& disk, const std::vector<Place>& chain) {
    std::vector<std::uint8_t> bytes;
    for (const Place place : chain) bytes.insert(bytes.end(), disk.sector(place) + 2, disk.sector(place) + 256);
    return bytes;
}

// A case whose files are all whole, on any shape.
Outcome whole_files(DiskShape shape) {
    DiskBuilder disk(shape);
    Outcome outcome;
    // Sizes around the 254 data bytes of a sector: 253 leaves one byte free, 254 fills it, 255
    // puts one byte into a second sector, 508 fills two, and 2000 needs eight, the last holding
    // 222.
    const std::size_t sizes[] = {0, 1, 253, 254, 255, 508, 2000};
    unsigned seed = 1;
    for (const std::size_t size : sizes) {
        const std::string name = numbered("FILE", size);
        disk.add_file(0x82, name, pattern(size, seed));
        // The seed moves on only here, after the file was written with the same value, so each
        // file has its own contents and a mix-up between files shows.
        outcome.entries.push_back(Expected{name, FileType::prg, pattern(size, seed++)});
    }
    outcome.image = disk.bytes();
    return outcome;
}

// The image is built when the case runs, not when the table is set up; the row holds only the
// function. The kind and tracks are what read_image must report, and the builder's shape is chosen
// separately inside the function.
struct DiskCase {
    const char* what;
    std::function<Outcome()> build;
    ImageKind kind;
    unsigned tracks;
};

const DiskCase disk_cases[] = {
    {"whole files, D64 35 tracks", [] { return whole_files(DiskShape::d64_35); }, ImageKind::d64, 35},
    {"whole files, D64 40 tracks", [] { return whole_files(DiskShape::d64_40); }, ImageKind::d64, 40},
    {"whole files, D64 42 tracks", [] { return whole_files(DiskShape::d64_42); }, ImageKind::d64, 42},
    {"whole files, D71", [] { return whole_files(DiskShape::d71); }, ImageKind::d71, 70},
    {"whole files, D81", [] { return whole_files(DiskShape::d81); }, ImageKind::d81, 80},
    {"files on the last tracks of a 40-track D64",
     [] {
         DiskBuilder disk(DiskShape::d64_40);
         disk.allocate_from(Place{39, 10});
         // Twenty full sectors are more than the 17 of a track in this zone, so the chain cannot
         // stay on track 39.
         const auto data = pattern(254 * 20, 7);
         disk.add_file(0x81, "HIGH", data);
         return Outcome{disk.bytes(), {{"HIGH", FileType::seq, data}}};
     },
     ImageKind::d64, 40},
    {"a file on the D71's second side, past its BAM track",
     [] {
         DiskBuilder disk(DiskShape::d71);
         disk.allocate_from(Place{52, 15});
         // Thirty full sectors are more than any one track of a D71 holds, so a chain begun on
         // track 52 has to go on to others. Track 53 holds the second side's BAM.
         const auto data = pattern(254 * 30, 8);
         disk.add_file(0x81, "SIDE TWO", data);
         return Outcome{disk.bytes(), {{"SIDE TWO", FileType::seq, data}}};
     },
     ImageKind::d71, 70},
    {"a chain that loops back to its first sector",
     [] {
         DiskBuilder disk(DiskShape::d64_35);
         const auto chain = disk.add_file(0x82, "LOOP", pattern(600, 2));
         // Replaces the end mark in the last sector, so the reader no longer knows that only 92 of
         // its bytes are in use. The expected bytes are the three whole sectors, each once.
         disk.link(chain.back(), chain.front());
         return Outcome{disk.bytes(), {{"LOOP", FileType::prg, chain_bytes(disk, chain), "reached twice", true}}};
     },
     ImageKind::d64, 35},
    {"a chain that loops on one sector",
     [] {
         DiskBuilder disk(DiskShape::d81);
         const auto chain = disk.add_file(0x81, "SELF", pattern(100, 2));
         // The file has 100 bytes in one sector, but with the end mark gone all 254 are expected,
         // and only once.
         disk.link(chain.front(), chain.front());
         return Outcome{disk.bytes(), {{"SELF", FileType::seq, chain_bytes(disk, chain), "sector 1/0 is reached twice", true}}};
     },
     ImageKind::d81, 80},
    {"a second file cross-linked into the first",
     [] {
         DiskBuilder disk(DiskShape::d64_35);
         const auto first = disk.add_file(0x82, "FIRST", pattern(500, 3));
         const auto second = disk.add_file(0x82, "SECOND", pattern(300, 4));
         // The second file now leaves its own chain after one sector and goes on in the first
         // file's second sector, 1/1.
         disk.link(second.front(), first[1]);
         std::vector<std::uint8_t> shared(disk.sector(second.front()) + 2, disk.sector(second.front()) + 256);
         const auto rest = pattern(500, 3);
         // Skips the 254 bytes in the first file's first sector, which the second never visits.
         // The remaining 246 follow its own 254, 500 in all. The chain ends at the first file's
         // end mark, so the entry is not partial.
         shared.insert(shared.end(), rest.begin() + 254, rest.end());
         return Outcome{disk.bytes(),
                        {{"FIRST", FileType::prg, pattern(500, 3)},
                         {"SECOND", FileType::prg, shared, "sector 1/1 also belongs to entry 1 (cross-linked)"}}};
     },
     ImageKind::d64, 35},
    {"a link to a track past the last",
     [] {
         DiskBuilder disk(DiskShape::d64_35);
         const auto chain = disk.add_file(0x82, "PAST", pattern(600, 5));
         // Track 36 is one past the last of this shape. The two sectors up to the bad link are
         // kept; the third still holds data, but nothing leads to it.
         disk.link(chain[1], Place{36, 0});
         return Outcome{disk.bytes(),
                        {{"PAST", FileType::prg, chain_bytes(disk, {chain[0], chain[1]}), "link from 1/1 to 36/0 is outside", true}}};
     },
     ImageKind::d64, 35},
    {"a link to a sector past its track's last",
     [] {
         DiskBuilder disk(DiskShape::d64_35);
         const auto chain = disk.add_file(0x82, "ZONE", pattern(600, 5));
         // Tracks 31 to 35 have sectors 0 to 16, so the track is valid and only the sector is one
         // too high. A check against the 21 sectors of the outer tracks would let this through.
         disk.link(chain[0], Place{31, 17});
         return Outcome{disk.bytes(), {{"ZONE", FileType::prg, chain_bytes(disk, {chain[0]}), "31/17 is outside", true}}};
     },
     ImageKind::d64, 35},
    {"a first sector outside the disk",
     [] {
         DiskBuilder disk(DiskShape::d71);
         // The entry is written without a chain, and track 71 is one past the last, so there is
         // not one sector to read: no bytes, and partial.
         disk.add_entry(0x81, "NOWHERE", Place{71, 0}, 3);
         return Outcome{disk.bytes(), {{"NOWHERE", FileType::seq, {}, "first sector 71/0 is outside", true}}};
     },
     ImageKind::d71, 70},
    {"a chain that runs into the directory",
     [] {
         DiskBuilder disk(DiskShape::d64_35);
         const auto chain = disk.add_file(0x82, "INTO DIR", pattern(300, 6));
         disk.link(chain[0], disk.first_directory_sector());
         std::vector<std::uint8_t> bytes = chain_bytes(disk, {chain[0]});
         const std::uint8_t* directory = disk.sector(disk.first_directory_sector());
         // The directory sector is the last of its own chain, so its second byte is the index of
         // its last used byte, and the range ends one after it. The bytes are taken from the disk
         // after add_file, because they contain this file's own entry. The chain meets an end mark
         // there, so it is not partial.
         bytes.insert(bytes.end(), directory + 2, directory + directory[1] + 1);
         return Outcome{disk.bytes(), {{"INTO DIR", FileType::prg, bytes, "18/1 belongs to the directory"}}};
     },
     ImageKind::d64, 35},
    {"a directory that loops",
     [] {
         DiskBuilder disk(DiskShape::d64_35);
         Outcome outcome;
         // A directory sector holds eight entries, so twelve need a second one, 18/2, which has
         // the last four.
         for (unsigned i = 0; i < 12; ++i) {
             const std::string name = numbered("F", i);
             disk.add_file(0x81, name, pattern(10, i));
             outcome.entries.push_back(Expected{name, FileType::seq, pattern(10, i)});
         }
         // Leads the second directory sector back to the first. All twelve entries must still come
         // out, and those in 18/1 must not be listed again.
         disk.link(Place{18, 2}, Place{18, 1});
         outcome.image = disk.bytes();
         outcome.image_problem = "reaches sector 18/1 twice";
         return outcome;
     },
     ImageKind::d64, 35},
    {"a directory whose link leaves the disk",
     [] {
         DiskBuilder disk(DiskShape::d81);
         Outcome outcome;
         for (unsigned i = 0; i < 9; ++i) {
             const std::string name = numbered("F", i);
             disk.add_file(0x81, name, pattern(10, i));
             // The ninth entry lies in the second directory sector, which the link set below cuts
             // off, so only the eight in 40/3 are expected.
             if (i < 8) outcome.entries.push_back(Expected{name, FileType::seq, pattern(10, i)});
         }
         disk.link(Place{40, 3}, Place{81, 1});
         outcome.image = disk.bytes();
         outcome.image_problem = "link from 40/3 to 81/1 is outside the disk";
         return outcome;
     },
     ImageKind::d81, 80},
    {"a header whose directory link is outside the disk: the drive's place",
     [] {
         DiskBuilder disk(DiskShape::d64_35);
         disk.add_file(0x82, "FOUND", pattern(40, 9));
         // With no usable link in the header the reader starts at 18/1. That is a note and not a
         // problem: the empty string before it demands that the image have no problems.
         disk.link(disk.header(), Place{0, 0});
         return Outcome{disk.bytes(), {{"FOUND", FileType::prg, pattern(40, 9)}}, "", "read from 18/1"};
     },
     ImageKind::d64, 35},
    {"a D81 header whose directory link is outside the disk",
     [] {
         DiskBuilder disk(DiskShape::d81);
         disk.add_file(0x82, "FOUND", pattern(40, 9));
         // A D81 track has sectors 0 to 39, so 40/40 is the first one outside, on a valid track.
         disk.link(disk.header(), Place{40, 40});
         return Outcome{disk.bytes(), {{"FOUND", FileType::prg, pattern(40, 9)}}, "", "read from 40/3"};
     },
     ImageKind::d81, 80},
    {"error bytes: a bad sector in a chain, a good one, an unused bad one",
     [] {
         DiskBuilder disk(DiskShape::d64_35, true);
         const auto bad = disk.add_file(0x82, "BAD", pattern(600, 10));
         const auto unknown = disk.add_file(0x82, "UNKNOWN", pattern(600, 11));
         disk.add_file(0x82, "GOOD", pattern(600, 12));
         // Marks the second of three sectors. The entry is partial but still gives all 600 bytes,
         // since the data of a bad sector is kept.
         disk.set_error(bad[1], 0x05);
         // A code of 0x00 counts as no error: this entry must have no problem.
         disk.set_error(unknown[1], 0x00);
         // No file here reaches this sector, so its code must appear neither on an entry nor on
         // the image.
         disk.set_error(Place{30, 3}, 0x02);
         return Outcome{disk.bytes(),
                        {{"BAD", FileType::prg, pattern(600, 10), "sector 1/1 is marked bad: 23 READ ERROR", true},
                         {"UNKNOWN", FileType::prg, pattern(600, 11)},
                         {"GOOD", FileType::prg, pattern(600, 12)}}};
     },
     ImageKind::d64, 35},
    {"error bytes on a 40-track D64, a code the drive does not give",
     [] {
         DiskBuilder disk(DiskShape::d64_40, true);
         const auto chain = disk.add_file(0x81, "ODD", pattern(100, 13));
         // A code with no drive message still marks the sector bad, and the problem must show its
         // value in hex.
         disk.set_error(chain[0], 0x44);
         return Outcome{disk.bytes(), {{"ODD", FileType::seq, pattern(100, 13), "error code 0x44", true}}};
     },
     ImageKind::d64, 40},
    {"error bytes on a D71 and a D81",
     [] {
         DiskBuilder disk(DiskShape::d71, true);
         // Puts the file on the second side, tracks 36 to 70, so the reader has to find the right
         // error byte past the whole first side.
         disk.allocate_from(Place{40, 0});
         const auto chain = disk.add_file(0x81, "SIDE", pattern(100, 14));
         disk.set_error(chain[0], 0x0B);
         return Outcome{disk.bytes(), {{"SIDE", FileType::seq, pattern(100, 14), "40/0 is marked bad: 29 DISK ID MISMATCH", true}}};
     },
     ImageKind::d71, 70},
    {"error bytes on a D81",
     [] {
         DiskBuilder disk(DiskShape::d81, true);
         const auto chain = disk.add_file(0x81, "D81", pattern(300, 15));
         // The second sector of two is marked, so the codes must be looked at along the chain and
         // not only for its start.
         disk.set_error(chain[1], 0x04);
         return Outcome{disk.bytes(), {{"D81", FileType::seq, pattern(300, 15), "22 READ ERROR", true}}};
     },
     ImageKind::d81, 80},
    {"error bytes: a bad directory sector, still read",
     [] {
         DiskBuilder disk(DiskShape::d64_35, true);
         disk.add_file(0x82, "LISTED", pattern(10, 16));
         // Damage in the directory belongs to the image: the entry listed there is expected
         // without a problem of its own.
         disk.set_error(disk.first_directory_sector(), 0x05);
         return Outcome{disk.bytes(), {{"LISTED", FileType::prg, pattern(10, 16)}}, "directory's sector 18/1 is marked bad: 23"};
     },
     ImageKind::d64, 35},
    {"error bytes: a bad header on a D81",
     [] {
         DiskBuilder disk(DiskShape::d81, true);
         disk.add_file(0x82, "LISTED", pattern(10, 17));
         // The header is checked as well as the directory sectors, and the file is still listed
         // and read.
         disk.set_error(disk.header(), 0x09);
         return Outcome{disk.bytes(), {{"LISTED", FileType::prg, pattern(10, 17)}}, "header's sector 40/0 is marked bad: 27"};
     },
     ImageKind::d81, 80},
    {"entry types, closed and locked bits",
     [] {
         DiskBuilder disk(DiskShape::d64_35);
         // Bit 0x80, which marks a closed file, is clear here. The data is complete all the same,
         // so this gives a note and neither a problem nor partial.
         disk.add_file(0x02, "SPLAT", pattern(300, 20));
         // 0xC1 is closed (0x80), locked (0x40) and type 1, SEQ. The bits must not leak into the
         // type.
         disk.add_file(0xC1, "LOCKED", pattern(30, 21));
         std::uint8_t* rel = disk.add_entry(0x84, "RECORDS", disk.write_chain(pattern(640, 22)).front(), 3);
         // Byte 23 of the entry is a REL file's record length. The 640 bytes fill two sectors and
         // 132 bytes of a third, which agrees with the block count of 3.
         rel[23] = 64;
         disk.add_file(0x80, "DELETED", pattern(70, 23));
         // A first sector of 0/0 means an entry without data, as used for lines and pictures in a
         // directory: no bytes and no problem, unlike the 71/0 of an earlier row.
         disk.add_entry(0x80, "----------------", Place{0, 0}, 0);
         disk.add_entry(0x82, "ART", Place{0, 0}, 0);
         disk.add_file(0x83, "USER", pattern(5, 24));
         // The low bits give 7, which is no known type. The entry becomes DEL with the type byte
         // in a note, and its bytes are still read.
         disk.add_file(0x87, "STRANGE", pattern(5, 25));
         return Outcome{disk.bytes(),
                        {{"SPLAT", FileType::prg, pattern(300, 20), "", false, "not closed"},
                         {"LOCKED", FileType::seq, pattern(30, 21)},
                         {"RECORDS", FileType::rel, pattern(640, 22)},
                         {"DELETED", FileType::del, pattern(70, 23)},
                         {"----------------", FileType::del, {}},
                         {"ART", FileType::prg, {}},
                         {"USER", FileType::usr, pattern(5, 24)},
                         {"STRANGE", FileType::del, pattern(5, 25), "type byte 0x87"}}};
     },
     ImageKind::d64, 35},
    {"a D81 partition, listed and not entered",
     [] {
         DiskBuilder disk(DiskShape::d81);
         // The block count must show up in the note, but no bytes are read for the partition, and
         // the entry after it comes out as usual.
         disk.add_entry(0x85, "PARTITION", Place{1, 0}, 120);
         disk.add_file(0x82, "AFTER", pattern(10, 30));
         return Outcome{disk.bytes(),
                        {{"PARTITION", FileType::cbm, {}, "", false, "partition of 120 blocks"},
                         {"AFTER", FileType::prg, pattern(10, 30)}}};
     },
     ImageKind::d81, 80},
    {"a last sector whose end is 0, a block count that differs",
     [] {
         DiskBuilder disk(DiskShape::d64_35);
         const auto chain = disk.add_file(0x82, "ENDS AT 0", pattern(300, 31));
         // The 300 bytes are 254 and 46. An end of 0 leaves nothing to take from the second
         // sector, so 254 bytes are expected, with a note.
         disk.sector(chain[1])[1] = 0;
         // The directory says 9 blocks for a chain of one sector. The chain decides what is read;
         // the count only causes a note.
         std::uint8_t* slot = disk.add_entry(0x82, "COUNT", disk.write_chain(pattern(10, 32)).front(), 9);
         (void)slot;
         return Outcome{disk.bytes(),
                        {{"ENDS AT 0", FileType::prg, pattern(254, 31), "", false, "gives 0 as its end"},
                         {"COUNT", FileType::prg, pattern(10, 32), "", false, "gives 9 blocks, its chain has 1"}}};
     },
     ImageKind::d64, 35},
};

class DiskCaseTest : public testing::TestWithParam<DiskCase> {};

// Built from the range and not from a C string, so a 0x00 inside a name is kept and compared.
std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An empty part demands an empty list; any other must occur in at least one phrase. It does not
// limit how many phrases there are, so a caller that wants exactly one checks that itself.
void expect_phrase(const std::vector<std::string>& phrases, const std::string& part, const char* which) {
    if (part.empty()) {
        EXPECT_TRUE(phrases.empty()) << which << ": " << (phrases.empty() ? "" : phrases.front());
        return;
    }
    bool found = false;
    for (const std::string& phrase : phrases) found = found || phrase.find(part) != std::string::npos;
    EXPECT_TRUE(found) << which << " lacks \"" << part << "\"" << (phrases.empty() ? "" : ": " + phrases.front());
}

TEST_P(DiskCaseTest, GivesEachEntryAndItsDamage) {
    const DiskCase& disk_case = GetParam();
    const Outcome outcome = disk_case.build();
    Image image;
    // Every shape is read under the extension d64, D71 and D81 too, so the kind checked next has
    // to come from the image itself.
    ASSERT_TRUE(image::read_image(outcome.image.data(), outcome.image.size(), "d64", image));
    EXPECT_EQ(image.kind, disk_case.kind);
    EXPECT_EQ(image.tracks, disk_case.tracks);
    EXPECT_EQ(text(image.title), "TEST DISK");
    expect_phrase(image.problems, outcome.image_problem, "the image's problems");
    if (!outcome.image_note.empty()) expect_phrase(image.notes, outcome.image_note, "the image's notes");
    // Has to stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(image.entries.size(), outcome.entries.size());
    for (std::size_t i = 0; i < outcome.entries.size(); ++i) {
        const Expected& want = outcome.entries[i];
        const image::Entry& got = image.entries[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.number, i + 1);
        EXPECT_EQ(text(got.name), want.name);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.bytes, want.bytes);
        EXPECT_EQ(got.partial, want.partial);
        // Demands exactly one problem where one is wanted, and stops on two or more in any case. A
        // single problem nobody wanted passes by here and is reported with its text by
        // expect_phrase.
        if (!want.problem.empty() || got.problems.size() > 1) {
            ASSERT_EQ(got.problems.size(), 1u) << (got.problems.empty() ? "" : got.problems.back());
        }
        expect_phrase(got.problems, want.problem, "its problems");
        if (!want.note.empty()) expect_phrase(got.notes, want.note, "its notes");
    }
}

INSTANTIATE_TEST_SUITE_P(Images, DiskCaseTest, testing::ValuesIn(disk_cases),
                         case_name<DiskCase>);

// The entry's bits, a REL file's record length, the error bytes' flag.
TEST(DiskEntries, KeepTheDirectorysBits) {
    DiskBuilder disk(DiskShape::d64_35, true);
    disk.add_file(0x02, "OPEN", pattern(10, 1));
    disk.add_file(0xC2, "LOCKED", pattern(10, 2));
    // add_entry returns the entry's slot in the directory, so the record length can be set in
    // place, before the image is read.
    disk.add_entry(0x84, "REL", disk.write_chain(pattern(10, 3)).front(), 1)[23] = 127;
    Image image;
    ASSERT_TRUE(image::read_image(disk.bytes().data(), disk.bytes().size(), "", image));
    EXPECT_TRUE(image.error_bytes);
    ASSERT_EQ(image.entries.size(), 3u);
    EXPECT_FALSE(image.entries[0].closed);
    EXPECT_FALSE(image.entries[0].locked);
    EXPECT_TRUE(image.entries[1].closed);
    EXPECT_TRUE(image.entries[1].locked);
    EXPECT_EQ(image.entries[1].blocks, 1u);
    EXPECT_EQ(image.entries[2].record_length, 127);
    // The record length stays 0 for an entry whose slot was not given one.
    EXPECT_EQ(image.entries[0].record_length, 0);
}

// Three files cross-linked in turn: the later of each pair is marked, naming
// the entry that took the sector first.
TEST(DiskEntries, MarkTheSecondOfACrossLink) {
    DiskBuilder disk(DiskShape::d64_35);
    const auto first = disk.add_file(0x82, "A", pattern(100, 1));
    const auto second = disk.add_file(0x82, "B", pattern(100, 2));
    // C and D have no chains of their own: they start at the first sectors of B and A, so both are
    // cross-linked from their first byte.
    disk.add_entry(0x82, "C", second.front(), 1);
    disk.add_entry(0x82, "D", first.front(), 1);
    Image image;
    ASSERT_TRUE(image::read_image(disk.bytes().data(), disk.bytes().size(), "", image));
    ASSERT_EQ(image.entries.size(), 4u);
    EXPECT_TRUE(image.entries[0].problems.empty());
    EXPECT_TRUE(image.entries[1].problems.empty());
    ASSERT_EQ(image.entries[2].problems.size(), 1u);
    // Entries are numbered from 1, so B is entry 2. The owner is whoever came first in the
    // directory, which is why A and B stay without a problem.
    EXPECT_NE(image.entries[2].problems[0].find("entry 2"), std::string::npos) << image.entries[2].problems[0];
    ASSERT_EQ(image.entries[3].problems.size(), 1u);
    EXPECT_NE(image.entries[3].problems[0].find("entry 1"), std::string::npos) << image.entries[3].problems[0];
    // A cross-link does not stop the reading: D gets all of A's contents.
    EXPECT_EQ(image.entries[3].bytes, pattern(100, 1));
}

// A full directory: 144 entries over 18 sectors, numbered in order.
TEST(DiskEntries, NumberAFullDirectoryInOrder) {
    DiskBuilder disk(DiskShape::d64_35);
    // Entries at 0/0 take no data sectors, so the directory alone is under test: 18 sectors of 8
    // entries.
    for (unsigned i = 0; i < 144; ++i) disk.add_entry(0x81, numbered("E", i), Place{0, 0}, 0);
    Image image;
    ASSERT_TRUE(image::read_image(disk.bytes().data(), disk.bytes().size(), "", image));
    ASSERT_EQ(image.entries.size(), 144u);
    // A chain through all 18 directory sectors must not be taken for a loop.
    EXPECT_TRUE(image.problems.empty());
    for (std::size_t i = 0; i < 144; ++i) {
        EXPECT_EQ(image.entries[i].number, i + 1);
        EXPECT_EQ(text(image.entries[i].name), numbered("E", i));
    }
}

}  // namespace
}  // namespace kelvano::test
