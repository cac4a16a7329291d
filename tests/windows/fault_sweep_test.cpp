// The fault sweep under Wine: each named call of a run failed at each of
// its occurrences in a clean run, with each errno value, through
// kelvano_faults, as on POSIX (tests/fault_sweep_test.cpp); and the clean
// runs' calls against their golden traces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <utility>

#include "golden_traces.h"
#include "sweep_scenarios.h"
#include "windows/windows_support.h"

namespace kelvano::test {
namespace {

// Two parameterised tests run on each scenario that sweep_scenarios() gives. arranged_for() lays
// out the files and arguments, run_with() runs the program under a plan of calls, and calls_of()
// turns the trace of a run into names and counts. The sweep test builds its faults from the counts
// of a first run without an added fault, so that run must come before the rest. Each faulted run
// has a folder of its own, and judge() answers with an empty string where it held. The golden test
// compares the whole trace text instead.
std::wstring widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }

struct Arranged {
    ScratchDir dir;
    std::filesystem::path infile;
    std::filesystem::path outfile;
    std::vector<std::wstring> args;
};

// Fills the caller's object and returns a reference to that same object, so that the call can
// stand as an argument of run_with().
const Arranged& arranged_for(const SweepScenario& scenario, Arranged& arranged) {
    arranged.infile = arranged.dir / L"f";
    arranged.outfile = scenario.in_place ? arranged.infile : arranged.dir / L"out";
    write_file(arranged.infile, scenario.input);
    // In place both paths are one file, and this write would destroy the input just written.
    // Otherwise the known old contents tell an untouched outfile from a written one.
    if (!scenario.in_place) write_file(arranged.outfile, "old contents\n");
    arranged.args = {arranged.infile.wstring(), arranged.outfile.wstring()};
    if (scenario.option != nullptr) arranged.args.push_back(widened(scenario.option));
    return arranged;
}

// An empty `trace` means that no trace is asked for; otherwise its argument goes before the file
// names.
Outcome run_with(const Arranged& arranged, const std::string& plan, const std::filesystem::path& trace) {
    std::vector<std::wstring> args;
    if (!trace.empty()) args.push_back(L"trace=" + trace.wstring());
    args.insert(args.end(), arranged.args.begin(), arranged.args.end());
    return run_with_fault(widened("calls=" + plan), args);
}

// Counts the lines by their first word, in order of first appearance: lines starting with open,
// write, open give {open, 2}, {write, 1}.
std::vector<std::pair<std::string, int>> calls_of(const std::string& trace) {
    std::vector<std::pair<std::string, int>> calls;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // A line with neither a space nor a carriage return is taken whole, as find_first_of()
        // then gives npos.
        std::string name = line.substr(0, line.find_first_of(" \r"));
        auto known = std::find_if(calls.begin(), calls.end(), [&name](const auto& call) { return call.first == name; });
        if (known == calls.end()) {
            calls.emplace_back(name, 1);
        } else {
            ++known->second;
        }
    }
    return calls;
}

std::string judge(const SweepScenario& scenario, const Arranged& arranged, const Outcome& outcome) {
    std::vector<std::string> left;
    std::string left_holds;
    for (const std::wstring& name : folder_names(arranged.dir.path())) {
        // In place no outfile is expected, so a file named "out" counts as left behind.
        if (name == L"f" || (!scenario.in_place && name == L"out")) continue;
        // Read before the name is added below, so only the first file left behind has its contents
        // kept.
        if (left.empty()) left_holds = read_file(arranged.dir / name);
        std::string narrow;  // the names a run leaves are ASCII
        for (wchar_t unit : name) narrow += static_cast<char>(unit);
        left.push_back(narrow);
    }
    return sweep_verdict(scenario, static_cast<long>(outcome.status), outcome.out, outcome.err, left, left_holds,
                         read_file(arranged.outfile), read_file(arranged.infile));
}

class FaultSweep : public testing::TestWithParam<SweepScenario> {};

TEST_P(FaultSweep, EveryCallFailedAtEachOccurrenceLeavesTheOriginalOrTheConversion) {
    const SweepScenario& scenario = GetParam();
    const char* mode = std::getenv("KELVANO_SWEEP");
    std::vector<std::string> errnos = sweep_errnos(mode != nullptr && std::string(mode) == "full");
    std::vector<std::pair<std::string, int>> calls;
    {
        Arranged arranged;
        ScratchDir traces;
        std::filesystem::path trace = traces / L"trace";
        Outcome clean = run_with(arranged_for(scenario, arranged), scenario.plan, trace);
        ASSERT_EQ(clean.status, static_cast<DWORD>(scenario.clean_status)) << clean.out << clean.err;
        calls = calls_of(read_file(trace));
        // With no calls the loops below would run nothing, and the test would pass without a
        // single fault tried.
        ASSERT_FALSE(calls.empty());
    }
    int runs = 0;
    int held = 0;
    int occurrences_total = 0;
    std::vector<std::string> failures;
    std::vector<std::string> known;
    for (const auto& [call, occurrences] : calls) {
        if (call == "pause" || call == "end_process") continue;
        occurrences_total += occurrences;
        // Occurrences count from 1: a call seen twice is failed as "#1" in one set of runs and as
        // "#2" in another.
        for (int occurrence = 1; occurrence <= occurrences; ++occurrence) {
            for (const std::string& error : sweep_actions(call, errnos)) {
                // Arranged anew for each fault, since the run before may have changed the files or
                // left others.
                Arranged arranged;
                std::string fault = call + "#" + std::to_string(occurrence) + "=" + error;
                Outcome outcome = run_with(arranged_for(scenario, arranged), std::string(scenario.plan) + "," + fault, {});
                std::string why = judge(scenario, arranged, outcome);
                ++runs;
                if (why.empty()) ++held;
                // An open finding that still fails is only printed, but one that holds fails the
                // test, so the list cannot go stale.
                if (is_open_finding(scenario, fault)) {
                    if (why.empty()) {
                        failures.push_back(fault + ": holds now; take it off the open findings");
                    } else {
                        known.push_back(fault + ": " + why);
                    }
                } else if (!why.empty()) {
                    failures.push_back(fault + ": " + why);
                }
            }
        }
    }
    std::cout << "[ sweep    ] " << scenario.name << ": " << calls.size() << " calls, " << occurrences_total
              << " occurrences x " << errnos.size() << " errno values (and 0, short for reads and writes) = " << runs << " runs, " << held << " held\n";
    for (const std::string& open : known) std::cout << "[ open     ] " << open << "\n";
    std::ostringstream listed;
    for (const std::string& failure : failures) listed << "  " << failure << "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs << " runs did not hold:\n" << listed.str();
}

TEST_P(FaultSweep, ACleanRunMakesTheCallsOfItsGoldenTrace) {
    const SweepScenario& scenario = GetParam();
    Arranged arranged;
    ScratchDir traces;
    std::filesystem::path trace = traces / L"trace";
    Outcome clean = run_with(arranged_for(scenario, arranged), scenario.plan, trace);
    ASSERT_EQ(clean.status, static_cast<DWORD>(scenario.clean_status)) << clean.out << clean.err;
    std::string text = read_file(trace);
    // Carriage returns are dropped, so the trace's line ends play no part in the comparison.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_EQ(golden_trace_problem(std::filesystem::path(KELVANO_TRACES), scenario.name, "windows", text), "");
}

// The scenario's name becomes the test's name, so it must be unique and made of characters that
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(, FaultSweep, testing::ValuesIn(sweep_scenarios()),
                         [](const testing::TestParamInfo<SweepScenario>& row) { return row.param.name; });

}  // namespace
}  // namespace kelvano::test
