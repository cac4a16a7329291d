// The Windows tests' main: GoogleTest's, with a count of the tests that
// ended. A test process that ends part-way (Wine's default console handler
// ends it with status 0 when an event finds no handler of the run's) prints
// no summary, and one that ran fewer tests than it holds says so; ctest
// passes only the line printed when every test ran and passed.
//
// `--kelvano-test-child` runs the one test that the filter names as the
// child of a test that runs it apart (run_this_test_apart()).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "windows/windows_support.h"

namespace kelvano::test {

namespace {

bool child = false;

class EndedTests : public testing::EmptyTestEventListener {
public:
    int ended = 0;
    void OnTestEnd(const testing::TestInfo& /*test*/) override { ++ended; }
};

}  // namespace

bool in_test_child() { return child; }

}  // namespace kelvano::test

int main(int argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kelvano-test-child") == 0) {
            kelvano::test::child = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    testing::InitGoogleTest(&argc, argv);
    auto* ended = new kelvano::test::EndedTests;  // the listener list owns it
    testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    tests.listeners().Append(ended);
    int result = RUN_ALL_TESTS();
    int held = tests.test_to_run_count();
    if (ended->ended != held) {
        std::printf("kelvano-tests: %d of the %d tests ran\n", ended->ended, held);
        return 1;
    }
    if (result == 0) std::printf("kelvano-tests: all %d tests ran and passed\n", held);
    return result;
}
