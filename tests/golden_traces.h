// Golden call traces: what a run asks of the system, a line per named call,
// kept in tests/traces as <scenario>.trace where both systems make the same
// calls, and as <scenario>.<system>.trace where they differ. With
// KELVANO_REWRITE_TRACES=1 in the environment the files are written from
// the runs instead (a system's own file only where the shared one differs),
// to be looked over and committed.
#pragma once

#include <filesystem>
#include <string>

namespace kelvano::test {

// Empty when `actual` is the scenario's golden trace for `system` ("posix",
// "windows"), or was written as it; otherwise what differs.
std::string golden_trace_problem(const std::filesystem::path& folder, const std::string& scenario,
                                 const std::string& system, const std::string& actual);

}  // namespace kelvano::test
