/*
 * Runs a program, or run() itself, in a forked child and collects how it ended and what it wrote.
 * Both ways share one path: the child first points its standard streams at files in a scratch
 * directory and resets its signals, then either execs or calls run(), while the parent waits and
 * reads the files back. The in-process way splits starting from waiting, so a test can act on the
 * live child; the same ScratchDir must be given to both halves and outlive the child.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <csignal>
#include <sstream>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/run.h"

namespace kelvano::test {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so a missing file and an empty one
    // look the same to the caller.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path kelvano_path() { return KELVANO_PROGRAM; }

namespace {

// Every signal at its default and none blocked, whatever the test runner
// was started with (nohup ignores SIGHUP, ctest resets it): a run in
// process starts as the program would from a plain shell.
void reset_signals_in_child() {
    // SIGKILL and SIGSTOP are skipped because the system lets no process change what they do.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP) signal(signal_number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

Outcome run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const Launch& launch) {
    // Removed on return, by which time wait_for_child() has read both files into the outcome.
    ScratchDir streams;
    std::string out_path = streams / "stdout";
    std::string err_path = streams / "stderr";

    std::string program_text = program.string();
    // The argument vector is built before the fork because allocating is not async-signal-safe in
    // the child. Its pointers lead into program_text and copies, which must stay unchanged until
    // exec: args {"a", "b"} give program, "a", "b", null.
    std::vector<char*> argv{program_text.data()};
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char* no_environment[] = {nullptr};

    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        capture_streams_in_child(out_path, err_path);
        // Comes before the launch's own signal settings, which it would otherwise undo.
        reset_signals_in_child();
        if (launch.close_stdout) close(1);
        if (launch.close_stderr) close(2);
        if (launch.stdout_to_closed_pipe) {
            int ends[2];
            // With the read end closed too, a write to standard output raises SIGPIPE, or fails
            // with EPIPE where the launch ignores that signal.
            if (pipe(ends) != 0 || dup2(ends[1], 1) < 0) _exit(126);
            close(ends[0]);
            close(ends[1]);
        }
        if (launch.umask) umask(*launch.umask);
        if (launch.file_size_limit) {
            // Soft and hard limit are equal, so an unprivileged program cannot raise it again. The
            // captured output files count against it as well.
            rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        signal(SIGXFSZ, launch.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // After the two defaults above, so that a signal listed here stays ignored even if it is
        // SIGPIPE or SIGXFSZ.
        for (int ignored : launch.ignored_signals) signal(ignored, SIG_IGN);
        // The user changes last, since giving up root also gives up the right to change groups.
        // With user 1000 and no group, the group becomes 1000. The output files are already open,
        // so the new user needs no access to their directory.
        if (launch.user && (setgroups(launch.groups.size(), launch.groups.data()) != 0 ||
                            setgid(launch.group.value_or(*launch.user)) != 0 || setuid(*launch.user) != 0)) {
            _exit(126);
        }
        alarm(launch.alarm_seconds);  // a pending alarm survives exec
        sigset_t blocked;
        sigemptyset(&blocked);
        if (launch.blocked_pending_signal != 0) sigaddset(&blocked, launch.blocked_pending_signal);
        // The mask must be in place before the raise below; otherwise the signal would act at once
        // instead of staying pending.
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
        // A pending signal survives exec, as it does its mask.
        if (launch.blocked_pending_signal != 0) raise(launch.blocked_pending_signal);
        if (launch.open_files_limit) {
            // Descriptors the test runner left open would count against it,
            // where a shell's `ulimit -n` leaves a program all of its own.
            close_range(3, ~0U, 0);
            // The limit bounds descriptor numbers: 4 allows 0 to 3, so one file can be open beside
            // the three standard streams.
            rlimit limit{*launch.open_files_limit, *launch.open_files_limit};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        execve(program_text.c_str(), argv.data(), no_environment);
        // Reached only when exec fails; 127 tells that apart from the 126 of a failed setup step.
        _exit(127);
    }
    return wait_for_child(pid, out_path, err_path);
}

void capture_streams_in_child(const std::string& out_path, const std::string& err_path) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    for (int fd : {in, out, err}) {
        // A descriptor of 2 or below is itself a standard stream, as when the runner started with
        // one closed, and has to stay open.
        if (fd > 2) close(fd);
    }
}

Outcome wait_for_child(pid_t pid, const std::string& out_path, const std::string& err_path) {
    Outcome outcome;
    int wait_status = 0;
    // A failed fork gives -1, which waitpid would take as any child. The outcome then keeps status
    // -1 and signal 0.
    if (pid > 0 && waitpid(pid, &wait_status, 0) == pid) {
        if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
        // A child that exits with 3 gives status 3 and signal 0; one ended by SIGALRM gives status
        // -1 and that signal's number.
        if (WIFSIGNALED(wait_status)) outcome.signal = WTERMSIG(wait_status);
    }
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
}

Outcome run_kelvano(const std::vector<std::string>& args, const Launch& launch) {
    return run_program(kelvano_path(), args, launch);
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Directory order is unspecified, so sorting is what lets a test compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvano-test-XXXXXX").string();
    // mkdtemp fills in the X's within the string itself, so pattern holds the real name only after
    // the call.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

namespace {

std::string stream_path(const ScratchDir& streams, const char* name) { return streams / name; }


}  // namespace

pid_t start_in_process(const ScratchDir& streams, const std::vector<std::string>& args,
                       const std::function<void()>& prepare, unsigned alarm_seconds) {
    std::string out_path = stream_path(streams, "stdout");
    std::string err_path = stream_path(streams, "stderr");
    pid_t pid = fork();
    if (pid == 0) {
        capture_streams_in_child(out_path, err_path);
        reset_signals_in_child();
        alarm(alarm_seconds);
        prepare();
        std::vector<const char*> argv{"kelvano"};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        // _exit skips the exit handlers and stdio buffers inherited from the test runner, whose
        // unflushed output would otherwise appear twice.
        _exit(run(static_cast<int>(argv.size()), argv.data()));
    }
    return pid;
}

Outcome wait_in_process(pid_t pid, const ScratchDir& streams) {
    return wait_for_child(pid, stream_path(streams, "stdout"), stream_path(streams, "stderr"));
}

Outcome run_in_process(const ScratchDir& streams, const std::vector<std::string>& args,
                       const std::function<void()>& prepare, unsigned alarm_seconds) {
    return wait_in_process(start_in_process(streams, args, prepare, alarm_seconds), streams);
}

std::string call_log;

void note(const std::string& line) {
    int fd = ::open(call_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text = line + "\n";
    // Text and newline go out in a single appending write, so notes from several processes do not
    // overwrite one another.
    if (::write(fd, text.data(), text.size()) < 0) {
        // the log then shows the note missing
    }
    ::close(fd);
}

}  // namespace kelvano::test
