// The signals that end a process by default and can be caught, the faults
// among them: those whose handlers must first undo what a run has under way.
// Shared by kelvano's in-place handlers and kelvano-disk's.
#pragma once

#include <csignal>

namespace kelvano {

// Besides these, SIGRTMIN to SIGRTMAX. SIGKILL and SIGSTOP cannot be caught;
// SIGCHLD, SIGURG, SIGWINCH, SIGCONT and the stop signals end nothing.
inline constexpr int named_ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE,   SIGALRM, SIGUSR1, SIGUSR2, SIGPOLL, SIGPROF,
    SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT,
    // Faults: a crash must not cost the user's file, nor leave half a file.
    SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGABRT,   SIGSYS,  SIGTRAP,
};

// The faults among them: a hold keeps these open, since one raised while
// blocked would end the process at once, without its handler.
inline constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP};

template <typename Visit>
void for_each_ending_signal(Visit visit) {
    for (int signal_number : named_ending_signals) visit(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) visit(signal_number);
}

inline sigset_t ending_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for_each_ending_signal([&set](int signal_number) { sigaddset(&set, signal_number); });
    return set;
}

}  // namespace kelvano
