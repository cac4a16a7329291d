#include "report/console.h"

#include <algorithm>
#include <cstring>

#include "report/messages.h"
#include "system/system.h"

namespace kelvano {

namespace {

// One write, so that the report cannot be interleaved with other output.
void print_report(std::string_view prefix, int error) {
    char report[256];
    std::size_t length = 0;
    for (std::string_view part : {prefix, error_text(error), std::string_view("\n")}) {
        std::size_t take = std::min(part.size(), sizeof report - length);
        std::memcpy(report + length, part.data(), take);
        length += take;
    }
    write_stream(2, std::string_view(report, length));
}

// With the ending events held, so that no handler undoes it a second time
// meanwhile; and a loss is told before any message, which a stuck or closed
// standard output could keep back. An ending event raised by the report
// itself (SIGPIPE) then ends the run as it would have.
void undo_before_reporting() {
    EndingEventsHeld held;
    int restore_error = undo_pending_change();
    if (restore_error != 0) print_loss(restore_error);
}

}  // namespace

void print_stdout(std::string_view text) { write_stream(1, text); }

void print_system_error(int error) { print_report(messages::system_error_prefix, error); }

void print_loss(int error) { print_report(messages::loss_prefix, error); }

void fail(std::string_view text) {
    undo_before_reporting();
    print_stdout(text);
    end_process(1);
}

void fail_system(int error) {
    undo_before_reporting();
    print_system_error(error);
    end_process(1);
}

}  // namespace kelvano
