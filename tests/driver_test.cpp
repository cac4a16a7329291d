// The run sequence in-process, with the system calls that fail only on a
// sick machine made to fail through the driver's seams. Each run goes in a
// child process, since a failure ends the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "driver/run.h"
#include "test_support.h"

namespace kelvano::test {
namespace {

const std::string io_error_report = std::string("Error: ") + std::strerror(EIO) + "\n";
const std::string input(40000, 'A');  // converts into three write requests
const std::string conversion(40000, 'a');
const std::string old_output = "old contents\n";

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

struct Fault {
    const char* name;
    void (*prepare)();
    bool in_place;  // outfile is the infile
    int status;     // -1 when the run must die of `signal`
    int signal;
    std::string out;
    std::string err;
    std::string file_after;  // the outfile, or the original when in place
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
     io_error_report, input},
    {"in place, the new file cannot be made durable", [] { system_calls.sync = failing_sync; }, true, 1, 0, "",
     io_error_report, input},
    {"in place, a write fails", [] { system_calls.write = failing_write; }, true, 1, 0,
     "Error writing output file.\n", "", input},
    {"in place, SIGINT", [] { system_calls.write = write_then_signal<SIGINT>; }, true, -1, SIGINT, "", "", input},
    {"in place, SIGTERM", [] { system_calls.write = write_then_signal<SIGTERM>; }, true, -1, SIGTERM, "", "",
     input},
    {"in place, SIGHUP", [] { system_calls.write = write_then_signal<SIGHUP>; }, true, -1, SIGHUP, "", "", input},
    {"in place, SIGHUP ignored from the start, as nohup leaves it",
     [] {
         std::signal(SIGHUP, SIG_IGN);
         system_calls.write = write_then_signal<SIGHUP>;
     },
     true, 0, 0, "", "", conversion},
    {"standard output closed and a write fails: the message is not written into the outfile",
     [] {
         close(STDOUT_FILENO);
         system_calls.write = failing_write;
     },
     false, 1, 0, "", "", ""},
};

// Runs `run()` in a child after `prepare`, with its standard output and
// error captured in files of `dir`.
Outcome run_in_child(const ScratchDir& dir, const std::vector<std::string>& args, void (*prepare)()) {
    std::string out_path = dir / "stdout";
    std::string err_path = dir / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        capture_streams_in_child(out_path, err_path);
        prepare();
        std::vector<const char*> argv{"kelvano"};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        _exit(run(static_cast<int>(argv.size()), argv.data()));
    }
    return wait_for_child(pid, out_path, err_path);
}

TEST(RunSequence, EachFailureOfTheSystemGetsItsMessageAndLosesNothing) {
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", input);
        if (!fault.in_place) write_file(dir / "out", old_output);
        std::string outfile = fault.in_place ? dir / "in" : dir / "out";

        Outcome outcome = run_in_child(streams, {dir / "in", outfile}, fault.prepare);
        EXPECT_EQ(outcome.status, fault.status);
        EXPECT_EQ(outcome.signal, fault.signal);
        EXPECT_EQ(outcome.out, fault.out);
        EXPECT_EQ(outcome.err, fault.err);
        EXPECT_TRUE(read_file(outfile) == fault.file_after) << "the file holds " << read_file(outfile).size()
                                                            << " bytes";
        std::vector<std::string> expected_names{"in"};
        if (!fault.in_place) expected_names.emplace_back("out");
        EXPECT_EQ(folder_names(dir.path()), expected_names) << "a stray file was left";
    }
}

}  // namespace
}  // namespace kelvano::test
