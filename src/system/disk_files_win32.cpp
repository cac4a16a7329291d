// kelvano-disk's files on Windows: wide names in their full \\?\ form, the
// output folder held open without delete sharing (so that it can be neither
// renamed nor removed while the run writes into it), each file made with
// CREATE_NEW, and the file being written marked for deletion on Ctrl-C or a
// closed console.
#include "system/disk_files.h"

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <io.h>

#include "system/win32_support.h"

namespace kelvano::disk {

namespace {

constexpr unsigned control_c_exit = 0xC000013A;  // STATUS_CONTROL_C_EXIT
constexpr std::size_t largest_request = 1u << 30;  // ReadFile and WriteFile count in DWORDs

ssize_t write_to_output(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    DWORD written = 0;
    DWORD asked = static_cast<DWORD>(count < largest_request ? count : largest_request);
    if (!WriteFile(handle_of(file_handle), bytes, asked, &written, nullptr)) return failed_with_last_error(-1);
    return static_cast<ssize_t>(written);
}

// The console-control handler runs on a thread of its own: the record of
// the file being written is changed, and read by the handler, under this
// lock.
struct Guard {
    CRITICAL_SECTION lock;
    Guard() { InitializeCriticalSection(&lock); }
};

Guard guard;

struct PendingFile {
    bool active = false;
    int file_handle = -1;
};

PendingFile pending_file;

class Held {
public:
    Held() { EnterCriticalSection(&guard.lock); }
    ~Held() { LeaveCriticalSection(&guard.lock); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// Marks the file being written for deletion: it goes when its handle is
// closed, by the run or by the end of the process. Through the handle, so
// that no other file under its name is touched.
void remove_pending_file() {
    if (!pending_file.active) return;
    pending_file.active = false;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(handle_of(pending_file.file_handle), FileDispositionInfo, &disposition,
                               sizeof disposition);
}

// TerminateProcess rather than ExitProcess: the C runtime's shutdown may
// wait for a lock that the stopped run holds.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    EnterCriticalSection(&guard.lock);  // kept until the process is gone
    remove_pending_file();
    TerminateProcess(GetCurrentProcess(), control_c_exit);
    for (;;) Sleep(INFINITE);  // the termination may finish after the call returns
}

LONG WINAPI remove_on_crash(EXCEPTION_POINTERS* /*exception*/) {
    EnterCriticalSection(&guard.lock);
    remove_pending_file();
    return EXCEPTION_CONTINUE_SEARCH;
}

std::wstring widened(const std::string& text) {
    std::wstring wide;
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return wide;
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

wchar_t long_path[path_room];

// Whether the folder at `full` (the \\?\ form) holds anything but "." and "..".
int folder_is_empty(const std::wstring& full, bool& empty) {
    std::wstring pattern = full + L"\\*";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        empty = error == ERROR_FILE_NOT_FOUND;
        return empty ? 0 : errno_from_win32(error);
    }
    empty = true;
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) empty = false;
    } while (empty && FindNextFileW(search, &found));
    FindClose(search);
    return 0;
}

}  // namespace

DiskCalls disk_calls = {write_to_output};

int read_whole_file(const wchar_t* path, std::size_t limit, std::uint8_t*& bytes, std::size_t& size) {
    if (!system_path(path, long_path, path_room)) return ENAMETOOLONG;
    HANDLE file = CreateFileW(long_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return errno_from_win32(GetLastError());
    int error = 0;
    BY_HANDLE_FILE_INFORMATION information{};
    std::uint64_t length = 0;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = ENODEV;
    } else {
        length = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
        if (length > limit) error = EFBIG;
    }
    // One byte more than the length, so that a file that grew meanwhile is
    // told by the read rather than cut.
    auto room = static_cast<std::size_t>(length) + 1;
    auto* buffer = error == 0 ? static_cast<std::uint8_t*>(allocate(room)) : nullptr;
    if (error == 0 && buffer == nullptr) error = ENOMEM;
    std::size_t got = 0;
    while (error == 0) {
        DWORD read = 0;
        if (!ReadFile(file, buffer + got, static_cast<DWORD>(room - got), &read, nullptr)) {
            error = errno_from_win32(GetLastError());
        } else if (read == 0) {
            break;
        } else {
            got += read;
            if (got == room) error = EAGAIN;
        }
    }
    CloseHandle(file);
    if (error != 0) {
        std::free(buffer);
        return error;
    }
    bytes = buffer;
    size = got;
    return 0;
}

int open_folder(const wchar_t* path, FolderUse use, Folder& folder) {
    if (!full_path(path, long_path, path_room)) return ENAMETOOLONG;
    std::wstring full = long_path;
    while (full.size() > 7 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    bool made = CreateDirectoryW(full.c_str(), nullptr) != 0;
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) return errno_from_win32(GetLastError());
    // Shared for reading and writing alone: the folder can be neither
    // renamed nor removed while it is open. A fresh folder must be the folder
    // itself, not a link or junction to one elsewhere.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (use == FolderUse::fresh ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle = CreateFileW(full.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return errno_from_win32(GetLastError());
    BY_HANDLE_FILE_INFORMATION information{};
    int error = 0;
    bool empty = true;
    if (!GetFileInformationByHandle(handle, &information)) {
        error = errno_from_win32(GetLastError());
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
               (use == FolderUse::fresh && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        error = ENOTDIR;
    } else if (use == FolderUse::fresh && !made && (error = folder_is_empty(full, empty)) == 0 && !empty) {
        error = ENOTEMPTY;
    }
    if (error != 0) {
        CloseHandle(handle);
        return error;
    }
    folder.handle = descriptor_of(handle);
    if (folder.handle < 0) return errno;
    folder.path = path;
    folder.full = full;
    return 0;
}

int create_file(const Folder& folder, const std::string& name, int& file_handle) {
    std::wstring path = folder.full + L"\\" + widened(name);
    Held held;
    // Shared for nothing but deletion while it is written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST : errno_from_win32(error);
    }
    int descriptor = descriptor_of(file);
    if (descriptor < 0) return errno;
    pending_file.file_handle = descriptor;
    pending_file.active = true;
    file_handle = descriptor;
    return 0;
}

int finish_file(bool keep) {
    Held held;
    if (pending_file.file_handle < 0) return 0;
    if (!keep) remove_pending_file();
    int error = 0;
    // Written through before the handle goes, so that a failure is still
    // told while the file can be removed.
    if (keep && !FlushFileBuffers(handle_of(pending_file.file_handle))) {
        error = errno_from_win32(GetLastError());
        remove_pending_file();
    }
    _close(pending_file.file_handle);
    pending_file.active = false;
    pending_file.file_handle = -1;
    return error;
}

void catch_ending_events() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
    SetUnhandledExceptionFilter(remove_on_crash);
}

void print(int stream, std::string_view text) {
    HANDLE handle = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD console_mode = 0;
    if (GetConsoleMode(handle, &console_mode)) {
        std::wstring wide = widened(std::string(text));
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

std::string path_text(const wchar_t* path) {
    std::string text;
    int length = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return text;
    text.resize(static_cast<std::size_t>(length));
    WideCharToMultiByte(CP_UTF8, 0, path, -1, text.data(), length, nullptr, nullptr);
    text.pop_back();  // the terminating null
    return text;
}

// A console that Explorer opened for the program lists it alone; one of
// cmd.exe or PowerShell lists the shell too.
bool console_is_own() {
    DWORD processes[2];
    DWORD input_mode = 0;
    return GetConsoleProcessList(processes, 2) == 1 && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &input_mode);
}

void wait_for_key() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    print(1, "\nPress any key to close this window.\n");
    FlushConsoleInputBuffer(input);
    for (;;) {
        INPUT_RECORD record{};
        DWORD got = 0;
        if (!ReadConsoleInputW(input, &record, 1, &got) || got == 0) return;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
    }
}

}  // namespace kelvano::disk
