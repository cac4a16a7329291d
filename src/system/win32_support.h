// What the Windows implementation's files share: C runtime descriptors over
// Win32 handles, errno values for Win32 errors, and the names that reach
// the wide file calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <windows.h>

#include "system/system.h"

namespace kelvano {

// Long enough for any path the wide calls take.
inline constexpr std::size_t path_room = 32768;

// The errno value that stands for the Win32 error `error`, so that the
// report reads as the same cause does on POSIX.
int errno_from_win32(DWORD error);

// Sets errno from GetLastError(); returns `result`, for failure returns.
template <typename Result>
Result failed_with_last_error(Result result) {
    errno = errno_from_win32(GetLastError());
    return result;
}

HANDLE handle_of(int file_handle);

// The identity that GetFileInformationByHandle() gives of a file.
FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information);

// The path of the file open as `file`, its links followed, in the \\?\ form:
// GetFinalPathNameByHandleW's, or, where that gives none (Wine gives none
// as long as MAX_PATH), the name the system keeps for the handle's file.
// False when neither can be had or it does not fit into `room`.
bool final_path_of(HANDLE file, wchar_t* out, std::size_t room);

// Whether the file open as `file`, described by `information`, is the file
// `identity` describes. The identity alone may say so wrongly: Wine gives
// every volume but the root the serial 0, as a cloned card may have one
// serial with another, so the first files of two volumes may share one.
// Where the identity is the input's as describe_input() found it last, a
// file at another path than the input's, while the input is still there,
// is another file unless it may be a hard link of it.
bool is_file(HANDLE file, const BY_HANDLE_FILE_INFORMATION& information, const FileIdentity& identity);

// Empties the file open as `file` from its start; false, with
// GetLastError() set, when that fails.
bool empty_file(HANDLE file);

// The bytes that in-place runs on one file take turns by: far past any data,
// so that holding them blocks no read or write of the contents, which a
// Windows lock would. The turn byte is held from a read handle of the input
// and the write byte from the write handle, so that the turn stays taken
// while either is open: the write handle is closed before ReplaceFileW, the
// read handle before a direct write.
inline constexpr std::uint64_t turn_byte = 0xFFFF'FFFF'FFFF'FFFE;
inline constexpr std::uint64_t write_byte = 0xFFFF'FFFF'FFFF'FFFD;

// Locks the byte at `offset` of `file` without waiting: 0, or -1 with errno
// EAGAIN when another handle holds it, ENOLCK where the file system keeps
// no such lock, or the error's own value.
int lock_byte(HANDLE file, std::uint64_t offset);
void unlock_byte(HANDLE file, std::uint64_t offset);

// A C runtime descriptor (binary mode) for `handle`, which it then owns; -1
// with errno set, and the handle closed, when none is left.
int descriptor_of(HANDLE handle);

// `path` as the file calls should get it: unchanged, or, where its full form
// is MAX_PATH or longer, that full form with the \\?\ prefix, without which
// the calls would refuse it. False when it does not fit into `room`.
bool system_path(const wchar_t* path, wchar_t* out, std::size_t room);

// `path`'s full form with the \\?\ prefix, whatever its length.
bool full_path(const wchar_t* path, wchar_t* out, std::size_t room);

}  // namespace kelvano
