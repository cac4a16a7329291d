// The shared table of runs (run_cases.h) under Wine, through kelvano_faults.
#include <gtest/gtest.h>

#include "run_cases.h"
#include "windows/windows_support.h"

namespace kelvano::test {
namespace {

// Runs the program once per table row with one scratch file named as both input and outfile, then
// compares the status, both output streams and what is left on disk. The file index is read before
// the run, because only a comparison with it tells a direct write (same index) from a replacement
// (new one).
class RunCaseTest : public testing::TestWithParam<RunCase> {};

// The plan is widened unit by unit, so it has to be plain ASCII. A row marked lost only requires
// contents that differ from the input, and a holds or inode value with no branch here goes
// unchecked.
TEST_P(RunCaseTest, LeavesWhatItsRowSays) {
    const RunCase& row = GetParam();
    if (row.windows_plan == nullptr) GTEST_SKIP() << "a row of POSIX's calls";
    std::string input = row.shorter ? shorter_input() : longer_input();
    const char* option = row.shorter ? nullptr : "S";
    SweepScenario scenario{row.name, input, option, true, "", 0};
    ScratchDir dir;
    std::filesystem::path file = dir / L"f";
    write_file(file, input);
    std::uint64_t before = file_index(file);
    std::vector<std::wstring> args{file.wstring(), file.wstring()};
    if (option != nullptr) args.emplace_back(L"S");
    std::string plan = row.windows_plan;
    Outcome outcome = run_with_fault(L"calls=" + std::wstring(plan.begin(), plan.end()), args);
    EXPECT_EQ(outcome.status, static_cast<DWORD>(row.status));
    EXPECT_EQ(outcome.out, row.out.text());
    EXPECT_EQ(outcome.err, row.err.text());
    std::string now = read_file(file);
    if (row.holds == Holds::original) {
        EXPECT_TRUE(now == input) << "the file is not the original";
    }
    if (row.holds == Holds::conversion) {
        EXPECT_TRUE(now == scenario.conversion()) << "the file is not the conversion";
    }
    if (row.holds == Holds::lost) {
        EXPECT_TRUE(now != input) << "the original is back, and a loss was reported";
    }
    if (row.inode == Inode::kept) {
        EXPECT_EQ(file_index(file), before) << "the file was replaced";
    }
    if (row.inode == Inode::replaced) {
        EXPECT_NE(file_index(file), before) << "the file was written directly";
    }
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"f"}) << "a stray file was left";
}

// The empty prefix gives names like RunCaseTest.LeavesWhatItsRowSays/name, so row names must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, RunCaseTest, testing::ValuesIn(run_cases),
                         [](const testing::TestParamInfo<RunCase>& row) { return row.param.name; });

}  // namespace
}  // namespace kelvano::test
