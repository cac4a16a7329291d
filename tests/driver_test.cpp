// The run sequence in-process, with the system calls that fail only on a
// sick machine made to fail through the driver's seams. Each run goes in a
// child process, since a failure ends the process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "driver/run.h"
#include "expected_texts.h"
#include "system/system_calls.h"
#include "test_support.h"

namespace kelvano::test {
namespace {

const std::string io_error_report = std::string("Error: ") + std::strerror(EIO) + "\n";
const std::string loss_report = std::string("Error: the original could not be put back: ") + std::strerror(EIO) + "\n";
const std::string converted_unsure_report = converted_unsure + std::strerror(EIO) + "\n";
const std::string input(40000, 'A');  // converts into three write requests
const std::string conversion(40000, 'a');
const std::string old_output = "old contents\n";

const std::string write_error = "Error writing output file.\n";

const auto real_name_file = system_calls.name_file;

// Counts the calls of each seam, so that a fake can fail the n-th.
int closes, allocations, writes;

ssize_t short_read(int file_handle, void* bytes, std::size_t count) {
    return ::read(file_handle, bytes, count - 1);
}
ssize_t failing_read(int, void*, std::size_t) {
    errno = EIO;
    return -1;
}
template <int failing_call>
int close_failing(int file_handle) {
    ::close(file_handle);
    if (++closes != failing_call) return 0;
    errno = EIO;
    return -1;
}
int failing_sync(int) {
    errno = EIO;
    return -1;
}
template <int failing_call>
void* allocate_failing(std::size_t size) {
    return ++allocations == failing_call ? nullptr : std::malloc(size);
}
ssize_t failing_write(int, const std::uint8_t*, std::size_t) {
    errno = ENOSPC;
    return -1;
}
// The signal arrives while the second request is under way.
template <int signal_number>
ssize_t write_then_signal(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    if (++writes == 2) std::raise(signal_number);
    return ::write(file_handle, bytes, count);
}

template <int error>
int make_file_failing(int, const char*) {
    errno = error;
    return -1;
}
template <int error>
int rename_failing(int, const char*, const char*) {
    errno = error;
    return -1;
}
ssize_t first_write_out_of_space(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    if (++writes == 1) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(file_handle, bytes, count);
}
int failing_attribute(int, const char*, const void*, std::size_t) {
    errno = EPERM;
    return -1;
}
ssize_t failing_write_at(int, const std::uint8_t*, std::size_t, std::int64_t) {
    errno = EIO;
    return -1;
}
ssize_t write_at_out_of_space(int, const std::uint8_t*, std::size_t, std::int64_t) {
    errno = ENOSPC;
    return -1;
}
// The first request goes through, the second finds the disk full.
ssize_t second_write_at_out_of_space(int file_handle, const std::uint8_t* bytes, std::size_t count,
                                     std::int64_t offset) {
    if (++writes == 2) return write_at_out_of_space(file_handle, bytes, count, offset);
    return ::pwrite(file_handle, bytes, count, offset);
}
// Fails unless the file written has no name yet, and the name it is given
// once complete is hidden and named after the original.
ssize_t write_checking_no_name(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    struct stat status {};
    if (fstat(file_handle, &status) != 0 || status.st_nlink != 0) {
        errno = EIO;
        return -1;
    }
    return ::write(file_handle, bytes, count);
}
int name_file_checking_the_name(int file_handle, int folder, const char* name) {
    if (std::string_view(name).substr(0, 12) != ".in.kelvano-") {
        errno = EIO;
        return -1;
    }
    return real_name_file(file_handle, folder, name);
}
// The new file cannot be made, so the original is written directly.
void without_room() { system_calls.make_file = make_file_failing<EACCES>; }

// What an in-place run leaves of the file's inode.
enum class Inode { any, kept, replaced };

struct Fault {
    const char* name;
    void (*prepare)();
    bool in_place;  // outfile is the infile
    int status;     // -1 when the run must die of `signal`
    int signal;
    std::string out;
    std::string err;
    std::string file_after;  // the outfile, or the original when in place
    Inode inode = Inode::any;
    const char* attribute = nullptr;  // a user attribute the input is given first
};

const Fault faults[] = {
    {"a read that comes up short", [] { system_calls.read = short_read; }, false, 1, 0,
     "Error reading input file.\n", "", old_output},
    {"a read that fails", [] { system_calls.read = failing_read; }, false, 1, 0, "Error reading input file.\n", "",
     old_output},
    {"no memory for the read buffer", [] { system_calls.allocate = allocate_failing<1>; }, false, 1, 0,
     "Error: not enough memory for read buffer.\n", "", old_output},
    {"no memory for the write buffer", [] { system_calls.allocate = allocate_failing<2>; }, false, 1, 0,
     "Error: not enough memory for write buffer.\n", "", old_output},
    {"the input's close fails", [] { system_calls.close = close_failing<1>; }, false, 1, 0, "", io_error_report,
     old_output},
    {"the output's close fails", [] { system_calls.close = close_failing<2>; }, false, 1, 0, "", io_error_report,
     conversion},
    {"in place, the new file's close fails", [] { system_calls.close = close_failing<2>; }, true, 1, 0, "",
     io_error_report, input, Inode::kept},
    {"in place, the new file cannot be made durable", [] { system_calls.sync = failing_sync; }, true, 1, 0, "",
     io_error_report, input, Inode::kept},
    {"in place, every write fails for want of space: the new file's, then the file's own", [] {
         system_calls.write = failing_write;
         system_calls.write_at = write_at_out_of_space;
     }, true, 1, 0, write_error, "", input, Inode::kept},
    {"in place, SIGHUP ignored from the start, as nohup leaves it",
     [] {
         std::signal(SIGHUP, SIG_IGN);
         system_calls.write = write_then_signal<SIGHUP>;
     },
     true, 0, 0, "", "", conversion, Inode::replaced},
    {"in place, the new file has no name while it is written, then one hidden and named after the original",
     [] {
         system_calls.write = write_checking_no_name;
         system_calls.name_file = name_file_checking_the_name;
     },
     true, 0, 0, "", "", conversion, Inode::replaced},
    // Each reason the new file cannot be made: the file is written directly.
    {"no permission in the folder", without_room, true, 0, 0, "", "", conversion, Inode::kept},
    {"EPERM at creation", [] { system_calls.make_file = make_file_failing<EPERM>; }, true, 0, 0, "", "",
     conversion, Inode::kept},
    {"a read-only folder", [] { system_calls.make_file = make_file_failing<EROFS>; }, true, 0, 0, "", "",
     conversion, Inode::kept},
    {"no inode left", [] { system_calls.make_file = make_file_failing<ENOSPC>; }, true, 0, 0, "", "",
     conversion, Inode::kept},
    {"a quota reached", [] { system_calls.make_file = make_file_failing<EDQUOT>; }, true, 0, 0, "", "",
     conversion, Inode::kept},
    {"no descriptor left", [] { system_calls.make_file = make_file_failing<EMFILE>; }, true, 0, 0, "", "",
     conversion, Inode::kept},
    {"no descriptor left in the system", [] { system_calls.make_file = make_file_failing<ENFILE>; }, true, 0, 0,
     "", "", conversion, Inode::kept},
    {"no kernel memory", [] { system_calls.make_file = make_file_failing<ENOMEM>; }, true, 0, 0, "", "",
     conversion, Inode::kept},
    {"a name too long", [] { system_calls.make_file = make_file_failing<ENAMETOOLONG>; }, true, 0, 0, "", "",
     conversion, Inode::kept},
    {"the new file's write finds the disk full", [] { system_calls.write = first_write_out_of_space; }, true, 0,
     0, "", "", conversion, Inode::kept},
    {"an attribute the new file may not be given",
     [] { system_calls.set_attribute = failing_attribute; }, true, 0, 0, "", "", conversion, Inode::kept,
     "user.origin"},
    // Each refused rename: the file is written directly.
    {"a rename refused by a sticky folder", [] { system_calls.exchange = rename_failing<EPERM>; }, true, 0, 0, "",
     "", conversion, Inode::kept},
    {"a rename refused for permission", [] { system_calls.exchange = rename_failing<EACCES>; }, true, 0, 0, "", "",
     conversion, Inode::kept},
    {"a bind-mounted file", [] { system_calls.exchange = rename_failing<EBUSY>; }, true, 0, 0, "", "", conversion,
     Inode::kept},
    {"a rename across mounts", [] { system_calls.exchange = rename_failing<EXDEV>; }, true, 0, 0, "", "",
     conversion, Inode::kept},
    {"a rename that fails otherwise", [] { system_calls.exchange = rename_failing<EIO>; }, true, 1, 0, "",
     io_error_report, input, Inode::kept},
    // A direct write that does not complete puts the original back.
    {"direct, a write fails",
     [] {
         without_room();
         system_calls.write_at = second_write_at_out_of_space;
     },
     true, 1, 0, write_error, "", input, Inode::kept},
    {"direct, the sync fails",
     [] {
         without_room();
         system_calls.sync = failing_sync;
     },
     true, 1, 0, "", io_error_report, input, Inode::kept},
    // Once cut, the file holds the conversion, durable: the failure is
    // reported as such, and nothing is put back.
    {"direct, the close fails",
     [] {
         without_room();
         system_calls.close = close_failing<2>;
     },
     true, 1, 0, "", converted_unsure_report, conversion, Inode::kept},
    {"direct, a write fails and so does putting the original back: both are reported",
     [] {
         without_room();
         system_calls.write_at = second_write_at_out_of_space;
         system_calls.restore_write_at = failing_write_at;
     },
     true, 1, 0, write_error, loss_report, std::string(16384, 'a') + input.substr(16384), Inode::kept},
    {"standard error closed and the output's close fails: the report is not written into the outfile",
     [] {
         close(STDERR_FILENO);
         system_calls.close = close_failing<2>;
     },
     false, 1, 0, "", "", conversion},
    {"standard output closed and a write fails: the message is not written into the outfile",
     [] {
         close(STDOUT_FILENO);
         system_calls.write = failing_write;
     },
     false, 1, 0, "", "", ""},
};


TEST(RunSequence, EachFailureOfTheSystemGetsItsMessageAndLosesNothing) {
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", input);
        if (fault.attribute) {
            ASSERT_EQ(setxattr((dir / "in").c_str(), fault.attribute, "x", 1, 0), 0);
        }
        if (!fault.in_place) write_file(dir / "out", old_output);
        std::string outfile = fault.in_place ? dir / "in" : dir / "out";
        struct stat before {};
        ASSERT_EQ(stat(outfile.c_str(), &before), 0);

        Outcome outcome = run_in_process(streams, {dir / "in", outfile}, fault.prepare);
        EXPECT_EQ(outcome.status, fault.status);
        EXPECT_EQ(outcome.signal, fault.signal);
        EXPECT_EQ(outcome.out, fault.out);
        EXPECT_EQ(outcome.err, fault.err);
        EXPECT_TRUE(read_file(outfile) == fault.file_after) << "the file holds " << read_file(outfile).size()
                                                            << " bytes";
        std::vector<std::string> expected_names{"in"};
        if (!fault.in_place) expected_names.emplace_back("out");
        EXPECT_EQ(folder_names(dir.path()), expected_names) << "a stray file was left";
        struct stat after {};
        ASSERT_EQ(stat(outfile.c_str(), &after), 0);
        if (fault.inode == Inode::kept) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        } else if (fault.inode == Inode::replaced) {
            EXPECT_NE(after.st_ino, before.st_ino) << "the file was written directly";
        }
        if (fault.in_place) {
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
    }
}

// Every signal whose default action ends the process and that a handler
// can catch, the faults among them.
std::vector<int> ending_signals() {
    std::vector<int> signals{SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                             SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPWR, SIGSTKFLT, SIGSEGV,
                             SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGSYS,  SIGTRAP};
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) signals.push_back(real_time);
    return signals;
}

int raised_signal;  // set before the fork, read by the child's write seam

ssize_t write_then_raise(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    if (++writes == 2) std::raise(raised_signal);
    return ::write(file_handle, bytes, count);
}
ssize_t write_at_then_raise(int file_handle, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    if (++writes == 2) std::raise(raised_signal);
    return ::pwrite(file_handle, bytes, count, offset);
}

// As another process sends it (SI_USER), while the request is in the
// system's hands: what it wrote is not counted yet.
ssize_t write_at_sent_meanwhile(int file_handle, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    ssize_t written = ::pwrite(file_handle, bytes, count, offset);
    if (++writes == 2) kill(getpid(), raised_signal);
    return written;
}

// Arriving in the middle of the conversion, through a new file or written
// directly, each leaves the original whole and ends the run by itself.
TEST(RunSequence, EachEndingSignalLeavesTheOriginalAndEndsTheRun) {
    struct Path {
        const char* name;
        void (*prepare)();
    };
    const Path paths[] = {
        {"through a new file, ", [] { system_calls.write = write_then_raise; }},
        {"written directly, ",
         [] {
             without_room();
             system_calls.write_at = write_at_then_raise;
         }},
        {"written directly, sent by a process during a write, ",
         [] {
             without_room();
             system_calls.write_at = write_at_sent_meanwhile;
         }},
    };
    for (const Path& path : paths) {
        for (int signal_number : ending_signals()) {
            SCOPED_TRACE(std::string(path.name) + strsignal(signal_number));
            ScratchDir streams;
            ScratchDir dir;
            write_file(dir / "in", input);
            raised_signal = signal_number;
            Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, path.prepare);
            EXPECT_EQ(outcome.signal, signal_number);
            EXPECT_EQ(outcome.out + outcome.err, "");
            EXPECT_TRUE(read_file(dir / "in") == input) << "the file holds " << read_file(dir / "in").size() << " bytes";
            EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
        }
    }
}

// Putting the original back fails as well: the run still dies of the
// signal, and the loss is reported.
TEST(RunSequence, ASignalWhoseRestoreFailsReportsTheLoss) {
    ScratchDir streams;
    ScratchDir dir;
    write_file(dir / "in", input);
    raised_signal = SIGTERM;
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
        without_room();
        system_calls.write_at = write_at_then_raise;
        system_calls.restore_write_at = failing_write_at;
    });
    EXPECT_EQ(outcome.signal, SIGTERM);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, loss_report);
}

}  // namespace
}  // namespace kelvano::test
