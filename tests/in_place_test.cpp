// Converting a file onto itself, through the real program: the original is
// replaced only by a complete conversion, whatever stops the run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "in_place_support.h"
#include "test_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

const std::string write_error = "Error writing output file.\n";

// Inputs whose conversions are far longer than the file-size limit below.
struct ModeInput {
    const char* name;
    const char* option;
    std::string input;
};

const ModeInput long_inputs[] = {
    {"plain", nullptr, std::string(65534, 'A')},
    {"basic", "B", hex("01 08 00 00 0A 00") + std::string(65528, 'A')},
    {"speedscript", "S", std::string(65534, '\x01')},
};

constexpr rlim_t file_size_limit = 20000;

std::vector<std::string> arguments(const fs::path& infile, const fs::path& outfile, const char* option) {
    std::vector<std::string> args{infile, outfile};
    if (option) args.emplace_back(option);
    return args;
}

mode_t permission_bits(const fs::path& path) { return file_status(path).bits; }

// 10000 lines of "HELLO" and CR: 60000 bytes that convert into 70000.
const std::string hello_lines = [] {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "HELLO\r";
    return text;
}();

TEST(InPlace, AWriteThatFailsPartWayLeavesTheOriginalAndNoStrayFile) {
    for (const ModeInput& mode : long_inputs) {
        for (bool ignored : {true, false}) {
            SCOPED_TRACE(std::string(mode.name) + (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ at its default"));
            ScratchDir dir;
            write_file(dir / "file", mode.input);
            Launch launch;
            launch.file_size_limit = file_size_limit;
            launch.ignore_file_size_signal = ignored;
            Outcome outcome = run_kelvano(arguments(dir / "file", dir / "file", mode.option), launch);
            if (ignored) {
                EXPECT_EQ(outcome.status, 1);
                EXPECT_EQ(outcome.signal, 0);
                EXPECT_EQ(outcome.out, write_error);
            } else {
                EXPECT_EQ(outcome.status, -1);
                EXPECT_EQ(outcome.signal, SIGXFSZ);
                EXPECT_EQ(outcome.out, "");
            }
            EXPECT_EQ(outcome.err, "");
            EXPECT_TRUE(read_file(dir / "file") == mode.input) << "the original was changed";
            EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
        }
    }
}

// Any other outfile is written directly and keeps what was written, as cp
// leaves it; the writes that the limit cuts short are completed up to it.
TEST(InPlace, AnotherOutfileKeepsWhatWasWrittenUpToTheLimit) {
    for (const ModeInput& mode : long_inputs) {
        SCOPED_TRACE(mode.name);
        ScratchDir dir;
        write_file(dir / "in", mode.input);
        ASSERT_EQ(run_kelvano(arguments(dir / "in", dir / "whole", mode.option)).status, 0);
        Launch launch;
        launch.file_size_limit = file_size_limit;
        launch.ignore_file_size_signal = true;
        Outcome outcome = run_kelvano(arguments(dir / "in", dir / "out", mode.option), launch);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, write_error);
        EXPECT_TRUE(read_file(dir / "out") == read_file(dir / "whole").substr(0, file_size_limit));
    }
}

TEST(InPlace, AReplacedFileKeepsItsPermissionBitsAndOwner) {
    for (mode_t bits : {mode_t{0640}, mode_t{0604}, mode_t{0755}, mode_t{0600}}) {
        SCOPED_TRACE(bits);
        ScratchDir dir;
        write_file(dir / "file", "AB");
        ASSERT_EQ(chmod((dir / "file").c_str(), bits), 0);
        Launch launch;
        launch.umask = 077;  // must not narrow the original's bits
        Outcome outcome = run_kelvano({dir / "file", dir / "file"}, launch);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(read_file(dir / "file"), "ab");
        EXPECT_EQ(permission_bits(dir / "file"), bits);
        struct stat status {};
        ASSERT_EQ(stat((dir / "file").c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, geteuid());
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
    }
}

TEST(InPlace, AnOutfileThatLinksToTheInputReplacesTheFileAndKeepsTheLink) {
    ScratchDir dir;
    fs::create_directory(dir / "files");
    fs::create_directory(dir / "links");
    write_file(dir / "files" / "text", "AB");
    fs::create_symlink("../files/text", dir / "links" / "text");
    Outcome outcome = run_kelvano({dir / "files" / "text", dir / "links" / "text"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "text"));
    EXPECT_EQ(fs::read_symlink(dir / "links" / "text"), "../files/text");
    EXPECT_EQ(read_file(dir / "files" / "text"), "ab");
    EXPECT_EQ(folder_names(dir / "files"), std::vector<std::string>{"text"});
    EXPECT_EQ(folder_names(dir / "links"), std::vector<std::string>{"text"});
}

TEST(InPlace, AnotherHardLinkKeepsTheOldContents) {
    ScratchDir dir;
    write_file(dir / "file", "AB");
    fs::create_hard_link(dir / "file", dir / "other name");
    EXPECT_EQ(run_kelvano({dir / "file", dir / "file"}).status, 0);
    EXPECT_EQ(read_file(dir / "file"), "ab");
    EXPECT_EQ(read_file(dir / "other name"), "AB");
}

// In a sticky folder such as /tmp only a file's owner may rename over it,
// though anyone it is writable for may write it: the run writes it directly.
TEST(InPlace, AFileThatMayBeWrittenButNotReplacedIsWrittenDirectly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to set up a file that another user may write";
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    write_file(dir / "file", "AB");
    ASSERT_EQ(chmod((dir / "file").c_str(), 0666), 0);
    Launch launch;
    launch.user = 65534;
    Outcome outcome = run_kelvano({dir / "file", dir / "file"}, launch);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(read_file(dir / "file"), "ab");
    struct stat status {};
    ASSERT_EQ(stat((dir / "file").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);  // still root's: written, not replaced
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
}

// Run as an unprivileged user by CI, where the folder's bits count.
TEST(InPlaceFaultMatrix, InPlaceInAFolderWithoutWritePermissionWritesTheFileDirectly) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root, whom permission bits do not stop";
    ScratchDir dir;
    fs::create_directory(dir / "locked");
    write_file(dir / "locked" / "file", "AB");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    Outcome outcome = run_kelvano({dir / "locked" / "file", dir / "locked" / "file"});
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(read_file(dir / "locked" / "file"), "ab");
    EXPECT_EQ(folder_names(dir / "locked"), std::vector<std::string>{"file"});
}

// A read-only file is refused, as a direct write would be, not replaced.
TEST(InPlaceFaultMatrix, InPlaceOnAReadOnlyFileIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root, whom permission bits do not stop";
    ScratchDir dir;
    write_file(dir / "file", "AB");
    fs::permissions(dir / "file", fs::perms::owner_read);
    Outcome outcome = run_kelvano({dir / "file", dir / "file"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: Permission denied\n");
    EXPECT_EQ(read_file(dir / "file"), "AB");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
}

// A file-size limit between the original's size and the conversion's, or
// below the original's own: the direct write fails part-way, and what it
// overwrote goes back without the file ever growing past the limit.
TEST(InPlace, ADirectWriteThatFailsPartWayPutsTheOriginalBack) {
    for (rlim_t limit : {rlim_t{65000}, rlim_t{40960}}) {
        for (bool ignored : {true, false}) {
            SCOPED_TRACE(std::to_string(limit) + (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ at its default"));
            FolderWithoutRoom locked(hello_lines);
            FileStatus before = file_status(locked.file());
            Launch launch = locked.launch;
            launch.file_size_limit = limit;
            launch.ignore_file_size_signal = ignored;
            Outcome outcome = run_kelvano({locked.file(), locked.file()}, launch);
            EXPECT_EQ(outcome.status, ignored ? 1 : -1);
            EXPECT_EQ(outcome.signal, ignored ? 0 : SIGXFSZ);
            EXPECT_EQ(outcome.out, ignored ? write_error : "");
            EXPECT_EQ(outcome.err, "");
            EXPECT_TRUE(read_file(locked.file()) == hello_lines)
                << "the file holds " << read_file(locked.file()).size() << " bytes";
            FileStatus after = file_status(locked.file());
            EXPECT_EQ(after.inode, before.inode);
            EXPECT_EQ(after.owner, before.owner);
            EXPECT_EQ(after.bits, before.bits);
            EXPECT_EQ(folder_names(locked.folder()), std::vector<std::string>{"file"});
        }
    }
}

TEST(InPlace, ADirectWriteTruncatesSoAShorterConversionLeavesNoOldTail) {
    FolderWithoutRoom locked("A" + std::string(100, ' ') + "B");
    FileStatus before = file_status(locked.file());
    Outcome outcome = run_kelvano({locked.file(), locked.file()}, locked.launch);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(read_file(locked.file()), "a b");
    EXPECT_EQ(file_status(locked.file()).inode, before.inode);
    EXPECT_EQ(folder_names(locked.folder()), std::vector<std::string>{"file"});
}

// strace stops the run with SIGINT right at its second write request.
TEST(InPlace, CtrlCDuringADirectWritePutsTheOriginalBack) {
    if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    FolderWithoutRoom locked(hello_lines);
    Outcome outcome = run_program("/usr/bin/strace",
                                  {"-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                                   "inject=pwrite64:signal=SIGINT:when=2", kelvano_path(), locked.file(), locked.file()},
                                  locked.launch);
    // strace exits as its tracee died: by the same signal.
    EXPECT_EQ(outcome.signal, SIGINT) << outcome.err;
    EXPECT_TRUE(read_file(locked.file()) == hello_lines) << "the file holds " << read_file(locked.file()).size()
                                                         << " bytes";
    EXPECT_EQ(folder_names(locked.folder()), std::vector<std::string>{"file"});
}

// The report dies of SIGPIPE; the new file was removed before it was tried.
TEST(InPlace, AFailureReportedIntoAClosedPipeLeavesNoStrayFile) {
    ScratchDir dir;
    write_file(dir / "file", hello_lines);
    Launch launch;
    launch.file_size_limit = file_size_limit;
    launch.ignore_file_size_signal = true;
    launch.stdout_to_closed_pipe = true;
    Outcome outcome = run_kelvano({dir / "file", dir / "file"}, launch);
    EXPECT_EQ(outcome.signal, SIGPIPE);
    EXPECT_TRUE(read_file(dir / "file") == hello_lines) << "the original was changed";
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
}

// The new file's name would pass NAME_MAX: the original's is cut short in it.
TEST(InPlace, ALongNameIsStillReplacedThroughANewFile) {
    for (std::size_t length : {std::size_t{239}, std::size_t{240}, std::size_t{250}, std::size_t{255}}) {
        SCOPED_TRACE(length);
        ScratchDir dir;
        std::string name(length, 'n');
        write_file(dir / name, hello_lines);
        ino_t before = file_status(dir / name).inode;
        Launch launch;
        launch.file_size_limit = file_size_limit;
        launch.ignore_file_size_signal = true;
        EXPECT_EQ(run_kelvano({dir / name, dir / name}, launch).out, write_error);
        EXPECT_TRUE(read_file(dir / name) == hello_lines) << "the original was changed";
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{name});

        Outcome outcome = run_kelvano({dir / name, dir / name});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(read_file(dir / name).substr(0, 7), "hello\r\n");
        EXPECT_NE(file_status(dir / name).inode, before) << "written directly, not through a new file";
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{name});
    }
}

// A multi-byte character is not cut in two in the new file's name.
TEST(InPlace, ALongNameOfMultiByteCharactersIsReplacedThroughANewFile) {
    ScratchDir dir;
    std::string name;
    while (name.size() + 3 <= 255) name += "\xE2\x86\x90";  // U+2190, a left arrow
    write_file(dir / name, "AB");
    ino_t before = file_status(dir / name).inode;
    EXPECT_EQ(run_kelvano({dir / name, dir / name}).status, 0);
    EXPECT_EQ(read_file(dir / name), "ab");
    EXPECT_NE(file_status(dir / name).inode, before);
}

// Through a symbolic link the file is recognised as the input, and kept.
TEST(InPlace, AnOutfileThatLinksToTheInputIsProtected) {
    ScratchDir dir;
    write_file(dir / "file", hello_lines);
    fs::create_symlink("file", dir / "link");
    Launch launch;
    launch.file_size_limit = file_size_limit;
    launch.ignore_file_size_signal = true;
    Outcome outcome = run_kelvano({dir / "file", dir / "link"}, launch);
    EXPECT_EQ(outcome.out, write_error);
    EXPECT_TRUE(read_file(dir / "file") == hello_lines) << "the original was changed";
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"file", "link"}));
}

// Blocked when the run began, SIGINT stays blocked: it does not stop the run.
TEST(InPlace, ARunStartedWithSigintBlockedAndPendingCompletes) {
    ScratchDir dir;
    write_file(dir / "file", "AB");
    Launch launch;
    launch.blocked_pending_signal = SIGINT;
    Outcome outcome = run_kelvano({dir / "file", dir / "file"}, launch);
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "file"), "ab");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace kelvano::test
