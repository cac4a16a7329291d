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
std::string judge(const SweepScenario& scenario, const Arranged& arranged, const Outcome& outcome,
                  ino_t inode_before) {
    std::string conversion = scenario.conversion();
    std::string report = outcome.out + outcome.err;
    if (outcome.signal != 0) return "ended by signal " + std::to_string(outcome.signal);
    if (outcome.status != 0 && outcome.status != 1) return "status " + std::to_string(outcome.status);
    std::vector<std::string> names{"f"};
    if (!scenario.in_place) names.emplace_back("out");
    if (folder_names(arranged.dir.path()) != names) return "left something beside the file";
    std::string file = read_file(arranged.outfile);
    bool loss_told = outcome.err.find("the original could not be put back") != std::string::npos;
    if (outcome.status == 0) {
        if (!report.empty()) return "status 0 with a message: " + report;
        if (file != conversion) return "status 0, and the file is not the conversion";
        return "";
    }
    if (report.empty()) return "status 1 without a message";
    if (!scenario.in_place) {
        if (read_file(arranged.infile) != scenario.input) return "the input changed";
        return "";
    }
    if (file == scenario.input) {
        if (loss_told) return "the original is back, and a loss was reported";
        return "";
    }
    if (file == conversion) {
        if (loss_told) return "the file holds the conversion, and a loss was reported";
        // A run that ends once the conversion is in place must say so, or a
        // script that retries would convert the conversion.
        if (report.find("conversion") == std::string::npos) {
            return "status 1, the file holds the conversion, and the report does not say so: " + report;
        }
        return "";
    }
    (void)inode_before;
    if (!loss_told) return "the file holds neither, and no loss was reported";
    return "";
}

// Runs that do not hold yet, for a mend under way in the in-place
// sequence: after the direct write's cut, a failed sync or close ends the run
// with status 1 and the system's text alone, though the file holds the whole
// conversion. Each entry is a scenario's name prefix and a fault's prefix;
// the sweep fails when one of them holds, so that the list stays true.
struct OpenFinding {
    const char* scenario;
    const char* fault;
};
constexpr OpenFinding open_findings[] = {
    {"Direct", "sync#2="},
    {"Direct", "close#2="},
};

bool is_open_finding(const SweepScenario& scenario, const std::string& fault) {
    std::string name = scenario.name;
    return std::any_of(std::begin(open_findings), std::end(open_findings), [&](const OpenFinding& open) {
        return name.rfind(open.scenario, 0) == 0 && fault.rfind(open.fault, 0) == 0 &&
               // DirectRestore never reaches the cut.
               name != "DirectRestore";
    });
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
            for (const std::string& error : errnos) {
                Arranged arranged;
                arrange(scenario, arranged);
                struct stat before {};
                stat(arranged.outfile.c_str(), &before);
                std::string fault = call + "#" + std::to_string(occurrence) + "=" + error;
                std::string plan = std::string(scenario.plan) + (*scenario.plan != '\0' ? "," : "") + fault;
                Outcome outcome = run_with(arranged, plan, "");
                std::string why = judge(scenario, arranged, outcome, before.st_ino);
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
              << " occurrences x " << errnos.size() << " errno values = " << counts.runs << " runs, " << counts.held
              << " held\n";
    for (const std::string& open : known) std::cout << "[ open     ] " << open;
    std::ostringstream listed;
    for (const std::string& failure : failures) listed << "  " << failure << "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << counts.runs << " runs did not hold:\n"
                                  << listed.str();
}

INSTANTIATE_TEST_SUITE_P(, FaultSweep, testing::ValuesIn(sweep_scenarios()),
                         [](const testing::TestParamInfo<SweepScenario>& row) { return row.param.name; });

}  // namespace
}  // namespace kelvano::test
