// Console output and the two ways a run ends in failure, written straight to
// the standard streams: the program starts no stdio or iostream machinery.
#pragma once

#include <string_view>

namespace kelvano {

void print_stdout(std::string_view text);

// The system error report for the errno value `error`: "Error: <message>\n"
// on standard error. Safe to call from a signal handler or console-control
// handler.
void print_system_error(int error);

// The report that the original could not be put back, for the errno value
// `error` of that failure: "Error: the original could not be put back:
// <message>\n" on standard error. Safe in a handler, as above.
void print_loss(int error);

// Both undo the change pending on the user's file, if any, before they print
// (so that a report into a closed pipe cannot stop the undoing), and end the
// process with status 1. When the original could not be put back, the loss
// report comes first: a loss is never silent.

// Prints `text` to standard output.
[[noreturn]] void fail(std::string_view text);

// Makes the system error report for `error`.
[[noreturn]] void fail_system(int error);

}  // namespace kelvano
