// kelvano-disk's console-control handler under Wine: Ctrl-C, Ctrl-Break or
// a closed console in the middle of a file removes that file, keeps the
// files finished before it, and ends the run as Ctrl-C ends a program. The
// run goes in-process, in a child of this test program that the event ends;
// the event is timed by the write seam, and reaches the handler through
// Windows' own dispatcher, as a console sends it.
#include <gtest/gtest.h>

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "disk/disk_builder.h"
#include "disk_driver/disk_run.h"
#include "system/disk_files.h"
#include "windows/windows_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

// Where the parent's scratch folder is, for the child.
const wchar_t* const folder_variable = L"KELVANO_DISK_CONSOLE_TEST_FOLDER";

std::wstring disk_program() {
    std::wstring program = KELVANO_DISK_PROGRAM;
    std::replace(program.begin(), program.end(), L'/', L'\\');
    return program;
}

// A short SEQ file, then one that takes several write requests.
std::string two_file_disk() {
    DiskBuilder disk(DiskShape::d64_35);
    std::vector<std::uint8_t> letter(600, 0x41);
    std::vector<std::uint8_t> long_text;
    while (long_text.size() < 40000) {
        for (char c : std::string("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG.\r")) long_text.push_back(c);
    }
    disk.add_file(0x81, "LETTER", letter);
    disk.add_file(0x81, "LONG", long_text);
    const std::vector<std::uint8_t>& bytes = disk.bytes();
    return std::string(bytes.begin(), bytes.end());
}

// Windows' dispatcher of the registered handlers, which a console host
// starts on a thread of the process for each event.
LPTHREAD_START_ROUTINE dispatcher() {
    FARPROC address = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
    return reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(address));
}

DWORD event_to_deliver = 0;
int long_requests = 0;

bool is_long_text(HANDLE file) {
    wchar_t name[MAX_PATH * 4];
    DWORD length = GetFinalPathNameByHandleW(file, name, MAX_PATH * 4, 0);
    std::wstring path(name, length < MAX_PATH * 4 ? length : 0);
    return path.size() >= 8 && path.compare(path.size() - 8, 8, L"long.txt") == 0;
}

// The long text's second request goes half to disk, then the event comes:
// the handler removes the file and ends the process. Were the process to go
// on, the write fails, and the test in the child fails with it.
ssize_t write_then_event(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    auto file = reinterpret_cast<HANDLE>(_get_osfhandle(file_handle));
    DWORD written = 0;
    if (is_long_text(file) && ++long_requests == 2) {
        WriteFile(file, bytes, static_cast<DWORD>(count / 2), &written, nullptr);
        FlushFileBuffers(file);
        HANDLE thread = CreateThread(nullptr, 0, dispatcher(), reinterpret_cast<void*>(std::uintptr_t{event_to_deliver}),
                                     0, nullptr);
        if (thread != nullptr) {
            WaitForSingleObject(thread, 10000);
            CloseHandle(thread);
        }
        ADD_FAILURE() << "the run went on after the event";
        errno = EIO;
        return -1;
    }
    if (!WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr)) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(written);
}

struct ConsoleEvent {
    DWORD event;
    const char* name;
};

void PrintTo(const ConsoleEvent& c, std::ostream* out) { *out << c.name; }

class WindowsConsoleControlDisk : public testing::TestWithParam<ConsoleEvent> {};

TEST_P(WindowsConsoleControlDisk, TheFileBeingWrittenIsRemovedAndTheRunEndsAsCtrlCEndsIt) {
    if (in_test_child()) {
        wchar_t folder[MAX_PATH * 4];
        DWORD length = GetEnvironmentVariableW(folder_variable, folder, MAX_PATH * 4);
        ASSERT_GT(length, 0u);
        ASSERT_NE(dispatcher(), nullptr);
        fs::path dir(std::wstring(folder, length));
        std::wstring image = (dir / L"disk.d64").wstring();
        std::wstring out = (dir / L"out").wstring();
        event_to_deliver = GetParam().event;
        disk::disk_calls.write = write_then_event;
        const wchar_t* argv[] = {L"kelvano-disk", image.c_str(), out.c_str(), nullptr};
        disk::run_disk(3, argv);
        ADD_FAILURE() << "the run ended on its own";
        return;
    }
    ScratchDir dir;
    write_file(dir / L"disk.d64", two_file_disk());
    // The same image, uninterrupted, for the text of the file finished first.
    Outcome whole = run_program(disk_program(), {(dir / L"disk.d64").wstring(), (dir / L"whole").wstring()});
    ASSERT_EQ(whole.status, 0u) << whole.err;
    ASSERT_EQ(folder_names(dir / L"whole"), (std::vector<std::wstring>{L"contents.tsv", L"letter.txt", L"long.txt"}));

    const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test.test_suite_name()) + "." + test.name();
    wchar_t self[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    ASSERT_GT(length, 0u);
    SetEnvironmentVariableW(folder_variable, dir.path().c_str());
    Outcome child = run_program(std::wstring(self, length),
                                {L"--kelvano-test-child", L"--gtest_filter=" + fs::path(name).wstring()});
    SetEnvironmentVariableW(folder_variable, nullptr);
    ASSERT_TRUE(child.started);
    EXPECT_EQ(child.status, 0xC000013Au) << child.out << child.err;
    // Ended in the middle of the test: its summary never came.
    EXPECT_EQ(child.out.find("kelvano-tests:"), std::string::npos) << child.out;
    EXPECT_EQ(folder_names(dir / L"out"), std::vector<std::wstring>{L"letter.txt"});
    EXPECT_TRUE(read_file(dir / L"out" / L"letter.txt") == read_file(dir / L"whole" / L"letter.txt"));
}

INSTANTIATE_TEST_SUITE_P(WindowsConsoleControlDiskEvents, WindowsConsoleControlDisk,
                         testing::Values(ConsoleEvent{CTRL_C_EVENT, "ctrl_c"}, ConsoleEvent{CTRL_BREAK_EVENT, "ctrl_break"},
                                         ConsoleEvent{CTRL_CLOSE_EVENT, "console_closed"}),
                         [](const testing::TestParamInfo<ConsoleEvent>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kelvano::test
