// The signals that end a run: every one whose default action ends the
// process and that can be caught, the faults among them. While a change is
// pending on the user's file, each of them first undoes it, then ends the
// process by the same signal, so that the exit status still tells of it.
#include <atomic>
#include <csignal>
#include <cstddef>

#include "system/ending_signal_list_posix.h"
#include "system/system.h"

namespace kelvano {

namespace {

// A fault from a stack overflow leaves no stack for the handler to run on.
alignas(16) char handler_stack[65536];

void (*report_restore_failure)(int error) = nullptr;

// The holds of the run, which the handlers never take: they run with the
// ending signals masked. A fault that another process sends (or the run's
// own raise()) while a hold is taken waits for its end, as the signals a
// hold blocks do: `deferred_fault` keeps it meanwhile.
std::atomic<int> hold_depth = 0;
std::atomic<int> deferred_fault = 0;
sigset_t mask_before_hold;

// What a hold blocks: a fault raised while it is blocked would end the
// process at once, without its handler, so the faults a run's own code
// raises stay open.
sigset_t held_signal_set() {
    sigset_t set = ending_signal_set();
    for (int fault : fault_signals) sigdelset(&set, fault);
    return set;
}

// A signal with an si_code of SI_USER, SI_QUEUE, SI_TKILL or alike, not the
// kernel's own report of a fault, which would come back at once if it were
// put off.
bool sent_by_a_process(const siginfo_t* info) { return info != nullptr && info->si_code <= 0; }

extern "C" void undo_and_end(int signal_number, siginfo_t* info, void* /*context*/) {
    // Only a fault can come while a hold is taken: the pending record may be
    // half changed, or the change done but not yet cleared.
    if (hold_depth.load() > 0 && sent_by_a_process(info)) {
        int none = 0;
        deferred_fault.compare_exchange_strong(none, signal_number);
        return;
    }
    int restore_error = undo_pending_change();
    if (restore_error != 0) report_restore_failure(restore_error);
    // Held back by the handler's mask until it returns, the signal then ends
    // the process by its default action.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void catch_ending_events(void (*report_loss)(int error)) {
    report_restore_failure = report_loss;
    stack_t stack{};
    stack.ss_sp = handler_stack;
    stack.ss_size = sizeof handler_stack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = undo_and_end;
    action.sa_mask = ending_signal_set();
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    for_each_ending_signal([&action](int signal_number) {
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    });
}

// Only the outermost hold changes the mask; it adds to the one the process
// had, and puts that one back.
EndingEventsHeld::EndingEventsHeld() {
    if (hold_depth++ > 0) return;
    sigset_t set = held_signal_set();
    sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

// A fault sent while the hold was taken comes now, as a blocked signal
// would: sent again, it finds no hold.
EndingEventsHeld::~EndingEventsHeld() {
    if (--hold_depth > 0) return;
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
    if (int fault = deferred_fault.exchange(0); fault != 0) std::raise(fault);
}

}  // namespace kelvano
