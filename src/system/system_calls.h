// The calls a run makes on its files and memory, which fail only on a sick
// machine, a full one or an odd file system. They are kept in one table so
// that tests can put calls of their own in it and make any of them fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/write_request.h"

#ifndef _WIN32
struct stat;
#endif

namespace kelvano {

struct SystemCalls {
    ssize_t (*read)(int file_handle, void* bytes, std::size_t count);
    int (*close)(int file_handle);
    int (*sync)(int file_handle);
    void* (*allocate)(std::size_t size);
    WriteRequest write;
    // Writes at `offset`, leaving the handle's own position alone.
    ssize_t (*write_at)(int file_handle, const std::uint8_t* bytes, std::size_t count, std::int64_t offset);
    // Sets the file's length.
    int (*cut)(int file_handle, std::int64_t length);
    // Takes the file's in-place lock without waiting: 0, or -1 with errno.
    int (*lock)(int file_handle);
#ifdef _WIN32
    // The input, open for reading as `file_handle`, opened again for writing.
    int (*reopen)(int file_handle);
    // The new file of an in-place conversion, created at `path`.
    int (*make_file)(const wchar_t* path);
    // ReplaceFileW: 0, or the Win32 error code.
    unsigned long (*replace)(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);
    // How a console event ends the process; the system's call never returns.
    void (*end_process)(unsigned status);
#else
    // Opens `path` relative to `folder`, as openat(2) does.
    int (*open_at)(int folder, const char* path, int flags);
    // The new file of an in-place conversion, created in `folder` under
    // `name`; with no name (nullptr), made without one (O_TMPFILE), for
    // name_file() to name once it is complete.
    int (*make_file)(int folder, const char* name);
    // Gives the open file made without a name `name` in `folder`, as
    // linkat(2) through /proc/self/fd does.
    int (*name_file)(int file_handle, int folder, const char* name);
    // What `name` in `folder` is, a link not followed, as fstatat(2) with
    // AT_SYMLINK_NOFOLLOW; an empty name tells of `folder` itself, which may
    // be any open file.
    int (*status_at)(int folder, const char* name, struct stat* status);
    // Removes `name` from `folder`, as unlinkat(2) does.
    int (*remove)(int folder, const char* name);
    // Swaps the two names, as renameat2(2) with RENAME_EXCHANGE does.
    int (*exchange)(int folder, const char* from, const char* to);
    int (*rename)(int folder, const char* from, const char* to);
    int (*change_mode)(int file_handle, unsigned mode);
    ssize_t (*get_attribute)(int file_handle, const char* name, void* value, std::size_t size);
    ssize_t (*list_attributes)(int file_handle, char* names, std::size_t size);
    int (*set_attribute)(int file_handle, const char* name, const void* value, std::size_t size);
    // The file system's type, as statfs(2) gives it; 0 when unknown.
    long (*file_system_type)(int file_handle);
    // Whether the folder takes new names only, and keeps the ones it has.
    bool (*append_only)(int folder);
#endif
};

extern SystemCalls system_calls;

// The calls that put an original back, apart from the ones above, so that
// tests can make the restore fail alone.
struct RestoreCalls {
    ssize_t (*write_at)(int file_handle, const std::uint8_t* bytes, std::size_t count, std::int64_t offset);
    int (*cut)(int file_handle, std::int64_t length);
    int (*sync)(int file_handle);
};

extern RestoreCalls restore_calls;

}  // namespace kelvano
