// Console output and the two ways a run ends in failure, with plain write(2)
// calls: the program starts no stdio or iostream machinery.
#pragma once

#include <string_view>

namespace kelvano {

void print_stdout(std::string_view text);

// The system error report for the errno value `error`: "Error: <message>\n"
// on standard error.
void print_system_error(int error);

// Prints `text` to standard output, removes the run's pending file, if any,
// and ends the process with status 1.
[[noreturn]] void fail(std::string_view text);

// Makes the system error report for `error`, removes the run's pending file,
// if any, and ends the process with status 1.
[[noreturn]] void fail_system(int error);

}  // namespace kelvano
