// Win32 errors as errno values. The C runtime maps them itself only inside
// its own calls; the program makes the Win32 calls directly, so it keeps its
// own table, with the mapping the C runtime uses for the errors a file run
// can meet.
#include <algorithm>
#include <cerrno>
#include <iterator>

#include "system/win32_support.h"

namespace kelvano {

namespace {

// Missing from MinGW-w64's headers.
constexpr DWORD error_disk_quota_exceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED

struct ErrorMapping {
    DWORD win32;
    int posix;
};

constexpr ErrorMapping error_table[] = {
    {ERROR_FILE_NOT_FOUND,         ENOENT},
    {ERROR_PATH_NOT_FOUND,         ENOENT},
    {ERROR_INVALID_DRIVE,          ENOENT},
    {ERROR_BAD_NETPATH,            ENOENT},
    {ERROR_BAD_NET_NAME,           ENOENT},
    {ERROR_BAD_PATHNAME,           ENOENT},
    {ERROR_FILENAME_EXCED_RANGE,   ENOENT},
    {ERROR_INVALID_NAME,           ENOENT},
    {ERROR_NO_MORE_FILES,          ENOENT},
    {ERROR_TOO_MANY_OPEN_FILES,    EMFILE},
    {ERROR_ACCESS_DENIED,          EACCES},
    {ERROR_SHARING_VIOLATION,      EACCES},
    {ERROR_LOCK_VIOLATION,         EACCES},
    {ERROR_WRITE_PROTECT,          EACCES},
    {ERROR_CURRENT_DIRECTORY,      EACCES},
    {ERROR_NETWORK_ACCESS_DENIED,  EACCES},
    {ERROR_CANNOT_MAKE,            EACCES},
    {ERROR_FAIL_I24,               EACCES},
    {ERROR_DRIVE_LOCKED,           EACCES},
    {ERROR_SEEK_ON_DEVICE,         EACCES},
    {ERROR_NOT_LOCKED,             EACCES},
    {ERROR_LOCK_FAILED,            EACCES},
    {ERROR_INVALID_HANDLE,         EBADF},
    {ERROR_INVALID_TARGET_HANDLE,  EBADF},
    {ERROR_DIRECT_ACCESS_HANDLE,   EBADF},
    {ERROR_ARENA_TRASHED,          ENOMEM},
    {ERROR_NOT_ENOUGH_MEMORY,      ENOMEM},
    {ERROR_INVALID_BLOCK,          ENOMEM},
    {ERROR_OUTOFMEMORY,            ENOMEM},
    {ERROR_NOT_ENOUGH_QUOTA,       ENOMEM},
    {ERROR_FILE_EXISTS,            EEXIST},
    {ERROR_ALREADY_EXISTS,         EEXIST},
    {ERROR_DISK_FULL,              ENOSPC},
    {ERROR_HANDLE_DISK_FULL,       ENOSPC},
    {error_disk_quota_exceeded,    ENOSPC},  // the C runtime has no EDQUOT: a full quota is a full disk
    {ERROR_NOT_SAME_DEVICE,        EXDEV},
    {ERROR_DIR_NOT_EMPTY,          ENOTEMPTY},
    {ERROR_BROKEN_PIPE,            EPIPE},
    {ERROR_NO_DATA,                EPIPE},
    {ERROR_DIRECTORY,              ENOTDIR},
    {ERROR_INVALID_FUNCTION,       EINVAL},
    {ERROR_INVALID_ACCESS,         EINVAL},
    {ERROR_INVALID_DATA,           EINVAL},
    {ERROR_INVALID_PARAMETER,      EINVAL},
    {ERROR_NEGATIVE_SEEK,          EINVAL},
    {ERROR_NOT_SUPPORTED,          ENOSYS},
    {ERROR_CALL_NOT_IMPLEMENTED,   ENOSYS},
    {ERROR_CRC,                    EIO},
    {ERROR_READ_FAULT,             EIO},
    {ERROR_WRITE_FAULT,            EIO},
    {ERROR_GEN_FAILURE,            EIO},
    {ERROR_IO_DEVICE,              EIO},
};

}  // namespace

int errno_from_win32(DWORD error) {
    const ErrorMapping* found = std::find_if(std::begin(error_table), std::end(error_table),
                                             [error](const ErrorMapping& mapping) { return mapping.win32 == error; });
    // A cause without a counterpart is at least not mistaken for another.
    return found != std::end(error_table) ? found->posix : EIO;
}

}  // namespace kelvano
