#include "report/console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "report/messages.h"
#include "report/pending_file.h"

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

}  // namespace

void print_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }

void print_system_error(int error) {
    // One write, so that the report cannot be interleaved with other output.
    char report[256];
    std::string_view reason = std::strerror(error);
    std::size_t length = 0;
    for (std::string_view part : {messages::system_error_prefix, reason, std::string_view("\n")}) {
        std::size_t take = std::min(part.size(), sizeof report - length);
        std::memcpy(report + length, part.data(), take);
        length += take;
    }
    write_all(STDERR_FILENO, std::string_view(report, length));
}

void fail(std::string_view text) {
    print_stdout(text);
    remove_pending_file();
    _exit(1);
}

void fail_system(int error) {
    print_system_error(error);
    remove_pending_file();
    _exit(1);
}

}  // namespace kelvano
