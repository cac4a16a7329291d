// Console output, written straight to the standard streams: the program
// starts no stdio or iostream machinery.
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

// "<prefix><name><suffix>", the system's message for `error` where it is
// not 0, and "\n", on standard error, in one write where it fits.
void print_named_report(std::string_view prefix, std::string_view name, std::string_view suffix, int error);

}  // namespace kelvano
