// The signals around an in-place run: which end it, when they are held, what
// a second one does to the undo of the first, what a signal blocked from the
// start does, and from which call on a signal no longer takes the change
// back. Also the standard streams the run starts with, which a pipe without
// its other end does not count as missing from.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "driver/run.h"
#include "in_place_support.h"
#include "system/system_calls.h"
#include "test_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

// Converts into three write requests, so that something happens between
// the first and the last.
const std::string input(40000, 'A');
const std::string conversion(40000, 'a');
const std::string write_error = "Error writing output file.\n";
// Every second byte (0x01) converts to nothing: the file is cut.
std::string repeated(const std::string& unit, std::size_t times) {
    std::string bytes;
    for (std::size_t i = 0; i < times; ++i) bytes += unit;
    return bytes;
}
const std::string input_with_dropped_bytes = repeated("A\x01", 20000);
const std::string shorter_conversion(20000, 'a');

const SystemCalls real_calls = system_calls;


// The signals probed, each as the run's child starts it: at its default
// action and not blocked, whatever the test process was given.
struct Probed {
    int number;
    const char* name;
};
std::vector<Probed> probed_signals() {
    return {{SIGHUP, "SIGHUP"},     {SIGINT, "SIGINT"},     {SIGTERM, "SIGTERM"}, {SIGPIPE, "SIGPIPE"},
            {SIGSEGV, "SIGSEGV"},   {SIGRTMIN, "SIGRTMIN"}, {SIGRTMAX, "SIGRTMAX"}, {SIGWINCH, "SIGWINCH"},
            {SIGTSTP, "SIGTSTP"},   {SIGCHLD, "SIGCHLD"}};
}

void start_with_default_signals() {
    for (const Probed& probed : probed_signals()) std::signal(probed.number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// run() in a child with the seams that `seams` puts in place; SIGALRM ends
// a run that hangs.
Outcome run_in_child(const ScratchDir& streams, const std::vector<std::string>& args, void (*seams)()) {
    return run_in_process(
        streams, args,
        [seams] {
            start_with_default_signals();
            seams();
        },
        10);
}

// The real program, after `in_child` has set up the child; a run that stops
// is reported as such, and killed, rather than waited for.
struct Ended {
    Outcome outcome;
    int stopped_by = 0;
};
Ended run_program_after(const std::vector<std::string>& args, void (*in_child)()) {
    ScratchDir streams;
    std::string out_path = streams / "stdout";
    std::string err_path = streams / "stderr";
    std::string program = kelvano_path();
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char* no_environment[] = {nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        capture_streams_in_child(out_path, err_path);
        // A group of its own, not orphaned: a stop signal stops it.
        setpgid(0, 0);
        start_with_default_signals();
        alarm(10);
        in_child();
        execve(program.c_str(), argv.data(), no_environment);
        _exit(127);
    }
    Ended ended;
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
        ended.stopped_by = WSTOPSIG(status);
        kill(pid, SIGKILL);
        kill(pid, SIGCONT);
        waitpid(pid, &status, 0);
    }
    if (WIFEXITED(status)) ended.outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.outcome.signal = WTERMSIG(status);
    ended.outcome.out = read_file(out_path);
    ended.outcome.err = read_file(err_path);
    return ended;
}

// Counts of the seams' calls in the child.
int write_calls, write_at_calls, sync_calls, restore_writes;
bool probed_once;

int make_file_refused(int, const char*) {
    errno = EACCES;
    return -1;
}

// --- Signals whose default action ends nothing do not end the run

int raised_signal;  // set before the fork

ssize_t write_raising(int fd, const std::uint8_t* bytes, std::size_t count) {
    if (++write_calls == 2) std::raise(raised_signal);
    return real_calls.write(fd, bytes, count);
}
ssize_t write_at_raising(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    if (++write_at_calls == 2) std::raise(raised_signal);
    return real_calls.write_at(fd, bytes, count, offset);
}

TEST(RunSequence, ASignalThatEndsNothingDoesNotEndTheRun) {
    const std::pair<int, const char*> harmless[] = {
        {SIGWINCH, "SIGWINCH"}, {SIGCHLD, "SIGCHLD"}, {SIGURG, "SIGURG"}, {SIGCONT, "SIGCONT"}};
    for (bool direct : {false, true}) {
        for (const auto& [signal_number, name] : harmless) {
            SCOPED_TRACE(std::string(name) + (direct ? ", written directly" : ", through a new file"));
            ScratchDir streams;
            ScratchDir dir;
            write_file(dir / "in", input);
            ino_t inode = file_status(dir / "in").inode;
            raised_signal = signal_number;
            Outcome outcome = run_in_child(streams, {dir / "in", dir / "in"}, direct ? +[] {
                write_at_calls = 0;
                system_calls.make_file = make_file_refused;
                system_calls.write_at = write_at_raising;
            } : +[] {
                write_calls = 0;
                system_calls.write = write_raising;
            });
            EXPECT_EQ(outcome.signal, 0);
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.out + outcome.err, "");
            EXPECT_TRUE(read_file(dir / "in") == conversion) << "the file holds " << read_file(dir / "in").size()
                                                             << " bytes";
            EXPECT_EQ(file_status(dir / "in").inode == inode, direct);
            EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
        }
    }
}

// --- A second ending signal during the undo of the first

// SIGINT comes with the second request of the direct write; SIGTERM as the
// original starts to go back.
ssize_t write_at_raising_sigint(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    if (++write_at_calls == 2) std::raise(SIGINT);
    return real_calls.write_at(fd, bytes, count, offset);
}
ssize_t restore_raising_sigterm(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    if (++restore_writes == 1) {
        note("SIGTERM raised");
        std::raise(SIGTERM);
    }
    return real_calls.restore_write_at(fd, bytes, count, offset);
}

TEST(RunSequence, ASecondEndingSignalWaitsForTheUndoOfTheFirst) {
    ScratchDir streams;
    ScratchDir dir;
    write_file(dir / "in", input);
    ino_t inode = file_status(dir / "in").inode;
    call_log = streams / "calls";
    Outcome outcome = run_in_child(streams, {dir / "in", dir / "in"}, [] {
        write_at_calls = 0;
        restore_writes = 0;
        system_calls.make_file = make_file_refused;
        system_calls.write_at = write_at_raising_sigint;
        system_calls.restore_write_at = restore_raising_sigterm;
    });
    EXPECT_EQ(read_file(call_log), "SIGTERM raised\n") << "the original was not being put back";
    EXPECT_EQ(outcome.signal, SIGINT);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_TRUE(read_file(dir / "in") == input) << "the file holds " << read_file(dir / "in").size() << " bytes, "
                                                << read_file(dir / "in").find('A') << " of them converted";
    EXPECT_EQ(file_status(dir / "in").inode, inode);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
}

// --- A stop signal blocked and pending from the start stays so

int stop_signal;  // set before the fork

void block_and_raise_stop_signal() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, stop_signal);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    raise(stop_signal);  // pending, and so it stays through exec
}

// Each hold of the ending signals adds to the mask the run started with and
// puts that one back, so that the stop signal is never let through.
TEST(InPlace, ARunStartedWithAStopSignalBlockedAndPendingCompletes) {
    const std::pair<int, const char*> stops[] = {{SIGTSTP, "SIGTSTP"}, {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"}};
    for (const auto& [signal_number, name] : stops) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        write_file(dir / "file", input);
        ino_t inode = file_status(dir / "file").inode;
        stop_signal = signal_number;
        Ended ended = run_program_after({dir / "file", dir / "file"}, block_and_raise_stop_signal);
        EXPECT_EQ(ended.stopped_by, 0) << "the run was stopped by " << strsignal(ended.stopped_by);
        EXPECT_EQ(ended.outcome.signal, 0);
        EXPECT_EQ(ended.outcome.status, 0);
        EXPECT_EQ(ended.outcome.out + ended.outcome.err, "");
        EXPECT_TRUE(read_file(dir / "file") == conversion);
        EXPECT_NE(file_status(dir / "file").inode, inode);
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
    }
}

// --- Where the ending signals are held, and where their handlers are in
// place

// "held: ...; caught: ...": the probed signals blocked at the moment, and
// those with a handler.
std::string signal_state() {
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    std::string held, caught;
    for (const Probed& probed : probed_signals()) {
        if (sigismember(&blocked, probed.number) == 1) held += std::string(" ") + probed.name;
        struct sigaction action {};
        sigaction(probed.number, nullptr, &action);
        if (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN) caught += std::string(" ") + probed.name;
    }
    return "held:" + held + "; caught:" + caught;
}

void probe() {
    if (probed_once) return;
    probed_once = true;
    note(signal_state());
}

int make_file_probed(int folder, const char* name) {
    probe();
    return real_calls.make_file(folder, name);
}
ssize_t write_probed(int fd, const std::uint8_t* bytes, std::size_t count) {
    probe();
    return real_calls.write(fd, bytes, count);
}
int exchange_probed(int folder, const char* from, const char* to) {
    probe();
    return real_calls.exchange(folder, from, to);
}
ssize_t write_at_probed(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    probe();
    return real_calls.write_at(fd, bytes, count, offset);
}
ssize_t write_at_counted(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    ++write_at_calls;
    return real_calls.write_at(fd, bytes, count, offset);
}
int sync_probed(int fd) {
    probe();
    return real_calls.sync(fd);
}
// The first close once the direct write has written: the file's own.
int close_probed(int fd) {
    if (write_at_calls > 0) probe();
    return real_calls.close(fd);
}
ssize_t second_write_at_out_of_space(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    if (++write_at_calls == 2) {
        errno = ENOSPC;
        return -1;
    }
    return real_calls.write_at(fd, bytes, count, offset);
}
ssize_t second_write_at_raising_sigterm(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    if (++write_at_calls == 2) std::raise(SIGTERM);
    return real_calls.write_at(fd, bytes, count, offset);
}
ssize_t restore_probed(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    probe();
    return real_calls.restore_write_at(fd, bytes, count, offset);
}

// Held by the run: every signal that ends the process, real-time ones
// included, but the faults its own code may raise, which a blocked mask
// would turn into an end without the handler; and none other. Held in the
// handler: all of them. Caught: all of them, from before the new file is
// made.
const std::string ending = " SIGHUP SIGINT SIGTERM SIGPIPE SIGSEGV SIGRTMIN SIGRTMAX";
const std::string held = "held: SIGHUP SIGINT SIGTERM SIGPIPE SIGRTMIN SIGRTMAX; caught:" + ending + "\n";
const std::string held_in_the_handler = "held:" + ending + "; caught:" + ending + "\n";
const std::string not_held = "held:; caught:" + ending + "\n";

TEST(RunSequence, TheEndingSignalsAreHeldWhileThePendingChangeIsSetOrUndone) {
    enum class After { replaced, written_directly, put_back_after_a_failure, put_back_at_sigterm };
    struct Moment {
        const char* name;
        void (*seams)();
        std::string state;
        After after;
    };
    const Moment moments[] = {
        {"the new file is made and recorded", [] { system_calls.make_file = make_file_probed; }, held,
         After::replaced},
        {"the new file is written", [] { system_calls.write = write_probed; }, not_held, After::replaced},
        {"the new file is put in place and the record cleared", [] { system_calls.exchange = exchange_probed; },
         held, After::replaced},
        {"a direct write advances the record",
         [] {
             system_calls.make_file = make_file_refused;
             system_calls.write_at = write_at_probed;
         },
         held, After::written_directly},
        {"the direct write is made durable",
         [] {
             system_calls.make_file = make_file_refused;
             system_calls.sync = sync_probed;
         },
         not_held, After::written_directly},
        {"the file written directly is closed and the record cleared",
         [] {
             system_calls.make_file = make_file_refused;
             system_calls.write_at = write_at_counted;
             system_calls.close = close_probed;
         },
         held, After::written_directly},
        {"the original is put back after a failed write",
         [] {
             system_calls.make_file = make_file_refused;
             system_calls.write_at = second_write_at_out_of_space;
             system_calls.restore_write_at = restore_probed;
         },
         held, After::put_back_after_a_failure},
        {"the original is put back at SIGTERM",
         [] {
             system_calls.make_file = make_file_refused;
             system_calls.write_at = second_write_at_raising_sigterm;
             system_calls.restore_write_at = restore_probed;
         },
         held_in_the_handler, After::put_back_at_sigterm},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", input);
        ino_t inode = file_status(dir / "in").inode;
        call_log = streams / "calls";
        static void (*seams)() = nullptr;
        seams = moment.seams;
        Outcome outcome = run_in_child(streams, {dir / "in", dir / "in"}, [] {
            probed_once = false;
            write_at_calls = 0;
            seams();
        });
        EXPECT_EQ(read_file(call_log), moment.state);
        switch (moment.after) {
            case After::replaced:
            case After::written_directly:
                EXPECT_EQ(outcome.status, 0);
                EXPECT_EQ(outcome.out + outcome.err, "");
                EXPECT_TRUE(read_file(dir / "in") == conversion);
                EXPECT_EQ(file_status(dir / "in").inode == inode, moment.after == After::written_directly);
                break;
            case After::put_back_after_a_failure:
                EXPECT_EQ(outcome.status, 1);
                EXPECT_EQ(outcome.out, write_error);
                EXPECT_EQ(outcome.err, "");
                EXPECT_TRUE(read_file(dir / "in") == input);
                break;
            case After::put_back_at_sigterm:
                EXPECT_EQ(outcome.signal, SIGTERM);
                EXPECT_EQ(outcome.out + outcome.err, "");
                EXPECT_TRUE(read_file(dir / "in") == input);
                break;
        }
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
    }
}

// --- From the last call on, a signal takes nothing back

ino_t the_file;  // the inode of the run's file, set before the fork

bool leads_to_the_file(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && status.st_ino == the_file;
}
// Of the files the run closes through the seam (the input, the new file,
// the file itself), the only other one: the new file may have been made
// without a name, which its handle then never shows.
bool is_the_new_file(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_ino != the_file;
}

// Each raises SIGTERM once its real call has succeeded.
int close_of_the_written_file_then_sigterm(int fd) {
    bool last = write_at_calls > 0 && leads_to_the_file(fd);
    int closed = real_calls.close(fd);
    if (last && closed == 0) {
        write_at_calls = 0;  // once
        std::raise(SIGTERM);
    }
    return closed;
}
int first_sync_then_sigterm(int fd) {
    int synced = real_calls.sync(fd);
    if (++sync_calls == 1 && synced == 0) std::raise(SIGTERM);
    return synced;
}
int second_sync_then_sigterm(int fd) {
    int synced = real_calls.sync(fd);
    if (++sync_calls == 2 && synced == 0) std::raise(SIGTERM);
    return synced;
}
int exchange_then_sigterm(int folder, const char* from, const char* to) {
    int exchanged = real_calls.exchange(folder, from, to);
    if (exchanged == 0) std::raise(SIGTERM);
    return exchanged;
}
// A fault as another process sends it (kill: SI_USER; sigqueue: SI_QUEUE)
// once the real call is through, while the run still holds the signals.
int exchange_then_sent_sigsegv(int folder, const char* from, const char* to) {
    int exchanged = real_calls.exchange(folder, from, to);
    if (exchanged == 0) kill(getpid(), SIGSEGV);
    return exchanged;
}
int cut_then_queued_sigbus(int fd, std::int64_t length) {
    int cut = real_calls.cut(fd, length);
    if (cut == 0) sigqueue(getpid(), SIGBUS, sigval{});
    return cut;
}
int close_of_the_new_file_then_sigterm(int fd) {
    bool new_file = is_the_new_file(fd);
    int closed = real_calls.close(fd);
    if (new_file && closed == 0) std::raise(SIGTERM);
    return closed;
}

// The direct write is done once the file is cut to the conversion's length,
// the conversion made durable before: a signal from there on finds nothing
// to put back and nothing lost, and a signal at the call before the cut (the
// first sync) puts the original back. Likewise the new file is in
// place once exchanged, and removed at a signal before.
TEST(RunSequence, FromTheLastCallOfAChangeOnASignalTakesNothingBack) {
    struct Moment {
        const char* name;
        void (*seams)();
        bool kept;  // the conversion stays; otherwise the original is back
        bool direct;
        int signal = SIGTERM;
        bool shorter = false;  // a conversion shorter than the original, which is cut
    };
    const Moment moments[] = {
        {"the file written directly is closed",
         [] {
             system_calls.make_file = make_file_refused;
             system_calls.write_at = write_at_counted;
             system_calls.close = close_of_the_written_file_then_sigterm;
         },
         true, true},
        {"the direct write's first sync, before the cut",
         [] {
             system_calls.make_file = make_file_refused;
             system_calls.sync = first_sync_then_sigterm;
         },
         false, true},
        {"the direct write's last sync, after the cut",
         [] {
             system_calls.make_file = make_file_refused;
             system_calls.sync = second_sync_then_sigterm;
         },
         true, true},
        {"the new file is exchanged for the original", [] { system_calls.exchange = exchange_then_sigterm; }, true,
         false},
        {"the new file is closed, before the exchange",
         [] { system_calls.close = close_of_the_new_file_then_sigterm; }, false, false},
        // A fault sent from outside waits, as the other signals do, for the
        // change to be done or undone whole.
        {"the new file is exchanged, SIGSEGV sent", [] { system_calls.exchange = exchange_then_sent_sigsegv; }, true,
         false, SIGSEGV},
        {"the file written directly is cut, SIGBUS queued",
         [] {
             system_calls.make_file = make_file_refused;
             system_calls.cut = cut_then_queued_sigbus;
         },
         true, true, SIGBUS, true},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        ScratchDir streams;
        ScratchDir dir;
        const std::string& original = moment.shorter ? input_with_dropped_bytes : input;
        const std::string& converted = moment.shorter ? shorter_conversion : conversion;
        write_file(dir / "in", original);
        the_file = file_status(dir / "in").inode;
        static void (*seams)() = nullptr;
        seams = moment.seams;
        Outcome outcome = run_in_child(streams, {dir / "in", dir / "in"}, [] {
            write_at_calls = 0;
            sync_calls = 0;
            seams();
        });
        EXPECT_EQ(outcome.signal, moment.signal);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "") << "a loss was reported";
        EXPECT_TRUE(read_file(dir / "in") == (moment.kept ? converted : original))
            << "the file holds " << read_file(dir / "in").size() << " bytes, starting "
            << read_file(dir / "in").substr(0, 1);
        bool replaced = moment.kept && !moment.direct;
        EXPECT_EQ(file_status(dir / "in").inode != the_file, replaced);
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
    }
}

// --- Standard streams: a pipe without its other end is open all the same

void stdin_from_a_pipe_without_writer() {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[0], STDIN_FILENO) < 0) _exit(126);
    close(ends[0]);
    close(ends[1]);
}
void stdout_into_a_pipe_without_reader() {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(126);
    close(ends[0]);
    close(ends[1]);
}

TEST(InPlace, AStandardStreamThatIsAPipeWithoutItsOtherEndIsNoMissingStream) {
    struct Stream {
        const char* name;
        void (*in_child)();
        bool in_place;
    };
    const Stream streams[] = {
        {"standard input from a pipe whose writer is gone, another outfile", stdin_from_a_pipe_without_writer, false},
        {"standard input from a pipe whose writer is gone, in place", stdin_from_a_pipe_without_writer, true},
        {"standard output into a pipe whose reader is gone, in place", stdout_into_a_pipe_without_reader, true},
    };
    for (const Stream& stream : streams) {
        SCOPED_TRACE(stream.name);
        ScratchDir dir;
        write_file(dir / "in", input);
        fs::path outfile = stream.in_place ? dir / "in" : dir / "out";
        Ended ended = run_program_after({dir / "in", outfile}, stream.in_child);
        EXPECT_EQ(ended.stopped_by, 0);
        EXPECT_EQ(ended.outcome.signal, 0);
        EXPECT_EQ(ended.outcome.status, 0);
        EXPECT_EQ(ended.outcome.out + ended.outcome.err, "");
        EXPECT_TRUE(read_file(outfile) == conversion) << "the outfile holds " << read_file(outfile).size() << " bytes";
        std::vector<std::string> names{"in"};
        if (!stream.in_place) names.emplace_back("out");
        EXPECT_EQ(folder_names(dir.path()), names);
    }
}

}  // namespace
}  // namespace kelvano::test
