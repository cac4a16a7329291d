// Converting a file onto itself on a full file system, and across two, on
// small tmpfs mounts made for the test (as root).
#include <gtest/gtest.h>

#include <unistd.h>

#include "in_place_support.h"
#include "test_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

const std::string write_error = "Error writing output file.\n";

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// With no inode left no new file can be made; the conversion is longer than
// the original and does not fit either, so the original goes back.
TEST(InPlaceDisk, OnAFullDiskALongerConversionPutsTheOriginalBack) {
    ScratchDir dir;
    Tmpfs disk(dir / "disk", "size=256k,nr_inodes=3");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string original = repeated("HELLO\r", 10000);
    write_file(dir / "disk" / "f", original);
    fill_file_system(dir / "disk");
    ino_t before = file_status(dir / "disk" / "f").inode;
    Outcome outcome = run_kelvano({dir / "disk" / "f", dir / "disk" / "f"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, write_error);
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(read_file(dir / "disk" / "f") == original) << "the file holds " << read_file(dir / "disk" / "f").size()
                                                            << " bytes";
    EXPECT_EQ(file_status(dir / "disk" / "f").inode, before);
    EXPECT_EQ(folder_names(dir / "disk"), (std::vector<std::string>{"f", "filler"}));
}

// The new file is made but cannot be written; the conversion fits where the
// original was.
TEST(InPlaceDisk, OnAFullDiskAConversionThatFitsTheOriginalsPlaceSucceeds) {
    ScratchDir dir;
    Tmpfs disk(dir / "disk", "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    write_file(dir / "disk" / "f", repeated("HELLO ", 10000));
    fill_file_system(dir / "disk");
    Outcome outcome = run_kelvano({dir / "disk" / "f", dir / "disk" / "f"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_TRUE(read_file(dir / "disk" / "f") == repeated("hello ", 10000));
    EXPECT_EQ(folder_names(dir / "disk"), (std::vector<std::string>{"f", "filler"}));
}

// Two fresh tmpfs mounts number their first files alike: only the device
// tells them apart, and the other file is written directly, as any outfile.
TEST(InPlaceDisk, AFileOnAnotherFileSystemWithTheSameInodeNumberIsAnotherFile) {
    ScratchDir dir;
    Tmpfs first(dir / "first", "size=64k");
    Tmpfs second(dir / "second", "size=64k");
    if (!first.mounted() || !second.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    write_file(dir / "first" / "f", "AB");
    write_file(dir / "second" / "f", "old");
    ino_t inode = file_status(dir / "second" / "f").inode;
    if (file_status(dir / "first" / "f").inode != inode) GTEST_SKIP() << "the two mounts number their files apart";
    Outcome outcome = run_kelvano({dir / "first" / "f", dir / "second" / "f"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "first" / "f"), "AB");
    EXPECT_EQ(read_file(dir / "second" / "f"), "ab");
    EXPECT_EQ(file_status(dir / "second" / "f").inode, inode) << "replaced as if it were the input";
}

}  // namespace
}  // namespace kelvano::test
