// The real program as a user runs it: files in, files out, stdout, stderr and
// exit status. Each case is one line of a table: the runs that read the
// same on both systems in command_line_cases.h, the POSIX ones below.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "command_line_cases.h"
#include "expected_texts.h"
#include "test_support.h"

namespace kelvano::test {
namespace {

// The runs that only POSIX has the files for: /dev/full takes no byte.
const CommandLineCase posix_cases[] = {
    {"write to a full disk", {"IN", "/dev/full"}, std::string(100, 'A'), std::nullopt, 1, write_error, "",
     std::nullopt},
    {"nothing to write to a full disk", {"IN", "/dev/full"}, hex("93"), std::nullopt, 0, "", "", std::nullopt},
    {"a write of the second buffer fails too", {"IN", "/dev/full", "S"}, std::string(20000, 'A'), std::nullopt, 1,
     write_error, "", std::nullopt},
};

// Only a whole argument is replaced, so options and real paths such as /dev/full pass through as
// they are. MISSING/OUT becomes a path in a folder that run_case() does not create, which is what
// makes opening it fail.
std::string substitute(const std::string& arg, const ScratchDir& dir) {
    if (arg == "IN") return dir / "in";
    if (arg == "OUT") return dir / "out";
    if (arg == "DIR") return dir / "dir";
    if (arg == "MISSING/OUT") return dir / "missing" / "out";
    return arg;
}

// Runs one row in a scratch folder of its own, so that no row sees another's files. The row's name
// goes into the trace, since the checks below are shared by all rows and a failure would not
// otherwise say which one it was.
void run_case(const CommandLineCase& c) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // Made whether or not the row names DIR, so it must not be called in or out, the names of the
    // row's own files.
    std::filesystem::create_directory(dir / "dir");
    if (c.input) write_file(dir / "in", *c.input);
    if (c.outfile_before) write_file(dir / "out", *c.outfile_before);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(substitute(arg, dir));

    Outcome outcome = run_kelvano(args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    // An outfile_after of nullopt is a check too: the outfile must not exist. An empty string asks
    // for something else, a file that exists and is empty, as when the input converts to nothing.
    if (c.outfile_after) {
        EXPECT_EQ(read_file(dir / "out"), *c.outfile_after);
    } else {
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
}

TEST(CliCommandLine, Cases) {
    for (const CommandLineCase& c : command_line_cases) run_case(c);
}

TEST(CliCommandLine, PosixCases) {
    for (const CommandLineCase& c : posix_cases) run_case(c);
}

TEST(CliCommandLine, InfileAndOutfileTheSameInEveryMode) {
    // A null option means that no third argument is passed at all; an empty string would be an
    // invalid option. In the plain row C8 C9 gives HI, the two spaces become one, 41 gives a small
    // a and 0D gives CR LF. The S row grows from three bytes to four, so its output does not fit
    // in the space of its input.
    struct { const char* option; std::string input; std::string output; } modes[] = {
        {nullptr, hex("C8 C9 20 20 41 0D"), "HI a\r\n"},
        {"B", basic_program, basic_listing},
        {"S", hex("08 09 1F"), "hi\r\n"},
    };
    for (const auto& mode : modes) {
        ScratchDir dir;
        write_file(dir / "file", mode.input);
        // Both names are the same path, so the input must have been read in full before the
        // outfile is emptied.
        std::vector<std::string> args{dir / "file", dir / "file"};
        if (mode.option) args.emplace_back(mode.option);
        Outcome outcome = run_kelvano(args);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(read_file(dir / "file"), mode.output) << (mode.option ? mode.option : "plain");
    }
}

// The system's own report for an open() that fails the way the program's would.
std::string expected_report(const std::string& path, int flags) {
    // This really opens the path: with O_CREAT a success would leave a file behind. The empty
    // string returned then can't be a report, and the caller stops on it. The mode 0666 counts
    // only when a file is created.
    int fd = open(path.c_str(), flags, 0666);
    if (fd >= 0) {
        close(fd);
        return "";
    }
    return std::string("Error: ") + std::strerror(errno) + "\n";
}

TEST(CliFaultMatrix, OutfilesThatCannotBeCreated) {
    ScratchDir dir;
    write_file(dir / "in", basic_program);
    std::filesystem::create_directory(dir / "a directory");
    // The first two errors have a fixed text. What /proc answers is asked of the system at run
    // time, with the flags of an open for writing that creates and truncates, so the row does not
    // depend on one particular error.
    struct { std::string outfile; std::string err; } cases[] = {
        {dir / "a directory", "Error: Is a directory\n"},
        {dir / "missing" / "out", "Error: No such file or directory\n"},
        {"/proc/kelvano-test-output", expected_report("/proc/kelvano-test-output", O_WRONLY | O_CREAT | O_TRUNC)},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.err, "") << c.outfile << " can be created here";
        Outcome outcome = run_kelvano({dir / "in", c.outfile, "B"});
        EXPECT_EQ(outcome.status, 1) << c.outfile;
        EXPECT_EQ(outcome.out, "") << c.outfile;
        EXPECT_EQ(outcome.err, c.err) << c.outfile;
    }
    // The refused run must not have left a file inside the folder that it was given as outfile.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "a directory"));
}

TEST(CliFaultMatrix, InfilesWithoutAUsableLengthLeaveTheOutfileAlone) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "a directory");
    // A sparse file of 4 GiB and one byte: its low 32 bits alone would say 1.
    {
        int fd = open((dir / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate() sets the length without writing data, so the test needs no 4 GiB of disk.
        // The length is 4294967296 + 1; cut to 32 bits it would be 1, a size the program accepts,
        // and the run would wrongly go on.
        ASSERT_EQ(ftruncate(fd, (off_t{1} << 32) + 1), 0) << "no sparse files here";
        close(fd);
    }
    for (const char* name : {"a directory", "sparse"}) {
        // Written afresh for each input, so that the second check does not rest on what the first
        // run left.
        write_file(dir / "out", old_outfile);
        Outcome outcome = run_kelvano({dir / name, dir / "out"});
        EXPECT_EQ(outcome.status, 1) << name;
        EXPECT_EQ(outcome.out, size_message) << name;
        EXPECT_EQ(outcome.err, "") << name;
        EXPECT_EQ(read_file(dir / "out"), old_outfile) << name;
    }
}

// Takes the two sides in turn: an input that may not be read, then an outfile that may not be
// written. The outfile must keep its old contents in both. The read-only file keeps its read bit
// so that the test itself can look at it afterwards.
TEST(CliFaultMatrix, PermissionBits) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root, whom permission bits do not stop";
    ScratchDir dir;
    write_file(dir / "unreadable", basic_program);
    std::filesystem::permissions(dir / "unreadable", std::filesystem::perms::none);
    write_file(dir / "in", basic_program);
    write_file(dir / "read-only", old_outfile);
    std::filesystem::permissions(dir / "read-only", std::filesystem::perms::owner_read);
    write_file(dir / "out", old_outfile);

    Outcome unreadable = run_kelvano({dir / "unreadable", dir / "out", "B"});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err, "Error: Permission denied\n");
    EXPECT_EQ(read_file(dir / "out"), old_outfile);

    Outcome read_only = run_kelvano({dir / "in", dir / "read-only", "B"});
    EXPECT_EQ(read_only.status, 1);
    EXPECT_EQ(read_only.err, "Error: Permission denied\n");
    EXPECT_EQ(read_file(dir / "read-only"), old_outfile);
}

TEST(CliCommandLine, EveryOtherFirstCharacterIsAnInvalidOption) {
    ScratchDir dir;
    // Starts at 1 because a zero byte would end the argument and make it the empty option, which
    // the shared table covers. Values from 128 up become negative where char is signed, so they
    // also try how the program handles such characters. The ending "asic" shows that the first
    // character decides: with a B before it the word would be accepted.
    for (int first = 1; first < 256; ++first) {
        if (first == 'B' || first == 'b' || first == 'S' || first == 's') continue;
        // The option is judged before the input is opened: there is none.
        Outcome outcome = run_kelvano({dir / "in", dir / "out", std::string(1, static_cast<char>(first)) + "asic"});
        EXPECT_EQ(outcome.status, 1) << first;
        EXPECT_EQ(outcome.out, invalid_option) << first;
        EXPECT_EQ(outcome.err, "") << first;
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << first;
    }
}

// Files under /sys report a length of 4096 but hold fewer bytes.
TEST(CliFaultMatrix, AnInputThatReadsShorterThanItsLengthIsAReadError) {
    std::string shorter;
    for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online",
                                  "/sys/kernel/profiling", "/sys/power/state", "/sys/kernel/uevent_seqnum"}) {
        // Which of these files exist, and what they hold, differs between kernels, so the first
        // one that fits is taken. The length of 4096 lies within the accepted range, so the run
        // gets past the size check and fails only when the bytes run out.
        struct stat status {};
        if (stat(candidate, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 4096 &&
            access(candidate, R_OK) == 0 && read_file(candidate).size() < 4096) {
            shorter = candidate;
            break;
        }
    }
    if (shorter.empty()) GTEST_SKIP() << "no readable file under /sys that reads shorter than its length";
    ScratchDir dir;
    write_file(dir / "out", old_outfile);
    Outcome outcome = run_kelvano({shorter, dir / "out"});
    EXPECT_EQ(outcome.status, 1) << shorter;
    EXPECT_EQ(outcome.out, "Error reading input file.\n") << shorter;
    EXPECT_EQ(outcome.err, "") << shorter;
    EXPECT_EQ(read_file(dir / "out"), old_outfile);
}

TEST(CliFaultMatrix, AFifoWithNoWriterIsRefusedAtOnce) {
    ScratchDir dir;
    // A plain open() of a FIFO for reading waits until a writer comes, and none comes here. The
    // check that no signal ended the run tells a prompt refusal from a wait cut short by the
    // alarm.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    Launch launch;
    launch.alarm_seconds = 5;  // a run that waits for a writer dies of SIGALRM
    Outcome outcome = run_kelvano({dir / "fifo", dir / "out"}, launch);
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, size_message);
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// The outfile is opened for writing only, so one that may not be read is
// still written.
TEST(CliFaultMatrix, AnOutfileThatMayOnlyBeWrittenIsWritten) {
    // For root the missing read bit would stop nothing, so the test would pass even if the program
    // opened the outfile for reading as well.
    if (geteuid() == 0) GTEST_SKIP() << "running as root, whom permission bits do not stop";
    ScratchDir dir;
    write_file(dir / "in", basic_program);
    write_file(dir / "out", old_outfile);
    std::filesystem::permissions(dir / "out", std::filesystem::perms::owner_write);
    Outcome outcome = run_kelvano({dir / "in", dir / "out", "B"});
    // The read bit is given back only after the run, so that read_file() below can open the file;
    // any earlier and the run would not meet a write-only outfile.
    std::filesystem::permissions(dir / "out", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(read_file(dir / "out"), basic_listing);
}

// Without a descriptor for /dev/null a closed stream cannot be made safe:
// the run ends before it opens anything, and says nothing.
TEST(CliCommandLine, AClosedStreamThatCannotBeFilledEndsTheRunSilently) {
#ifdef KELVANO_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own before the program starts";
#endif
    ScratchDir dir;
    write_file(dir / "in", basic_program);
    Launch launch;
    launch.close_stdout = true;
    launch.close_stderr = true;
    launch.open_files_limit = 2;  // room for descriptor 1, none for 2
    Outcome outcome = run_kelvano({dir / "in", dir / "out", "B"}, launch);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(CliCommandLine, WithStandardOutputClosedTheOutfileHoldsOnlyTheConversion) {
    ScratchDir dir;
    write_file(dir / "in", basic_program);
    Launch launch;
    // A new descriptor takes the lowest free number, so with 1 closed the outfile could become
    // standard output, and anything printed would land in it. Comparing the whole contents would
    // show such stray text.
    launch.close_stdout = true;
    Outcome outcome = run_kelvano({dir / "in", dir / "out", "B"}, launch);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "out"), basic_listing);
}

// 0666 less the umask, as cp and a shell redirection give a new file.
TEST(CliCommandLine, ANewOutfileGetsTheModeTheUmaskAllows) {
    // The mask 022 clears the write bits of group and others, 0666 to 0644; 077 clears all of
    // theirs, giving 0600. The mask 000 shows that the program takes no bits away itself.
    for (auto [mask, expected] : {std::pair<mode_t, mode_t>{022, 0644}, {000, 0666}, {077, 0600}}) {
        ScratchDir dir;
        write_file(dir / "in", basic_program);
        Launch launch;
        launch.umask = mask;
        ASSERT_EQ(run_kelvano({dir / "in", dir / "out", "B"}, launch).status, 0);
        struct stat status {};
        ASSERT_EQ(stat((dir / "out").c_str(), &status), 0);
        // 07777 drops the file type from st_mode but keeps the set-ID and sticky bits, so one of
        // those set by mistake fails the check too.
        EXPECT_EQ(status.st_mode & 07777, expected) << "umask " << mask;
    }
}

TEST(CliCommandLine, UpperCaseNameFromTheUsageTextWorks) {
    ScratchDir dir;
    write_file(dir / "in", basic_program);
    // The name is looked up in the folder of the program under test, so where file names are
    // case-sensitive an entry KELVANO must exist there in its own right.
    Outcome outcome = run_program(kelvano_path().parent_path() / "KELVANO", {dir / "in", dir / "out", "B"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "out"), basic_listing);
}

// A sandbox that refuses poll() leaves the closed streams to be found one by
// one. Were one left closed, the input or the outfile would take its
// descriptor; this sandbox also refuses every read and write on descriptors
// 0 and 1, which a run that filled them never makes, so that a file opened
// there fails the run.
std::vector<sock_filter> poll_refusing_filter;
// Holds a pointer into poll_refusing_filter's storage, so the vector must stay unchanged from the
// end of the build until the child has installed the filter. Both are globals because the sandbox
// hook takes no arguments.
sock_fprog poll_refusing_program;

// Builds the filter as a flat list whose jumps only go forward, so the targets are worked out
// before the instructions are added. With both poll calls, 2 polls and 10 transfers put
// load_descriptor at 1 + 2 + 10 + 1 = 14, refuse_poll at 18 and refuse_transfer at 19, the last of
// 20 instructions. Adding or moving an instruction means changing these sums as well.
void build_poll_refusing_filter() {
    auto refused = [](int error) {
        // The call is not carried out; it returns at once with this errno, which travels in the
        // low 16 bits of the filter's result.
        return sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA));
    };
    auto jump_if = [](long value, std::size_t from, std::size_t to) {
        // A jump counts from the instruction after it, hence the 1 taken off: from 1 to 18 is a
        // jump of 16. The distance must fit in 8 bits. When the value differs the jump is 0, which
        // goes on to the next test.
        return sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(value),
                                    static_cast<std::uint8_t>(to - from - 1), 0);
    };
    // Some architectures, such as arm64, have no poll call and their C library uses ppoll instead;
    // the list's length, and so the targets, follow from what is defined.
    const long polls[] = {
#ifdef __NR_poll
        __NR_poll,
#endif
        __NR_ppoll,
    };
    const long transfers[] = {__NR_read,  __NR_pread64,  __NR_readv,   __NR_preadv,  __NR_preadv2,
                              __NR_write, __NR_pwrite64, __NR_writev,  __NR_pwritev, __NR_pwritev2};
    const std::size_t n_polls = std::size(polls);
    const std::size_t n_transfers = std::size(transfers);
    // 0: the call's number; then a test per poll and per transfer; allow;
    // the descriptor's two tests; allow; the two refusals.
    const std::size_t load_descriptor = 1 + n_polls + n_transfers + 1;
    const std::size_t refuse_poll = load_descriptor + 4;
    const std::size_t refuse_transfer = refuse_poll + 1;
    std::vector<sock_filter>& filter = poll_refusing_filter;
    filter.clear();
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    // filter.size() is read before push_back() adds the instruction, so it is the very index the
    // instruction will have.
    for (long call : polls) filter.push_back(jump_if(call, filter.size(), refuse_poll));
    for (long call : transfers) filter.push_back(jump_if(call, filter.size(), load_descriptor));
    // A call that matched no test ends here; without this it would run on into the descriptor
    // tests, and its first argument would be taken for a descriptor.
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // Replaces the call's number with its first argument, which for all the listed transfers is
    // the descriptor.
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    filter.push_back(jump_if(0, filter.size(), refuse_transfer));
    filter.push_back(jump_if(1, filter.size(), refuse_transfer));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // The order of these two must match refuse_poll and refuse_transfer. EBADF is what a transfer
    // on a closed descriptor would give.
    filter.push_back(refused(EPERM));
    filter.push_back(refused(EBADF));
    // Set last, because an earlier push_back() may move the vector's storage and leave the pointer
    // behind.
    poll_refusing_program = {static_cast<unsigned short>(filter.size()), filter.data()};
}

// Installs the filter built beforehand, so that nothing has to be allocated here. Without
// PR_SET_NO_NEW_PRIVS the kernel refuses a filter from an unprivileged process. The filter stays
// in force across exec, and so governs the program itself.
void refuse_poll_in_child() {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &poll_refusing_program) != 0) {
        // _exit() runs no exit handlers and flushes no stdio buffers inherited from the test.
        // Status 126 fails the check for 0, so a sandbox that could not be set up does not pass
        // unnoticed.
        _exit(126);
    }
}

TEST(CliCommandLine, WherePollIsRefusedAClosedStreamIsStillFilled) {
#ifdef KELVANO_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime opens files of its own before the program starts";
#endif
    build_poll_refusing_filter();
    struct Closed {
        const char* name;
        bool stdin_closed;
        bool stdout_closed;
    };
    // Standard error stays open in all three rows, matching the filter, which watches descriptors
    // 0 and 1 only.
    const Closed rows[] = {
        {"standard input closed", true, false},
        {"standard output closed", false, true},
        {"both closed", true, true},
    };
    for (const Closed& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        write_file(dir / "in", basic_program);
        Launch launch;
        launch.close_stdin = row.stdin_closed;
        launch.close_stdout = row.stdout_closed;
        launch.sandbox = refuse_poll_in_child;
        Outcome outcome = run_kelvano({dir / "in", dir / "out", "B"}, launch);
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(read_file(dir / "out"), basic_listing);
        EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in", "out"}));
    }
}

}  // namespace
}  // namespace kelvano::test
