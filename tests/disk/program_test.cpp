// kelvano-disk's command line and its rules for folders and names, through
// the real program: exact streams and status, and what it left on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disk_driver/disk_messages.h"
#include "disk_program_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

const std::string try_help = "Try 'kelvano-disk --help' for more information.\n";

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// No argument here names an existing file, so that a run that got past the
// options would fail otherwise.
std::vector<UsageCase> usage_cases() {
    const std::string help(disk::messages::help);
    const std::string version(disk::messages::version);
    return {
        {"help", {"--help"}, 0, help, ""},
        {"help short", {"-h"}, 0, help, ""},
        {"help by a prefix", {"--he"}, 0, help, ""},
        {"help after an operand", {"none.d64", "--help"}, 0, help, ""},
        {"help among short options", {"-lh", "none.d64"}, 0, help, ""},
        {"version", {"--version"}, 0, version, ""},
        {"version by a prefix", {"--v"}, 0, version, ""},
        {"no operand", {}, 1, "", "kelvano-disk: missing image operand\n" + try_help},
        {"only options", {"-l", "--raw"}, 1, "", "kelvano-disk: missing image operand\n" + try_help},
        {"unknown short option", {"-x", "none.d64"}, 1, "", "kelvano-disk: invalid option -- 'x'\n" + try_help},
        {"unknown among short options", {"-lq", "none.d64"}, 1, "", "kelvano-disk: invalid option -- 'q'\n" + try_help},
        {"unknown long option", {"--bogus", "none.d64"}, 1, "",
         "kelvano-disk: unrecognized option '--bogus'\n" + try_help},
        {"unknown long option with a value", {"--bogus=1", "none.d64"}, 1, "",
         "kelvano-disk: unrecognized option '--bogus'\n" + try_help},
        {"a value where none is taken", {"--list=yes", "none.d64"}, 1, "",
         "kelvano-disk: option '--list' doesn't allow an argument\n" + try_help},
        {"-m without its mode", {"none.d64", "-m"}, 1, "",
         "kelvano-disk: option requires an argument -- 'm'\n" + try_help},
        {"--mode without its mode", {"none.d64", "--mode"}, 1, "",
         "kelvano-disk: option '--mode' requires an argument\n" + try_help},
        {"an unknown mode", {"--mode=fast", "none.d64"}, 1, "",
         "kelvano-disk: invalid mode 'fast': auto, plain, basic or speedscript\n" + try_help},
        {"an unknown mode, short and attached", {"-mB", "none.d64"}, 1, "",
         "kelvano-disk: invalid mode 'B': auto, plain, basic or speedscript\n" + try_help},
        {"a mode is no prefix", {"-m", "bas", "none.d64"}, 1, "",
         "kelvano-disk: invalid mode 'bas': auto, plain, basic or speedscript\n" + try_help},
        {"three operands", {"a.d64", "b", "c"}, 1, "", "kelvano-disk: extra operand 'c'\n" + try_help},
        // Past "--", "--help" is a file name: the run gets to the image.
        {"-- ends the options", {"--", "--help"}, 1, "", "kelvano-disk: --help: No such file or directory\n"},
        {"a mode in every spelling", {"-mbasic", "--mode", "plain", "--mode=auto", "-m", "speedscript", "none.d64"}, 1,
         "", "kelvano-disk: none.d64: No such file or directory\n"},
    };
}

class UsageTable : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageTable, ExactStreamsAndStatus) {
    const UsageCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = c.args;
    Outcome outcome = run_disk(args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, UsageTable, testing::ValuesIn(usage_cases()),
                         [](const testing::TestParamInfo<UsageCase>& param) {
                             std::string name;
                             for (char c : std::string(param.param.name)) name += std::isalnum(c) ? c : '_';
                             return name;
                         });

TEST(DiskCommandLine, VersionNamesTheRelease) {
    Outcome outcome = run_disk({"--version"});
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), "kelvano-disk (KELVANO) " KELVANO_VERSION);
}

// Images that are none: each ends with status 1 and one message naming
// the file, and leaves nothing beside it.
TEST(DiskInput, RefusedImagesNameTheFile) {
    ScratchDir dir;
    fs::create_directory(dir / "folder.d64");
    write_file(dir / "text.bin", "hello, this is no image");
    write_file(dir / "empty.prg", "");
    write_file(dir / "big.prg", "");
    fs::resize_file(dir / "big.prg", 16u * 1024u * 1024u + 1u);
    struct Case {
        std::string image;
        std::string message;
    };
    const std::string not_image = ": not a disk or tape image, nor a Commodore file\n";
    const std::vector<Case> cases = {
        {"missing.d64", ": No such file or directory\n"},
        {"folder.d64", ": not a regular file\n"},
        {"text.bin", not_image},
        {"empty.prg", not_image},
        {"big.prg", ": larger than 16 MiB" + not_image},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::vector<std::string> before = folder_names(dir.path());
        std::string image = dir / c.image;
        Outcome outcome = run_disk({image});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "kelvano-disk: " + image + c.message);
        EXPECT_EQ(folder_names(dir.path()), before);
    }
}

// A loose file gives NAME.txt beside it, byte for byte what kelvano writes,
// and one line on the screen.
TEST(DiskLooseFile, TextBesideItAsKelvanoWritesIt) {
    struct Case {
        const char* input;
        const char* output;
        const char* expected;
    };
    for (const Case& c : {Case{"letter.seq", "letter.txt", "expected/letter.txt"},
                          Case{"countdown.prg", "countdown.txt", "expected/countdown.txt"}}) {
        SCOPED_TRACE(c.input);
        ScratchDir dir;
        write_file(dir / c.input, example(c.input));
        Outcome outcome = run_disk({dir / c.input});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1);
        EXPECT_NE(outcome.out.find(c.output), std::string::npos) << outcome.out;
        std::vector<std::string> names{c.output, c.input};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(folder_names(dir.path()), names);
        EXPECT_EQ(to_hex(read_file(dir / c.output)), to_hex(example(c.expected)));
    }
}

// Into FOLDER when one is given, which is made when missing, and may
// hold other files.
TEST(DiskLooseFile, IntoTheFolderGiven) {
    ScratchDir dir;
    write_file(dir / "letter.seq", example("letter.seq"));
    Outcome outcome = run_disk({dir / "letter.seq", dir / "texts"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(folder_names(dir / "texts"), std::vector<std::string>{"letter.txt"});
    EXPECT_EQ(read_file(dir / "texts" / "letter.txt"), example("expected/letter.txt"));
    write_file(dir / "countdown.prg", example("countdown.prg"));
    outcome = run_disk({dir / "countdown.prg", dir / "texts"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(folder_names(dir / "texts"), (std::vector<std::string>{"countdown.txt", "letter.txt"}));
}

// An existing NAME.txt beside a loose file is never overwritten: not a
// byte of it changes, and the run says so.
TEST(DiskLooseFile, ExistingTextIsNeverOverwritten) {
    ScratchDir dir;
    write_file(dir / "letter.seq", example("letter.seq"));
    write_file(dir / "letter.txt", "mine");
    Outcome outcome = run_disk({dir / "letter.seq"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "kelvano-disk: " + (dir / "letter.txt").string() + ": File exists; not overwritten\n");
    EXPECT_EQ(read_file(dir / "letter.txt"), "mine");
    // Nor through a link that leads elsewhere.
    fs::remove(dir / "letter.txt");
    write_file(dir / "elsewhere", "theirs");
    fs::create_symlink(dir / "elsewhere", dir / "letter.txt");
    outcome = run_disk({dir / "letter.seq"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(dir / "elsewhere"), "theirs");
}

// --list shows the lines and writes nothing, not even the folder.
TEST(DiskLooseFile, ListWritesNothing) {
    ScratchDir dir;
    write_file(dir / "letter.seq", example("letter.seq"));
    Outcome outcome = run_disk({"--list", dir / "letter.seq", dir / "texts"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("letter.txt"), std::string::npos) << outcome.out;
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"letter.seq"});
}

// --mode forces one mode: the text is then kelvano's in that mode.
TEST(DiskLooseFile, ForcedModeIsKelvanosMode) {
    ScratchDir dir;
    write_file(dir / "countdown.prg", example("countdown.prg"));
    Outcome outcome = run_disk({"-m", "plain", dir / "countdown.prg"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    Outcome kelvano = run_kelvano({dir / "countdown.prg", dir / "by-kelvano.txt"});
    ASSERT_EQ(kelvano.status, 0);
    EXPECT_EQ(to_hex(read_file(dir / "countdown.txt")), to_hex(read_file(dir / "by-kelvano.txt")));
}

// A SpeedScript document saved on the C64: its load address is dropped,
// so the text is kelvano's S conversion of the document alone.
TEST(DiskLooseFile, SpeedScriptPrgWithoutItsLoadAddress) {
    ScratchDir dir;
    write_file(dir / "notes.prg", std::string("\x00\x25", 2) + example("notes.ss"));
    Outcome outcome = run_disk({dir / "notes.prg"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(to_hex(read_file(dir / "notes.txt")), to_hex(example("expected/notes.txt")));
}

// An image's FOLDER: refused when it holds anything, is no folder, is a link
// or is another user's; nothing is written then.
TEST(DiskFolder, InTheWayWritesNothing) {
    ScratchDir dir;
    D64 disk;
    disk.entry(0, "LETTER", 0x81, 17, 0, 1);
    disk.chain({{17, 0}}, example("letter.seq"));
    write_file(dir / "disk.d64", disk.bytes());
    fs::create_directory(dir / "full");
    write_file(dir / "full" / "keep", "kept");
    write_file(dir / "file", "a file");
    fs::create_directory(dir / "empty-elsewhere");
    fs::create_directory_symlink(dir / "empty-elsewhere", dir / "link");
    struct Case {
        std::string folder;
        std::string reason;
    };
    for (const Case& c : {Case{"full", "not empty"}, Case{"file", "not a folder"}, Case{"link", "not a folder"}}) {
        SCOPED_TRACE(c.folder);
        std::string folder = dir / c.folder;
        Outcome outcome = run_disk({dir / "disk.d64", folder});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "kelvano-disk: " + folder + ": " + c.reason + "; nothing written\n");
    }
    EXPECT_EQ(folder_names(dir / "full"), std::vector<std::string>{"keep"});
    EXPECT_TRUE(fs::is_empty(dir / "empty-elsewhere"));
    EXPECT_EQ(read_file(dir / "file"), "a file");
    if (geteuid() == 0) {
        fs::create_directory(dir / "theirs");
        ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
        Outcome outcome = run_disk({dir / "disk.d64", dir / "theirs"});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "kelvano-disk: " + (dir / "theirs").string() + ": belongs to another user; nothing written\n");
        EXPECT_TRUE(fs::is_empty(dir / "theirs"));
    }
}

// By default the folder is the image's path without its extension; an
// empty folder of the user's own is taken.
TEST(DiskFolder, DefaultBesideTheImageAndEmptyTaken) {
    ScratchDir dir;
    D64 disk;
    disk.entry(0, "LETTER", 0x81, 17, 0, 1);
    disk.chain({{17, 0}}, example("letter.seq"));
    write_file(dir / "Disk.One.D64", disk.bytes());
    Outcome outcome = run_disk({dir / "Disk.One.D64"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(folder_names(dir / "Disk.One"), (std::vector<std::string>{"contents.tsv", "letter.txt"}));
    EXPECT_EQ(read_file(dir / "Disk.One" / "letter.txt"), example("expected/letter.txt"));
    fs::create_directory(dir / "empty");
    outcome = run_disk({dir / "Disk.One.D64", dir / "empty"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(folder_names(dir / "empty"), (std::vector<std::string>{"contents.tsv", "letter.txt"}));
    // --list makes no folder.
    outcome = run_disk({"-l", dir / "Disk.One.D64", dir / "listed"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(fs::exists(dir / "listed"));
}

// Names that would leave the folder, or mean something else to Windows,
// stay plain names inside it.
TEST(DiskFolder, NamesNeverLeaveIt) {
    ScratchDir dir;
    D64 disk;
    const std::vector<std::string> names = {"../../ESCAPE", "/ETC/PASSWD", "..", "A\\B:C", "CON", "."};
    for (std::size_t i = 0; i < names.size(); ++i) {
        int track = 1 + static_cast<int>(i);
        disk.entry(static_cast<int>(i), names[i], 0x81, track, 0, 1);
        disk.chain({{track, 0}}, "HELLO\r");
    }
    fs::create_directory(dir / "inner");
    write_file(dir / "inner" / "disk.d64", disk.bytes());
    Outcome outcome = run_disk({dir / "inner" / "disk.d64", dir / "inner" / "out"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"inner"});
    EXPECT_EQ(folder_names(dir / "inner"), (std::vector<std::string>{"disk.d64", "out"}));
    std::vector<std::string> written = folder_names(dir / "inner" / "out");
    EXPECT_EQ(written.size(), names.size() + 1);
    for (const std::string& name : written) {
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find('\\'), std::string::npos);
        EXPECT_EQ(name.find(':'), std::string::npos);
        EXPECT_NE(name[0], '.') << name;
        EXPECT_TRUE(fs::is_regular_file(dir / "inner" / "out" / name)) << name;
    }
}

}  // namespace
}  // namespace kelvano::test
