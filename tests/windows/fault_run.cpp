// kelvano.exe with one fault put into its system calls, for the cases that
// end the process, which the tests cannot run in their own:
//
//     kelvano_faults <fault> <infile> <outfile> [opt]
//     kelvano_faults calls=<plan> [trace=<file>] <infile> <outfile> [opt]
//
// The second form puts the tests' shim (fault_shim.h) in front of every
// call, with the plan's faults, and traces each call into the file. An
// unknown fault or plan ends it with status 2 before anything is run.
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <string>

#include "driver/run.h"
#include "fault_shim.h"
#include "system/system_calls.h"

namespace {

using namespace kelvano;

SystemCalls os_calls;  // the system's own calls
int write_requests = 0;

int refuse_new_file(const wchar_t* /*path*/) {
    errno = EACCES;
    return -1;
}

ssize_t failing_write(int, const std::uint8_t*, std::size_t) {
    errno = EIO;
    return -1;
}

ssize_t failing_write_at(int, const std::uint8_t*, std::size_t, std::int64_t) {
    errno = EIO;
    return -1;
}

// The first request goes through, the second finds the disk full.
ssize_t second_write_at_out_of_space(int file_handle, const std::uint8_t* bytes, std::size_t count,
                                     std::int64_t offset) {
    if (++write_requests != 2) return os_calls.write_at(file_handle, bytes, count, offset);
    errno = ENOSPC;
    return -1;
}

// Ctrl-C as a console delivers it, through Windows' own dispatcher of the
// registered handlers (a console host starts it on a thread of the
// process), once the whole conversion is written and before it is made
// durable. The handler ends the process; status 3 tells that it did not.
// The other events of the console, of a logoff and of a shutdown come the
// same way.
DWORD console_event = CTRL_C_EVENT;
int sync_after_ctrl_c(int /*file_handle*/) {
    FARPROC address = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
    if (address != nullptr) {
        auto dispatcher = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(address));
        HANDLE thread = CreateThread(nullptr, 0, dispatcher, reinterpret_cast<void*>(std::uintptr_t{console_event}), 0,
                                     nullptr);
        if (thread != nullptr) WaitForSingleObject(thread, 10000);
    }
    ExitProcess(3);
}

// A crash once the whole conversion is written, before it is made durable:
// a store through a null pointer, so that the processor faults as a bug
// would make it, and Windows hands the fault to the top-level filter. Both
// volatile: the compiler may neither know the pointer nor drop the store.
// Status 3 tells that the process outlived it.
int sync_then_crash(int /*file_handle*/) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    ExitProcess(3);
}

// No crash dialog for Windows' error reporting to wait on, with no one to
// close it.
void crash_quietly() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); }

// Standard output a handle value that is not open as the run starts and that
// the next file opened takes: here the input, and once that is closed, the
// outfile. The value is the one a file opened and closed now was given.
void standard_output_left_to_the_next_file() {
    HANDLE probe = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(probe);
    SetStdHandle(STD_OUTPUT_HANDLE, probe);
}

void write_directly() { system_calls.make_file = refuse_new_file; }

int failing_sync(int /*file_handle*/) {
    errno = EIO;
    return -1;
}

struct Fault {
    const wchar_t* name;
    void (*put)();
};

constexpr Fault faults[] = {
    {L"direct write fails", [] {
         write_directly();
         system_calls.write_at = second_write_at_out_of_space;
     }},
    {L"direct write and restore fail", [] {
         write_directly();
         system_calls.write_at = second_write_at_out_of_space;
         system_calls.restore_write_at = failing_write_at;
     }},
    {L"stand-in write fails", [] { system_calls.write = failing_write; }},
    {L"stand-in flush fails", [] { system_calls.sync = failing_sync; }},
    {L"direct write flush fails", [] {
         write_directly();
         system_calls.sync = failing_sync;
     }},
    {L"output write fails", [] { system_calls.write = failing_write; }},
    {L"output write fails, standard output taken by the next file", [] {
         system_calls.write = failing_write;
         standard_output_left_to_the_next_file();
     }},
    {L"crash on the stand-in", [] {
         crash_quietly();
         system_calls.sync = sync_then_crash;
     }},
    {L"crash on the direct write", [] {
         crash_quietly();
         write_directly();
         system_calls.sync = sync_then_crash;
     }},
    {L"ctrl-c on the stand-in", [] { system_calls.sync = sync_after_ctrl_c; }},
    {L"ctrl-c on the direct write", [] {
         write_directly();
         system_calls.sync = sync_after_ctrl_c;
     }},
    {L"ctrl-break on the direct write", [] {
         write_directly();
         console_event = CTRL_BREAK_EVENT;
         system_calls.sync = sync_after_ctrl_c;
     }},
    {L"console closed on the stand-in", [] {
         console_event = CTRL_CLOSE_EVENT;
         system_calls.sync = sync_after_ctrl_c;
     }},
    {L"console closed on the direct write", [] {
         write_directly();
         console_event = CTRL_CLOSE_EVENT;
         system_calls.sync = sync_after_ctrl_c;
     }},
    {L"logoff on the stand-in", [] {
         console_event = CTRL_LOGOFF_EVENT;
         system_calls.sync = sync_after_ctrl_c;
     }},
    {L"shutdown on the direct write", [] {
         write_directly();
         console_event = CTRL_SHUTDOWN_EVENT;
         system_calls.sync = sync_after_ctrl_c;
     }},
    {L"ctrl-c on the direct write, restore fails", [] {
         write_directly();
         system_calls.sync = sync_after_ctrl_c;
         system_calls.restore_write_at = failing_write_at;
     }},
};

}  // namespace

// The argument's text, when it is `prefix` and then plain ASCII.
bool argument_after(const wchar_t* argument, const wchar_t* prefix, std::string& text) {
    std::size_t length = std::wcslen(prefix);
    if (std::wcsncmp(argument, prefix, length) != 0) return false;
    text.clear();
    for (const wchar_t* c = argument + length; *c != L'\0'; ++c) text.push_back(static_cast<char>(*c));
    return true;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::string plan;
    if (argument_after(argv[1], L"calls=", plan)) {
        if (!kelvano::test::shim_calls(plan)) return 2;
        std::string trace;
        if (argc > 2 && argument_after(argv[2], L"trace=", trace)) {
            kelvano::test::trace_calls_to(trace);
            argv[2] = argv[0];
            return kelvano::run(argc - 2, argv + 2);
        }
        argv[1] = argv[0];
        return kelvano::run(argc - 1, argv + 1);
    }
    os_calls = system_calls;
    const Fault* fault = std::begin(faults);
    while (fault != std::end(faults) && std::wcscmp(fault->name, argv[1]) != 0) ++fault;
    if (fault == std::end(faults)) return 2;
    fault->put();
    argv[1] = argv[0];
    return kelvano::run(argc - 1, argv + 1);
}
