// Ctrl-C and its relatives, and crashes, on Windows. The console-control
// handler runs on a thread of its own, so the hold is a lock: the handler
// takes it to undo the change, and the run takes it to set, clear or finish
// the change, and around each direct write of the original, which the
// handler must not race.
#include "system/console_control_win32.h"

#include "system/system.h"
#include "system/system_calls.h"

namespace kelvano {

namespace {

constexpr unsigned control_c_exit = 0xC000013A;  // STATUS_CONTROL_C_EXIT

struct Guard {
    CRITICAL_SECTION lock;
    Guard() { InitializeCriticalSection(&lock); }
};

Guard guard;  // taken recursively: a hold may be taken inside another
void (*report_restore_failure)(int error) = nullptr;

int undo_and_report() {
    int restore_error = undo_pending_change();
    if (restore_error != 0 && report_restore_failure != nullptr) report_restore_failure(restore_error);
    return restore_error;
}

// A crash must not cost the user's file either; Windows then ends the
// process with the exception's code, as it would have.
LONG WINAPI undo_on_crash(EXCEPTION_POINTERS* /*exception*/) {
    EnterCriticalSection(&guard.lock);
    undo_and_report();
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    // Kept until the process is gone, so that the run cannot go on writing
    // after the original is back.
    EnterCriticalSection(&guard.lock);
    undo_and_report();
    system_calls.end_process(control_c_exit);
    LeaveCriticalSection(&guard.lock);  // reached only when a test ends nothing
    return TRUE;
}

// Ctrl-C that the process started with ignored (as a new process group
// starts) never reaches a handler, and so stays ignored.
void catch_ending_events(void (*report_loss)(int error)) {
    report_restore_failure = report_loss;
    SetConsoleCtrlHandler(on_console_event, TRUE);
    SetUnhandledExceptionFilter(undo_on_crash);
}

EndingEventsHeld::EndingEventsHeld() { EnterCriticalSection(&guard.lock); }

EndingEventsHeld::~EndingEventsHeld() { LeaveCriticalSection(&guard.lock); }

}  // namespace kelvano
