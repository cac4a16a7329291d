// Every call of a run made to fail, one at a time: each named call x each
// of its occurrences in a clean run x each errno value below. Whatever
// fails, the file holds its original or the whole conversion afterwards,
// the status and the message agree with which, a loss is reported if and
// only if there was one, and nothing hidden is left beside it.
//
// KELVANO_SWEEP=full adds more errno values and inputs; the default is
// what CI can afford on every run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <cstring>
#include <map>
#include <sstream>

#include "fault_shim.h"
#include "golden_traces.h"
#include "sweep_scenarios.h"
#include "system/system_calls.h"
#include "test_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

struct Counts {
    int runs = 0;
    int held = 0;
};
std::map<std::string, Counts> tally;

// The calls of one run, each with how often it was made, in the order of
// their first call.
std::vector<std::pair<std::string, int>> calls_of(const std::string& trace) {
    std::vector<std::pair<std::string, int>> calls;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::string name = line.substr(0, line.find(' '));
        auto known = std::find_if(calls.begin(), calls.end(), [&name](const auto& call) { return call.first == name; });
        if (known == calls.end()) {
            calls.emplace_back(name, 1);
        } else {
            ++known->second;
        }
    }
    return calls;
}

struct Arranged {
    ScratchDir dir;
    ScratchDir streams;
    std::string infile;
    std::string outfile;
    std::vector<std::string> args;
};

void arrange(const SweepScenario& scenario, Arranged& arranged) {
    arranged.infile = arranged.dir / "f";
    arranged.outfile = scenario.in_place ? arranged.infile : std::string(arranged.dir / "out");
    write_file(arranged.infile, scenario.input);
    if (!scenario.in_place) write_file(arranged.outfile, "old contents\n");
    arranged.args = {arranged.infile, arranged.outfile};
    if (scenario.option != nullptr) arranged.args.emplace_back(scenario.option);
}

Outcome run_with(const Arranged& arranged, const std::string& plan, const std::string& trace) {
    return run_in_process(arranged.streams, arranged.args, [&plan, &trace] {
        if (!shim_calls(plan)) _exit(125);
        if (!trace.empty()) trace_calls_to(trace);
    });
}

// Why the run did not hold, or empty.
std::string judge(const SweepScenario& scenario, const Arranged& arranged, const Outcome& outcome) {
    if (outcome.signal != 0) return "ended by signal " + std::to_string(outcome.signal);
    std::vector<std::string> left;
    for (const std::string& name : folder_names(arranged.dir.path())) {
        if (name != "f" && (scenario.in_place || name != "out")) left.push_back(name);
    }
    std::string left_holds = left.empty() ? std::string() : read_file(arranged.dir / left.front());
    return sweep_verdict(scenario, outcome.status, outcome.out, outcome.err, left, left_holds,
                         read_file(arranged.outfile), read_file(arranged.infile));
}

class FaultSweep : public testing::TestWithParam<SweepScenario> {};

TEST_P(FaultSweep, EveryCallFailedAtEachOccurrenceLeavesTheOriginalOrTheConversion) {
    const SweepScenario& scenario = GetParam();
    bool full = std::getenv("KELVANO_SWEEP") != nullptr && std::string(std::getenv("KELVANO_SWEEP")) == "full";
    std::vector<std::string> errnos = sweep_errnos(full);

    // A clean run with the scenario's own plan: which calls, how often.
    std::string trace_file;
    std::vector<std::pair<std::string, int>> calls;
    {
        Arranged arranged;
        arrange(scenario, arranged);
        trace_file = arranged.streams / "trace";
        Outcome clean = run_with(arranged, scenario.plan, trace_file);
        ASSERT_EQ(clean.status, scenario.clean_status) << clean.out << clean.err;
        calls = calls_of(read_file(trace_file));
        ASSERT_FALSE(calls.empty());
    }

    Counts counts;
    std::vector<std::string> failures;
    std::vector<std::string> known;
    for (const auto& [call, occurrences] : calls) {
        if (call == "pause") continue;  // nothing to fail: it only waits
        for (int occurrence = 1; occurrence <= occurrences; ++occurrence) {
            for (const std::string& error : sweep_actions(call, errnos)) {
                Arranged arranged;
                arrange(scenario, arranged);
                std::string fault = call + "#" + std::to_string(occurrence) + "=" + error;
                std::string plan = std::string(scenario.plan) + (*scenario.plan != '\0' ? "," : "") + fault;
                Outcome outcome = run_with(arranged, plan, "");
                std::string why = judge(scenario, arranged, outcome);
                ++counts.runs;
                if (why.empty()) ++counts.held;
                if (is_open_finding(scenario, fault)) {
                    if (why.empty()) failures.push_back(fault + ": holds now; take it off the open findings");
                    else known.push_back(fault + ": " + why);
                } else if (!why.empty()) {
                    failures.push_back(fault + ": " + why);
                }
            }
        }
    }
    int distinct_calls = 0;
    int occurrences_total = 0;
    for (const auto& [call, occurrences] : calls) {
        if (call == "pause") continue;
        ++distinct_calls;
        occurrences_total += occurrences;
    }
    RecordProperty("calls", distinct_calls);
    RecordProperty("runs", counts.runs);
    RecordProperty("held", counts.held);
    std::cout << "[ sweep    ] " << scenario.name << ": " << distinct_calls << " calls, " << occurrences_total
              << " occurrences x " << errnos.size() << " errno values (and 0, short for reads and writes) = " << counts.runs << " runs, " << counts.held
              << " held\n";
    for (const std::string& open : known) std::cout << "[ open     ] " << open;
    std::ostringstream listed;
    for (const std::string& failure : failures) listed << "  " << failure << "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << counts.runs << " runs did not hold:\n"
                                  << listed.str();
}

// The calls of the clean run, one line each, as the golden trace has them:
// a change to the order of the sequence's calls shows here first.
TEST_P(FaultSweep, ACleanRunMakesTheCallsOfItsGoldenTrace) {
    const SweepScenario& scenario = GetParam();
    Arranged arranged;
    arrange(scenario, arranged);
    std::string trace_file = arranged.streams / "trace";
    Outcome clean = run_with(arranged, scenario.plan, trace_file);
    ASSERT_EQ(clean.status, scenario.clean_status) << clean.out << clean.err;
    EXPECT_EQ(golden_trace_problem(KELVANO_TRACES, scenario.name, "posix", read_file(trace_file)), "");
}

INSTANTIATE_TEST_SUITE_P(, FaultSweep, testing::ValuesIn(sweep_scenarios()),
                         [](const testing::TestParamInfo<SweepScenario>& row) { return row.param.name; });

}  // namespace
}  // namespace kelvano::test
