// Shared helpers of the POSIX tests: the real program run as a user runs
// it, and files and folders for it; with the engine's helpers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

#include "engine_support.h"

namespace kelvano::test {

// The result of running the built program.
struct Outcome {
    int status = -1;  // exit status, or -1 when it did not exit normally
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};

// How the program is started, beyond its arguments. All of it survives exec,
// as it does when a shell starts the program.
struct Launch {
    std::optional<mode_t> umask;                // the creation mask, when set
    std::optional<rlim_t> file_size_limit;      // RLIMIT_FSIZE in bytes, when set
    bool ignore_file_size_signal = false;       // SIGXFSZ ignored rather than default
    std::vector<int> ignored_signals;           // further signals ignored at start
    bool close_stdin = false;                   // started with standard input closed
    bool close_stdout = false;                  // started with standard output closed
    bool close_stderr = false;                  // started with standard error closed
    bool stdout_to_closed_pipe = false;         // standard output a pipe nobody reads
    std::optional<rlim_t> open_files_limit;     // RLIMIT_NOFILE, when set, with no descriptor above 2 left open
    int blocked_pending_signal = 0;             // started with this signal blocked and pending
    unsigned alarm_seconds = 10;                // SIGALRM ends a run that hangs
    std::optional<uid_t> user;                  // run as this user (needs root)
    std::optional<gid_t> group;                 // and this group; the user's number when unset
    std::vector<gid_t> groups;                  // and these supplementary groups
    void (*sandbox)() = nullptr;                // installed last before exec (a seccomp filter survives it);
                                                // async-signal-safe, exits 126 when it cannot
};

// Runs the program at `program` with the arguments `args` (argv[1] on).
Outcome run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const Launch& launch = {});
Outcome run_kelvano(const std::vector<std::string>& args, const Launch& launch = {});

// In a freshly forked child: standard input from /dev/null, standard output
// and error into the two files; exits 126 when that fails.
void capture_streams_in_child(const std::string& out_path, const std::string& err_path);

// Waits for the child `pid` and reads the standard output and error it wrote
// to the two files.
Outcome wait_for_child(pid_t pid, const std::string& out_path, const std::string& err_path);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

std::filesystem::path kelvano_path();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// A fresh directory for one test, removed afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The program's run() in a forked child, as `kelvano <args>`: standard
// input from /dev/null, standard output and error into files of `streams`,
// then `prepare` (which may put calls of its own in the seams, or other
// standard streams in place), and SIGALRM after `alarm_seconds`, so that a
// run that hangs ends. start_in_process() returns the child's id, for
// wait_in_process(); run_in_process() waits for it.
pid_t start_in_process(const ScratchDir& streams, const std::vector<std::string>& args,
                       const std::function<void()>& prepare, unsigned alarm_seconds = 5);
Outcome wait_in_process(pid_t pid, const ScratchDir& streams);
Outcome run_in_process(const ScratchDir& streams, const std::vector<std::string>& args,
                       const std::function<void()>& prepare, unsigned alarm_seconds = 5);

// Where the seams of an in-process run note what they saw, one line a note:
// set before the fork, read after the child ended. A note opens the file
// afresh, so that the child's own descriptors and streams stay as they are.
extern std::string call_log;
void note(const std::string& line);

}  // namespace kelvano::test
