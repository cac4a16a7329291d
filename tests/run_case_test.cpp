// The shared table of runs (run_cases.h), in-process on POSIX.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fault_shim.h"
#include "run_cases.h"
#include "test_support.h"

namespace kelvano::test {
namespace {

class RunCaseTest : public testing::TestWithParam<RunCase> {};

// Runs one row's conversion of a file onto itself under the row's faults, then compares status,
// streams, contents, inode and folder with the row.
TEST_P(RunCaseTest, LeavesWhatItsRowSays) {
    const RunCase& row = GetParam();
    // Has to come before `plan` is built, since a std::string cannot be made from a null pointer.
    if (row.posix_plan == nullptr) GTEST_SKIP() << "a row of Windows' calls";
    std::string input = row.shorter ? shorter_input() : longer_input();
    // The option must match the input: as SpeedScript, 40002 bytes grow to 46669; as plain text,
    // 40000 shrink to 28000.
    const char* option = row.shorter ? nullptr : "S";
    SweepScenario scenario{row.name, input, option, true, "", 0};
    ScratchDir dir;
    // Apart from `dir`, so that nothing put here counts in the final listing.
    ScratchDir streams;
    std::string file = dir / "f";
    write_file(file, input);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    std::vector<std::string> args{file, file};
    if (option != nullptr) args.emplace_back(option);
    std::string plan = row.posix_plan;
    Outcome outcome = run_in_process(streams, args, [&plan] {
        // No row expects 125, so a refused plan cannot pass for a run.
        if (!shim_calls(plan)) _exit(125);
    });
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(outcome.out, row.out.text());
    EXPECT_EQ(outcome.err, row.err.text());
    std::string now = read_file(file);
    if (row.holds == Holds::original) {
        EXPECT_TRUE(now == input) << "the file is not the original";
    }
    if (row.holds == Holds::conversion) {
        EXPECT_TRUE(now == scenario.conversion()) << "the file is not the conversion";
    }
    // Only a difference from the original is required, as a failed restore may leave any mixture.
    if (row.holds == Holds::lost) {
        EXPECT_TRUE(now != input) << "the original is back, and a loss was reported";
    }
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    if (row.inode == Inode::kept) {
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    }
    if (row.inode == Inode::replaced) {
        EXPECT_NE(after.st_ino, before.st_ino) << "the file was written directly";
    }
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"f"}) << "a stray file was left";
}

// gtest needs these names unique, and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(, RunCaseTest, testing::ValuesIn(run_cases),
                         [](const testing::TestParamInfo<RunCase>& row) { return row.param.name; });

}  // namespace
}  // namespace kelvano::test
