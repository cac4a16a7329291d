#include "report/console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "report/ending_signals.h"
#include "report/messages.h"
#include "report/pending_change.h"

namespace kelvano {

namespace {

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere left to report to
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// strerror() may translate and allocate; the program never sets a locale,
// so the untranslated text is what strerror() would give, and this one is
// safe in a signal handler.
std::string_view error_text(int error) {
    const char* text = strerrordesc_np(error);
    return text != nullptr ? text : "Unknown error";
}

// Undoes the pending change with the ending signals held back, so that no
// handler undoes it a second time meanwhile. Returns what undo_pending_change()
// returns.
int undo_before_reporting() {
    sigset_t previous = hold_ending_signals();
    int restore_error = undo_pending_change();
    release_ending_signals(previous);
    return restore_error;
}

[[noreturn]] void end_failed_run(int restore_error) {
    if (restore_error != 0) print_system_error(restore_error);
    _exit(1);
}

}  // namespace

void print_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }

void print_system_error(int error) {
    // One write, so that the report cannot be interleaved with other output.
    char report[256];
    std::size_t length = 0;
    for (std::string_view part : {messages::system_error_prefix, error_text(error), std::string_view("\n")}) {
        std::size_t take = std::min(part.size(), sizeof report - length);
        std::memcpy(report + length, part.data(), take);
        length += take;
    }
    write_all(STDERR_FILENO, std::string_view(report, length));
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
