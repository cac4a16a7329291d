// The console-control handler called directly, as Windows calls it on its
// own thread for Ctrl-C, Ctrl-Break or a closed console, with the process's
// end recorded rather than carried out.
#include <gtest/gtest.h>

#include <windows.h>

#include <io.h>
#include <string>

#include "system/console_control_win32.h"
#include "system/system.h"
#include "windows/windows_support.h"

namespace kelvano::test {
namespace {

const std::string original(30000, 'o');

std::vector<unsigned> ends;
void record_end(unsigned status) { ends.push_back(status); }

int losses = 0;
void count_loss(int) { ++losses; }

struct HandlerRun {
    DWORD event;
    bool direct;  // the original written directly, else a new file beside it
};

class ConsoleControl : public testing::TestWithParam<HandlerRun> {
protected:
    void SetUp() override {
        saved = system_calls;
        system_calls.end_process = record_end;
        ends.clear();
        losses = 0;
    }
    void TearDown() override { system_calls = saved; }
    SystemCalls saved{};
};

// Called from a thread of its own, as Windows calls it, while the run is
// part-way through its write.
DWORD WINAPI deliver(void* event) {
    return on_console_event(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(event)));
}

TEST_P(ConsoleControl, UndoesTheChangeThenEndsTheRunAsCtrlCDoes) {
    const HandlerRun& run = GetParam();
    ScratchDir dir;
    std::filesystem::path file = dir / L"file";
    write_file(file, original);
    if (run.direct) system_calls.make_file = refuse_new_file;
    catch_ending_events(count_loss);

    std::wstring path = file.wstring();
    ASSERT_TRUE(start_in_place(path, original));
    int file_handle = replacement_handle();
    WriteRequest write = write_to_replacement;
    if (run.direct) {
        ASSERT_EQ(file_handle, -1);
        ASSERT_EQ(start_direct_write(file_handle, write), 0);
    }
    ASSERT_EQ(write(file_handle, reinterpret_cast<const std::uint8_t*>("converted"), 9), 9);

    HANDLE thread = CreateThread(nullptr, 0, deliver, reinterpret_cast<void*>(std::uintptr_t{run.event}), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, 10000);
    DWORD handled = 0;
    GetExitCodeThread(thread, &handled);
    CloseHandle(thread);

    EXPECT_EQ(handled, static_cast<DWORD>(TRUE));
    EXPECT_EQ(ends, std::vector<unsigned>{0xC000013Au});
    EXPECT_EQ(losses, 0);
    EXPECT_TRUE(read_file(file) == original);
    // A deleted file that is still open stays listed until it is closed, as
    // the end of the process closes it.
    _close(file_handle);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"file"});
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleControl,
                         testing::Values(HandlerRun{CTRL_C_EVENT, true}, HandlerRun{CTRL_C_EVENT, false},
                                         HandlerRun{CTRL_BREAK_EVENT, true}, HandlerRun{CTRL_CLOSE_EVENT, false},
                                         HandlerRun{CTRL_SHUTDOWN_EVENT, true}));

TEST(ConsoleControlEvents, AnEventThatEndsNothingIsLeftToTheNextHandler) {
    SystemCalls saved = system_calls;
    system_calls.end_process = record_end;
    ends.clear();
    EXPECT_EQ(on_console_event(0x100), FALSE);
    EXPECT_TRUE(ends.empty());
    system_calls = saved;
}

}  // namespace
}  // namespace kelvano::test
