// The console-control handler, reached through Windows' dispatcher of the
// registered handlers as a console reaches it: in-process, with the
// process's end recorded rather than carried out, and in a real run, which
// it ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "system/console_control_win32.h"
#include "system/system.h"
#include "system/system_calls.h"
#include "windows/windows_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

const std::string original(30000, 'o');
const std::string conversion(40000, 'c');

std::vector<unsigned> ends;
void record_end(unsigned status) { ends.push_back(status); }

std::vector<int> losses;
void record_loss(int error) { losses.push_back(error); }

SystemCalls os_calls;
DWORD event_to_deliver = 0;

// Windows' own dispatcher of the registered handlers, which a console host
// starts on a thread of the process for each event: only a handler that is
// registered is called.
LPTHREAD_START_ROUTINE dispatcher() {
    FARPROC address = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
    return reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(address));
}

// The event arrives once the whole conversion is written, before it is made
// durable: the handler takes the hold, undoes, and ends the process, which
// here goes on. The sync then fails, so that the run stops as an ended one
// would.
int sync_after_event(int /*file_handle*/) {
    HANDLE thread = CreateThread(nullptr, 0, dispatcher(), reinterpret_cast<void*>(std::uintptr_t{event_to_deliver}), 0,
                                 nullptr);
    if (thread != nullptr) {
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
    }
    errno = EIO;
    return -1;
}

ssize_t failing_write_at(int, const std::uint8_t*, std::size_t, std::int64_t) {
    errno = EIO;
    return -1;
}

struct HandlerRun {
    DWORD event;
    bool direct;          // the original written directly, else a stand-in beside it
    bool restore_fails;   // putting the original back fails
};

class ConsoleControl : public testing::TestWithParam<HandlerRun> {
protected:
    void SetUp() override {
        os_calls = system_calls;
        system_calls.end_process = record_end;
        system_calls.sync = sync_after_event;
        ends.clear();
        losses.clear();
    }
    void TearDown() override {
        system_calls = os_calls;
    }
};

// Each in a process of its own: were the handler not registered, or did it
// not take the event, Wine's default handler would end the process.
TEST_P(ConsoleControl, UndoesTheChangeThenEndsTheRunAsCtrlCDoes) {
    if (!in_test_child()) {
        run_this_test_apart();
        return;
    }
    const HandlerRun& run = GetParam();
    ScratchDir dir;
    fs::path file = dir / L"file";
    write_file(file, original);
    if (run.direct) system_calls.make_file = refuse_new_file;
    if (run.restore_fails) system_calls.restore_write_at = failing_write_at;
    event_to_deliver = run.event;
    ASSERT_NE(dispatcher(), nullptr);
    catch_ending_events(record_loss);
    int first = next_descriptor();

    InPlaceOutcome outcome = convert_in_place_at(file.wstring(), conversion);
    EXPECT_EQ(outcome.result, EIO);
    EXPECT_EQ(ends, std::vector<unsigned>{0xC000013Au});
    EXPECT_EQ(losses, run.restore_fails ? std::vector<int>{EIO} : std::vector<int>{});
    {
        // Undone once: nothing is left for the report to undo.
        EndingEventsHeld held;
        EXPECT_EQ(undo_pending_change(), 0);
    }
    close_descriptors_from(first);
    if (!run.restore_fails) {
        EXPECT_TRUE(read_file(file) == original);
    }
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"file"});
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleControl,
                         testing::Values(HandlerRun{CTRL_C_EVENT, true, false}, HandlerRun{CTRL_C_EVENT, false, false},
                                         HandlerRun{CTRL_BREAK_EVENT, true, false},
                                         HandlerRun{CTRL_CLOSE_EVENT, false, false},
                                         HandlerRun{CTRL_LOGOFF_EVENT, true, false},
                                         HandlerRun{CTRL_SHUTDOWN_EVENT, true, false},
                                         HandlerRun{CTRL_C_EVENT, true, true}));

TEST(ConsoleControlEvents, AnEventThatEndsNothingIsLeftToTheNextHandler) {
    SystemCalls saved = system_calls;
    system_calls.end_process = record_end;
    ends.clear();
    EXPECT_EQ(on_console_event(0x100), FALSE);
    EXPECT_TRUE(ends.empty());
    system_calls = saved;
}

LONG WINAPI stand_in_filter(EXCEPTION_POINTERS* /*exception*/) { return EXCEPTION_CONTINUE_SEARCH; }

// The crash filter takes the place of whatever filter was there: the next
// one set finds it as the one it replaces. Put back afterwards, so that the
// test's own crashes are reported as they were.
TEST(ConsoleControlEvents, CatchingTheEndingEventsInstallsACrashFilter) {
    LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(stand_in_filter);
    catch_ending_events(record_loss);
    LPTOP_LEVEL_EXCEPTION_FILTER installed = SetUnhandledExceptionFilter(before);
    EXPECT_NE(installed, nullptr);
    EXPECT_NE(installed, stand_in_filter);
}

// A real run, with Ctrl-C delivered once the conversion is written and
// before it is durable: the handler the run registered undoes the change,
// reports a loss in words, and ends the run with STATUS_CONTROL_C_EXIT.
struct ConsoleRun {
    const wchar_t* fault;  // as fault_run.cpp names it
    std::string err;
    bool original_kept;
};

const std::string loss_report = "Error: the original could not be put back: Input/output error\n";

const ConsoleRun console_runs[] = {
    {L"ctrl-c on the stand-in", "", true},
    {L"ctrl-c on the direct write", "", true},
    {L"ctrl-c on the direct write, restore fails", loss_report, false},
    // A closed console, a logoff, a shutdown and Ctrl-Break undo as Ctrl-C
    // does, and end the run the same way.
    {L"ctrl-break on the direct write", "", true},
    {L"console closed on the stand-in", "", true},
    {L"console closed on the direct write", "", true},
    {L"logoff on the stand-in", "", true},
    {L"shutdown on the direct write", "", true},
};

void PrintTo(const ConsoleRun& c, std::ostream* out) { *out << fs::path(c.fault).string(); }

class ConsoleControlRun : public testing::TestWithParam<ConsoleRun> {};

TEST_P(ConsoleControlRun, TheRegisteredHandlerUndoesTheChangeAndEndsTheRun) {
    const ConsoleRun& c = GetParam();
    ScratchDir dir;
    fs::path file = dir / L"file.seq";
    const std::string input(40000, 'A');
    write_file(file, input);
    Outcome outcome = run_with_fault(c.fault, {file.wstring(), file.wstring()});
    EXPECT_EQ(outcome.status, 0xC000013Au);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    if (c.original_kept) {
        EXPECT_TRUE(read_file(file) == input);
    }
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"file.seq"});
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleControlRun, testing::ValuesIn(console_runs),
                         [](const testing::TestParamInfo<ConsoleRun>& param) {
                             return "case" + std::to_string(param.index);
                         });

// A crash in a real run once the conversion is written and before it is
// durable: the filter the run installed undoes the change, and the process
// ends with the fault's code, as Windows ends a crashed one. Wine starts its
// debugger for the crash, which prints its own account to the standard
// streams: of what the run itself prints, only the absence of a loss report
// can be held to.
const wchar_t* const crash_runs[] = {L"crash on the stand-in", L"crash on the direct write"};

class CrashRun : public testing::TestWithParam<const wchar_t*> {};

TEST_P(CrashRun, TheCrashFilterUndoesTheChangeBeforeTheProcessEnds) {
    ScratchDir dir;
    fs::path file = dir / L"file.seq";
    const std::string input(40000, 'A');
    write_file(file, input);
    Outcome outcome = run_with_fault(GetParam(), {file.wstring(), file.wstring()});
    EXPECT_EQ(outcome.status, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ((outcome.out + outcome.err).find("could not be put back"), std::string::npos);
    // Still reported to the system after the undo: the filter passes the
    // crash on, and Wine's debugger gives its account of it.
    EXPECT_NE((outcome.out + outcome.err).find("Unhandled exception"), std::string::npos) << outcome.out << outcome.err;
    EXPECT_TRUE(read_file(file) == input);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"file.seq"});
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashRun, testing::ValuesIn(crash_runs),
                         [](const testing::TestParamInfo<const wchar_t*>& param) {
                             return "case" + std::to_string(param.index);
                         });

}  // namespace
}  // namespace kelvano::test
