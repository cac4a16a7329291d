// The Windows system layer: standard handles, the console, and the input
// and output files, opened with the wide calls and always in binary: CR, LF
// and 0x1A pass both ways unchanged.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>

#include "system/system.h"
#include "system/system_calls.h"
#include "system/win32_support.h"

namespace kelvano {

namespace {

// Missing from MinGW-w64's headers.
constexpr DWORD error_invalid_lock_range = 307;  // ERROR_INVALID_LOCK_RANGE

// Requests above this are split: ReadFile and WriteFile count in DWORDs.
constexpr std::size_t largest_request = 1u << 30;

// The standard handles as the process got them, null where one is missing
// or not a handle of this process; set by open_missing_standard_streams().
HANDLE standard_handles[3];
bool standard_handles_checked = false;

wchar_t input_path[path_room];
wchar_t output_path[path_room];

// The input as describe_input() found it last, for is_file().
FileIdentity described_identity;
bool described = false;
wchar_t described_path[path_room];  // empty where no path could be had
wchar_t compared_path[path_room];

// NtQueryObject's ObjectNameInformation: the name the system keeps for a
// handle's file. Looked up by name, as the program imports nothing beyond
// KERNEL32 and the C runtime.
using QueryObject = LONG(WINAPI*)(HANDLE handle, int what, void* out, ULONG size, ULONG* needed);
constexpr int object_name_information = 1;
struct ObjectName {
    USHORT length;  // in bytes
    USHORT room;
    wchar_t* buffer;
};
alignas(8) unsigned char object_name[sizeof(ObjectName) + path_room * sizeof(wchar_t)];

bool object_path_of(HANDLE file, wchar_t* out, std::size_t room) {
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    ULONG needed = 0;
    if (query == nullptr || query(file, object_name_information, object_name, sizeof object_name, &needed) != 0) {
        return false;
    }
    const auto* name = reinterpret_cast<const ObjectName*>(object_name);
    std::size_t length = name->length / sizeof(wchar_t);
    // \??\C:\... is the \\?\ form; a volume without a drive letter is
    // reached through \\?\GLOBALROOT.
    bool dos = length > 4 && std::wcsncmp(name->buffer, L"\\??\\", 4) == 0;
    const wchar_t* prefix = dos ? L"\\\\?\\" : L"\\\\?\\GLOBALROOT";
    std::size_t skipped = dos ? 4 : 0;
    std::size_t prefix_length = std::wcslen(prefix);
    if (length == 0 || prefix_length + length - skipped >= room) return false;
    // The path goes on after the prefix, and is ended below.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    wchar_t* end = std::wmemcpy(out, prefix, prefix_length) + prefix_length;
    end = std::wmemcpy(end, name->buffer + skipped, length - skipped) + (length - skipped);
    *end = L'\0';
    return true;
}

ssize_t read_handle(int file_handle, void* bytes, std::size_t count) {
    DWORD got = 0;
    DWORD asked = static_cast<DWORD>(count < largest_request ? count : largest_request);
    if (!ReadFile(handle_of(file_handle), bytes, asked, &got, nullptr)) return failed_with_last_error(-1);
    return static_cast<ssize_t>(got);
}

int close_handle(int file_handle) { return _close(file_handle); }

int sync_file(int file_handle) {
    return FlushFileBuffers(handle_of(file_handle)) ? 0 : failed_with_last_error(-1);
}

ssize_t write_handle(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    DWORD written = 0;
    DWORD asked = static_cast<DWORD>(count < largest_request ? count : largest_request);
    if (!WriteFile(handle_of(file_handle), bytes, asked, &written, nullptr)) return failed_with_last_error(-1);
    return static_cast<ssize_t>(written);
}

// The offset goes in an OVERLAPPED, which a handle opened for plain,
// synchronous use takes as the place to write; it then moves the handle's
// position past what it wrote, which is put back.
ssize_t write_handle_at(int file_handle, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    HANDLE file = handle_of(file_handle);
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT)) return failed_with_last_error(-1);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD written = 0;
    DWORD asked = static_cast<DWORD>(count < largest_request ? count : largest_request);
    bool done = WriteFile(file, bytes, asked, &written, &at) != 0;
    DWORD error = GetLastError();
    SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    if (!done) {
        errno = errno_from_win32(error);
        return -1;
    }
    return static_cast<ssize_t>(written);
}

int cut_file(int file_handle, std::int64_t length) {
    HANDLE file = handle_of(file_handle);
    LARGE_INTEGER end{};
    end.QuadPart = length;
    return SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file) ? 0 : failed_with_last_error(-1);
}

int lock_turn(int file_handle) { return lock_byte(handle_of(file_handle), turn_byte); }

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Sharing everything, as the input's own handle does: another program that
// has the file open, even for writing, is not shut out.
int reopen_with(int file_handle, unsigned long access) {
    HANDLE file = ReOpenFile(handle_of(file_handle), access, share_all, 0);
    if (file == INVALID_HANDLE_VALUE) return failed_with_last_error(-1);
    return descriptor_of(file);
}

// The rights asked for, not the original's: the copy may do only what its
// use needs.
int duplicate_with(int file_handle, unsigned long access) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle_of(file_handle), GetCurrentProcess(), &copy, access, FALSE, 0)) {
        return failed_with_last_error(-1);
    }
    return descriptor_of(copy);
}

void* open_existing(const wchar_t* path, unsigned long access, unsigned long flags) {
    HANDLE file = CreateFileW(path, access, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
    return file == INVALID_HANDLE_VALUE ? failed_with_last_error<void*>(nullptr) : file;
}

// GetFinalPathNameByHandleW gives the room it needs where the path does not
// fit.
long final_path_by_handle(void* file, wchar_t* out, std::size_t room, unsigned long flags) {
    DWORD length = GetFinalPathNameByHandleW(file, out, static_cast<DWORD>(room), flags);
    if (length == 0) return failed_with_last_error(-1L);
    if (length >= room) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return static_cast<long>(length);
}

int move_file(const wchar_t* from, const wchar_t* to, unsigned long flags) {
    return MoveFileExW(from, to, flags) ? 0 : failed_with_last_error(-1);
}

// Shared for deleting alone, so that an interrupted run can remove it while
// it is still open, and nothing else opens it while it is being written.
int make_new_file(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed_with_last_error(-1);
    return descriptor_of(file);
}

unsigned long replace_file(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    return ReplaceFileW(replaced, replacement, backup, 0, nullptr, nullptr) ? 0 : GetLastError();
}

// From the console-control handler's thread: ExitProcess() would run the C
// runtime's shutdown, which may wait for a lock the stopped run holds.
// Nothing is left to flush by then.
void pause_for(unsigned milliseconds) { Sleep(milliseconds); }

void exit_process(unsigned status) {
    TerminateProcess(GetCurrentProcess(), status);
    for (;;) Sleep(INFINITE);  // the termination may finish after the call returns
}

bool is_handle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

HANDLE stream_handle(int stream) {
    if (standard_handles_checked) return standard_handles[stream];
    return GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool read_information(HANDLE file, BY_HANDLE_FILE_INFORMATION& information) {
    return GetFileInformationByHandle(file, &information) != 0;
}

}  // namespace

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information) {
    FileIdentity identity;
    identity.volume = information.dwVolumeSerialNumber;
    identity.file = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity.mode = information.dwFileAttributes;
    return identity;
}

// Normalized: the name as the folder keeps it, never a short (8.3) name or
// another spelling that the file was opened by, so that two handles of one
// file give one path.
bool final_path_of(HANDLE file, wchar_t* out, std::size_t room) {
    if (system_calls.final_path(file, out, room, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS) >= 0) return true;
    return object_path_of(file, out, room);
}

bool is_file(HANDLE file, const BY_HANDLE_FILE_INFORMATION& information, const FileIdentity& identity) {
    if (!same_file(identity_of(information), identity)) return false;
    if (!described || !same_file(identity, described_identity) || described_path[0] == L'\0') return true;
    if (!final_path_of(file, compared_path, path_room) ||
        CompareStringOrdinal(compared_path, -1, described_path, -1, TRUE) == CSTR_EQUAL) {
        return true;
    }
    // A file system without hard links gives every file one link; Wine
    // keeps them but does not say so in the volume's flags, so the count
    // is what tells. A file at the input's path still (not moved to the
    // other name meanwhile) with the input's identity is the other one.
    if (information.nNumberOfLinks > 1) return true;
    HANDLE input = system_calls.open_name(described_path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    if (input == nullptr) return true;
    BY_HANDLE_FILE_INFORMATION there{};
    bool input_there = GetFileInformationByHandle(input, &there) != 0 && same_file(identity_of(there), identity);
    CloseHandle(input);
    return !input_there;
}

bool empty_file(HANDLE file) {
    LARGE_INTEGER start{};
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

SystemCalls system_calls = {
    .read = read_handle,
    .close = close_handle,
    .sync = sync_file,
    .allocate = std::malloc,
    .write = write_handle,
    .write_at = write_handle_at,
    .cut = cut_file,
    .lock = lock_turn,
    .pause = pause_for,
    .restore_write_at = write_handle_at,
    .restore_cut = cut_file,
    .restore_sync = sync_file,
    .reopen = reopen_with,
    .duplicate = duplicate_with,
    .open_name = open_existing,
    .final_path = final_path_by_handle,
    .move = move_file,
    .make_file = make_new_file,
    .replace = replace_file,
    .end_process = exit_process,
};

// A lock the file system refuses for its offset or does not keep at all
// leaves the runs on the file without turns, not without a conversion.
int lock_byte(HANDLE file, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return 0;
    switch (DWORD error = GetLastError()) {
        case ERROR_LOCK_VIOLATION:
        case ERROR_IO_PENDING:
            errno = EAGAIN;
            break;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
        case ERROR_INVALID_PARAMETER:
        case error_invalid_lock_range:
            errno = ENOLCK;
            break;
        default:
            errno = errno_from_win32(error);
    }
    return -1;
}

void unlock_byte(HANDLE file, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    UnlockFileEx(file, 0, 1, 0, &at);
}

// The C runtime keeps the handle as an integer.
HANDLE handle_of(int file_handle) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(file_handle));  // NOLINT(performance-no-int-to-ptr)
}

int descriptor_of(HANDLE handle) {
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return descriptor;
}

namespace {

// The long form is taken where the full path is MAX_PATH or longer, or
// where `always_long` asks for it; a path already in the long form or naming
// a device stays as it is.
bool path_for_calls(const wchar_t* path, wchar_t* out, std::size_t room, bool always_long) {
    std::size_t length = std::wcslen(path);
    constexpr wchar_t long_prefix[] = L"\\\\?\\";
    constexpr wchar_t unc_prefix[] = L"\\\\?\\UNC\\";
    constexpr std::size_t prefix_length = 4;
    wchar_t* full_form = out + 8;  // room for the longer prefix, once the full path is known
    DWORD full_length = GetFullPathNameW(path, static_cast<DWORD>(room - 8), full_form, nullptr);
    bool as_given = std::wcsncmp(path, L"\\\\?\\", 4) == 0 || std::wcsncmp(path, L"\\\\.\\", 4) == 0 ||
                    full_length == 0;
    if (as_given || (full_length < MAX_PATH && !always_long)) {
        if (length >= room) return false;
        std::wmemcpy(out, path, length + 1);
        return true;
    }
    if (full_length >= room - 8) return false;
    if (full_form[0] == L'\\' && full_form[1] == L'\\') {  // \\server\share\...: \\?\UNC\server\share\...
        std::wmemmove(out + 8, full_form + 2, full_length - 1);
        std::wmemcpy(out, unc_prefix, 8);  // NOLINT(bugprone-not-null-terminated-result): the path follows
    } else {
        std::wmemmove(out + prefix_length, full_form, full_length + 1);
        std::wmemcpy(out, long_prefix, prefix_length);  // NOLINT(bugprone-not-null-terminated-result): as above
    }
    return true;
}

}  // namespace

bool system_path(const wchar_t* path, wchar_t* out, std::size_t room) { return path_for_calls(path, out, room, false); }

bool full_path(const wchar_t* path, wchar_t* out, std::size_t room) { return path_for_calls(path, out, room, true); }

// The C runtime's descriptors 0 to 2 are never written: messages go to the
// handles checked here, and a file opened later cannot take their place.
bool open_missing_standard_streams() {
    constexpr DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int stream = 0; stream < 3; ++stream) {
        HANDLE handle = GetStdHandle(which[stream]);
        standard_handles[stream] = is_handle(handle) ? handle : nullptr;
    }
    standard_handles_checked = true;
    return true;
}

void write_stream(int stream, std::string_view text) {
    HANDLE handle = stream_handle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;  // dropped: nowhere to report to
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

std::string_view error_text(int error) {
    const char* text = std::strerror(error);
    return text != nullptr ? text : "Unknown error";
}

void end_process(int status) { ExitProcess(static_cast<UINT>(status)); }

// Backup semantics, so that a folder opens too and is then recognised.
int open_input(const wchar_t* path) {
    if (!system_path(path, input_path, path_room)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    HANDLE file = CreateFileW(input_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed_with_last_error(-1);
    return descriptor_of(file);
}

// A disk file, not a folder: NUL and the other devices, pipes and consoles
// have no length.
bool describe_input(int file_handle, FileIdentity& identity, std::int64_t& length) {
    HANDLE file = handle_of(file_handle);
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !read_information(file, information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    identity = identity_of(information);
    described_identity = identity;
    described = true;
    if (!final_path_of(file, described_path, path_room)) described_path[0] = L'\0';
    length = static_cast<std::int64_t>((static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
                                       information.nFileSizeLow);
    return true;
}

bool end_nonblocking(int /*file_handle*/) { return true; }  // a Windows file handle does not block on open

int hold_file(int file_handle) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle_of(file_handle), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return failed_with_last_error(-1);
    }
    return descriptor_of(copy);
}

void let_go_of_file(int held) { _close(held); }

bool names_file(const wchar_t* path, const FileIdentity& identity) {
    if (!system_path(path, output_path, path_room)) return false;
    HANDLE file = CreateFileW(output_path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    bool same = GetFileType(file) == FILE_TYPE_DISK && read_information(file, information) &&
                is_file(file, information, identity);
    CloseHandle(file);
    return same;
}

// Names compared as the file system compares them: whole, and without
// regard to case.
bool names_same_entry(const wchar_t* a, const wchar_t* b) {
    static wchar_t full_a[path_room];
    static wchar_t full_b[path_room];
    DWORD length_a = GetFullPathNameW(a, path_room, full_a, nullptr);
    DWORD length_b = GetFullPathNameW(b, path_room, full_b, nullptr);
    if (length_a == 0 || length_b == 0 || length_a >= path_room || length_b >= path_room) return false;
    return CompareStringOrdinal(full_a, static_cast<int>(length_a), full_b, static_cast<int>(length_b), TRUE) ==
           CSTR_EQUAL;
}

// Opened, then emptied, rather than created afresh: a hidden or system file
// keeps its attributes, as it does on POSIX. One marked read-only is refused
// as the file system would refuse it (an administrator under some systems
// would otherwise write it).
int create_output(const wchar_t* path, const FileIdentity& input) {
    if (!system_path(path, output_path, path_room)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    HANDLE file = CreateFileW(output_path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed_with_last_error(-1);
    if (GetFileType(file) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION information{};
        bool known = read_information(file, information);
        if (known && (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            CloseHandle(file);
            errno = EACCES;
            return -1;
        }
        if (known && is_file(file, information, input)) {
            CloseHandle(file);
            errno = EAGAIN;
            return -1;
        }
        if (!empty_file(file)) {
            errno = errno_from_win32(GetLastError());
            CloseHandle(file);
            return -1;
        }
    }
    return descriptor_of(file);
}

}  // namespace kelvano
