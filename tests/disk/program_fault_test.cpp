// Each output file is complete or absent: a failed write, an ending signal
// or a file put in the way by another process never leaves part of a file,
// nor overwrites one. The faults are timed by the write seam, not by sleeps.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "disk_program_support.h"
#include "system/disk_files.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

// Two SEQ files, the second longer than one write request, so that a fault
// can come in the middle of it.
std::string two_file_disk() {
    D64 disk;
    disk.entry(0, "LETTER", 0x81, 17, 0, 1);
    disk.chain({{17, 0}}, example("letter.seq"));
    std::string long_text;
    while (long_text.size() < 40000) long_text += "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG.\r";
    std::vector<std::pair<int, int>> sectors;
    for (int track = 1; track <= 10 && sectors.size() * 254 < long_text.size(); ++track) {
        for (int sector = 0; sector < 21 && sectors.size() * 254 < long_text.size(); ++sector) {
            sectors.emplace_back(track, sector);
        }
    }
    disk.entry(1, "LONG", 0x81, 1, 0, static_cast<int>(sectors.size()));
    disk.chain(sectors, long_text);
    return disk.bytes();
}

// What the seam does, set before the fork.
int requests = 0;
int fault_at_request = 0;  // the request, counted over the run, that meets the fault
int fault_signal = 0;      // raised there; 0: the write fails with ENOSPC instead
std::string squatter;      // a file another process puts in the folder at the first request

ssize_t faulty_write(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    ++requests;
    if (!squatter.empty() && requests == 1) {
        int file = ::open(squatter.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (file >= 0) {
            if (::write(file, "theirs", 6) != 6) _exit(125);
            ::close(file);
        }
    }
    if (requests == fault_at_request) {
        // Part of the request goes to disk first, as a write cut short would.
        if (::write(file_handle, bytes, count / 2) < 0) _exit(125);
        if (fault_signal != 0) raise(fault_signal);
        errno = ENOSPC;
        return -1;
    }
    return ::write(file_handle, bytes, count);
}

void use_faulty_write() {
    requests = 0;
    disk::disk_calls.write = faulty_write;
}

class DiskFaults : public testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "disk.d64", two_file_disk());
        fault_at_request = 0;
        fault_signal = 0;
        squatter.clear();
    }
    std::string image() const { return dir / "disk.d64"; }
    std::string folder() const { return dir / "out"; }
    ScratchDir dir;
    ScratchDir streams;
};

// The first file is whole; the second fails in the middle of its second
// request and is gone; contents.tsv, which would come last, never came.
TEST_F(DiskFaults, FailedWriteRemovesTheFileAndEndsTheRun) {
    fault_at_request = 3;  // letter.txt takes one request, long.txt's second is the third
    Outcome outcome = run_disk_in_process(streams, {image(), folder()}, use_faulty_write);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "kelvano-disk: " + folder() + "/long.txt: No space left on device; removed\n");
    EXPECT_EQ(folder_names(folder()), std::vector<std::string>{"letter.txt"});
    EXPECT_EQ(read_file(dir / "out" / "letter.txt"), example("expected/letter.txt"));
}

// The same with --raw: the raw file's write fails alike.
TEST_F(DiskFaults, FailedRawWriteRemovesTheFile) {
    fault_at_request = 2;  // letter.txt, then letter.seq
    Outcome outcome = run_disk_in_process(streams, {"--raw", image(), folder()}, use_faulty_write);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "kelvano-disk: " + folder() + "/letter.seq: No space left on device; removed\n");
    EXPECT_EQ(folder_names(folder()), std::vector<std::string>{"letter.txt"});
}

// An ending signal in the middle of a file: the process dies of it, and
// the file it was writing is gone; the one before stays whole.
TEST_F(DiskFaults, EndingSignalRemovesTheFileBeingWritten) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(signal_number));
        fs::remove_all(folder());
        fault_at_request = 3;
        fault_signal = signal_number;
        Outcome outcome = run_disk_in_process(streams, {image(), folder()}, use_faulty_write);
        EXPECT_EQ(outcome.signal, signal_number);
        EXPECT_EQ(folder_names(folder()), std::vector<std::string>{"letter.txt"});
        EXPECT_EQ(read_file(dir / "out" / "letter.txt"), example("expected/letter.txt"));
    }
}

// A file that another process puts into the folder under a name the run
// is about to take is left as it is; the run stops there.
TEST_F(DiskFaults, FilePutInTheWayIsNeverOverwritten) {
    squatter = dir / "out" / "long.txt";
    Outcome outcome = run_disk_in_process(streams, {image(), folder()}, use_faulty_write);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "kelvano-disk: " + folder() + "/long.txt: File exists; not overwritten\n");
    EXPECT_EQ(read_file(dir / "out" / "long.txt"), "theirs");
    EXPECT_EQ(folder_names(folder()), (std::vector<std::string>{"letter.txt", "long.txt"}));
}

// A file-size limit through the real program: with SIGXFSZ ignored the
// write fails (EFBIG), otherwise the signal ends the run; no partial file
// either way.
TEST_F(DiskFaults, FileSizeLimitLeavesNoPartialFile) {
    Launch ignored;
    ignored.file_size_limit = 20000;
    ignored.ignore_file_size_signal = true;
    Outcome outcome = run_disk({image(), folder()}, ignored);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "kelvano-disk: " + folder() + "/long.txt: File too large; removed\n");
    EXPECT_EQ(folder_names(folder()), std::vector<std::string>{"letter.txt"});

    fs::remove_all(folder());
    Launch killed;
    killed.file_size_limit = 20000;
    outcome = run_disk({image(), folder()}, killed);
    EXPECT_EQ(outcome.signal, SIGXFSZ);
    EXPECT_EQ(folder_names(folder()), std::vector<std::string>{"letter.txt"});
}

// A loose file's text under the same limit (which standard error, a file
// here, is under too: the message is far below it).
TEST_F(DiskFaults, LooseFileUnderALimitLeavesNothing) {
    std::string long_text;
    while (long_text.size() < 40000) long_text += "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG.\r";
    write_file(dir / "letter.seq", long_text);
    Launch launch;
    launch.file_size_limit = 20000;
    launch.ignore_file_size_signal = true;
    Outcome outcome = run_disk({dir / "letter.seq"}, launch);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "kelvano-disk: " + (dir / "letter.txt").string() + ": File too large; removed\n");
    EXPECT_FALSE(fs::exists(dir / "letter.txt"));
}

// Standard output a pipe that nobody reads: SIGPIPE ends the run at its
// first line, before any file is begun, and no file is left half written.
TEST_F(DiskFaults, ClosedPipeLeavesNoPartialFile) {
    Launch launch;
    launch.stdout_to_closed_pipe = true;
    Outcome outcome = run_disk({image(), folder()}, launch);
    EXPECT_EQ(outcome.signal, SIGPIPE);
    for (const std::string& name : folder_names(folder())) {
        EXPECT_EQ(name, "letter.txt");
        EXPECT_EQ(read_file(dir / "out" / name), example("expected/letter.txt"));
    }
}

}  // namespace
}  // namespace kelvano::test
