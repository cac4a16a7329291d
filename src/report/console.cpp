#include "report/console.h"

#include <algorithm>
#include <cstring>

#include "report/messages.h"
#include "system/system.h"

namespace kelvano {

namespace {

// Undoes the pending change with the ending events held back, so that no
// handler undoes it a second time meanwhile. Returns what
// undo_pending_change() returns.
int undo_before_reporting() {
    EventHold previous = hold_ending_events();
    int restore_error = undo_pending_change();
    release_ending_events(previous);
    return restore_error;
}

[[noreturn]] void end_failed_run(int restore_error) {
    if (restore_error != 0) print_system_error(restore_error);
    end_process(1);
}

}  // namespace

void print_stdout(std::string_view text) { write_stream(1, text); }

void print_system_error(int error) {
    // One write, so that the report cannot be interleaved with other output.
    char report[256];
    std::size_t length = 0;
    for (std::string_view part : {messages::system_error_prefix, error_text(error), std::string_view("\n")}) {
        std::size_t take = std::min(part.size(), sizeof report - length);
        std::memcpy(report + length, part.data(), take);
        length += take;
    }
    write_stream(2, std::string_view(report, length));
}

void fail(std::string_view text) {
    int restore_error = undo_before_reporting();
    print_stdout(text);
    end_failed_run(restore_error);
}

void fail_system(int error) {
    int restore_error = undo_before_reporting();
    print_system_error(error);
    end_failed_run(restore_error);
}

}  // namespace kelvano
