#include "replace_in_place.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/console.h"
#include "report/pending_file.h"

namespace kelvano {

namespace {

// The signals that end a run from outside: Ctrl-C, kill, a closed terminal,
// and the file-size limit.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

extern "C" void remove_and_end(int signal_number) {
    remove_pending_file();
    // Dies of the same signal, so that the exit status still tells of it.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

sigset_t ending_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : ending_signals) sigaddset(&set, signal_number);
    return set;
}

// A signal that was ignored when the program started (as nohup leaves
// SIGHUP) stays ignored.
void catch_ending_signals() {
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    action.sa_mask = ending_signal_set();
    for (int signal_number : ending_signals) {
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    }
}

// The pending file is recorded, and later released, with the ending signals
// held back, so that a handler sees it either not yet made or fully recorded.
sigset_t hold_ending_signals() {
    sigset_t set = ending_signal_set();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &set, &previous);
    return previous;
}

void release_ending_signals(const sigset_t& previous) { sigprocmask(SIG_SETMASK, &previous, nullptr); }

// state.replacement_path: "<folder>/.<name>.kelvano-XXXXXX" beside
// state.replaced_path. False when the names do not fit.
bool name_replacement(RunState& state) {
    if (realpath(state.outfile, state.replaced_path) == nullptr) return false;
    const char* slash = std::strrchr(state.replaced_path, '/');
    int folder_length = static_cast<int>(slash - state.replaced_path);
    int length = std::snprintf(state.replacement_path, sizeof state.replacement_path, "%.*s/.%s.kelvano-XXXXXX",
                               folder_length, state.replaced_path, slash + 1);
    return length > 0 && static_cast<std::size_t>(length) < sizeof state.replacement_path;
}

// Opens the new file and records it as the run's pending file; -1 when the
// folder takes no new file.
int create_replacement(RunState& state) {
    if (!name_replacement(state)) return -1;
    catch_ending_signals();
    sigset_t previous = hold_ending_signals();
    int replacement = mkostemp(state.replacement_path, O_CLOEXEC);
    if (replacement >= 0) set_pending_file(state.replacement_path);
    release_ending_signals(previous);
    return replacement;
}

// Gives up on the new file and leaves `original`, truncated, to be written
// directly.
bool write_directly(RunState& state, int original) {
    if (ftruncate(original, 0) != 0) fail_system(errno);
    state.file_handle = original;
    return false;
}

}  // namespace

bool replace_in_place(RunState& state) {
    // The file must be writable, just as for a direct write: a read-only
    // file is refused, not replaced.
    int original = open(state.outfile, O_WRONLY | O_CLOEXEC);
    if (original < 0) fail_system(errno);

    int replacement = create_replacement(state);
    if (replacement < 0) return write_directly(state, original);

    // The owner first: a change of owner may clear the set-user-ID bits.
    // Either may fail for an unprivileged process, which then owns the new
    // file with mode 0600 at worst, never wider.
    (void)fchown(replacement, state.input.owner, state.input.group);
    (void)fchmod(replacement, state.input.mode & 07777);

    convert_into(state, replacement);
    if (system_calls.sync(replacement) != 0) fail_system(errno);
    if (system_calls.close(replacement) != 0) fail_system(errno);

    sigset_t previous = hold_ending_signals();
    if (rename(state.replacement_path, state.replaced_path) != 0) {
        int error = errno;
        // A sticky folder lets only a file's owner replace it, though anyone
        // it is writable for may write it.
        if (error != EPERM && error != EACCES) fail_system(error);
        remove_pending_file();
        release_ending_signals(previous);
        return write_directly(state, original);
    }
    clear_pending_file();
    release_ending_signals(previous);
    close(original);  // opened only to check that the file may be written
    return true;
}

}  // namespace kelvano
