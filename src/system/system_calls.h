// The calls a run makes on its files and memory, which fail only on a sick
// machine, a full one or an odd file system. They are kept in one table so
// that tests can put calls of their own in it and make any of them fail.
//
// Each call is named once, in the lists below: the table's fields, and the
// names that tests give faults and traces by (system_call_names), come from
// them. An entry is X(name, result, parameters).
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/write_request.h"

#ifndef _WIN32
struct stat;
#endif

// On both systems. The restore_ calls are the ones that put an original
// back after a direct write, kept apart from the run's own so that a test
// can make the restore fail alone.
#define KELVANO_SHARED_CALLS(X)                                                                                 \
    X(read, ssize_t, (int file_handle, void* bytes, std::size_t count))                                          \
    X(close, int, (int file_handle))                                                                             \
    X(sync, int, (int file_handle))                                                                              \
    X(allocate, void*, (std::size_t size))                                                                       \
    X(write, ssize_t, (int file_handle, const std::uint8_t* bytes, std::size_t count))                           \
    /* Writes at `offset`, leaving the handle's own position alone. */                                          \
    X(write_at, ssize_t, (int file_handle, const std::uint8_t* bytes, std::size_t count, std::int64_t offset))   \
    /* Sets the file's length. */                                                                                \
    X(cut, int, (int file_handle, std::int64_t length))                                                          \
    /* Takes the file's in-place lock without waiting: 0, or -1 with errno. */                                   \
    X(lock, int, (int file_handle))                                                                              \
    /* Between two tries of the lock, or of a move: the turn's bound is so */                                    \
    /* many of these. */                                                                                         \
    X(pause, void, (unsigned milliseconds))                                                                      \
    X(restore_write_at, ssize_t,                                                                                 \
      (int file_handle, const std::uint8_t* bytes, std::size_t count, std::int64_t offset))                     \
    X(restore_cut, int, (int file_handle, std::int64_t length))                                                  \
    X(restore_sync, int, (int file_handle))

#ifdef _WIN32
// Handles are the system's (HANDLE, a void*) where a call takes or gives
// one, and C runtime descriptors elsewhere; rights and flags are Win32's.
#define KELVANO_SYSTEM_CALLS(X)                                                                                 \
    /* The input, open for reading as `file_handle`, opened again with the rights `access` (ReOpenFile). */     \
    X(reopen, int, (int file_handle, unsigned long access))                                                      \
    /* A second handle of the open file, with the rights `access` and no more (DuplicateHandle). */             \
    X(duplicate, int, (int file_handle, unsigned long access))                                                   \
    /* An existing file or folder opened by its name, shared with everyone, as CreateFileW opens it with */     \
    /* `access` and `flags` (FILE_FLAG_OPEN_REPARSE_POINT: a link there itself): the handle, or nullptr */       \
    /* with errno. */                                                                                            \
    X(open_name, void*, (const wchar_t* path, unsigned long access, unsigned long flags))                        \
    /* GetFinalPathNameByHandleW with `flags`: the path's length, or -1 with errno (ENAMETOOLONG where it */     \
    /* does not fit into `room` units). */                                                                       \
    X(final_path, long, (void* file, wchar_t* out, std::size_t room, unsigned long flags))                       \
    /* MoveFileExW with `flags`: 0, or -1 with errno. */                                                         \
    X(move, int, (const wchar_t* from, const wchar_t* to, unsigned long flags))                                  \
    /* The new file of an in-place conversion, created at `path`. */                                             \
    X(make_file, int, (const wchar_t* path))                                                                     \
    /* ReplaceFileW: 0, or the Win32 error code. */                                                              \
    X(replace, unsigned long, (const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup))      \
    /* How a console event ends the process; the system's call never returns. */                                 \
    X(end_process, void, (unsigned status))
#else
#define KELVANO_SYSTEM_CALLS(X)                                                                                 \
    /* Opens `path` relative to `folder`, as openat(2) does. */                                                  \
    X(open_at, int, (int folder, const char* path, int flags))                                                   \
    /* The new file of an in-place conversion, created in `folder` under */                                      \
    /* `name`; with no name (nullptr), made without one (O_TMPFILE), for */                                      \
    /* name_file to name once it is complete. */                                                                 \
    X(make_file, int, (int folder, const char* name))                                                            \
    /* Gives the open file made without a name `name` in `folder`, as */                                         \
    /* linkat(2) through /proc/self/fd does. */                                                                  \
    X(name_file, int, (int file_handle, int folder, const char* name))                                           \
    /* What `name` in `folder` is, a link not followed, as fstatat(2) with */                                    \
    /* AT_SYMLINK_NOFOLLOW; an empty name tells of `folder` itself, which */                                     \
    /* may be any open file. */                                                                                  \
    X(status_at, int, (int folder, const char* name, struct stat* status))                                       \
    /* Removes `name` from `folder`, as unlinkat(2) does. */                                                     \
    X(remove, int, (int folder, const char* name))                                                               \
    /* Swaps the two names, as renameat2(2) with RENAME_EXCHANGE does. */                                        \
    X(exchange, int, (int folder, const char* from, const char* to))                                             \
    X(rename, int, (int folder, const char* from, const char* to))                                               \
    X(change_mode, int, (int file_handle, unsigned mode))                                                        \
    X(change_owner, int, (int file_handle, unsigned owner, unsigned group))                                      \
    /* What the link `name` in `folder` leads to, as readlinkat(2) gives it. */                                  \
    X(read_link, ssize_t, (int folder, const char* name, char* target, std::size_t size))                        \
    X(get_attribute, ssize_t, (int file_handle, const char* name, void* value, std::size_t size))                \
    X(list_attributes, ssize_t, (int file_handle, char* names, std::size_t size))                                \
    X(set_attribute, int, (int file_handle, const char* name, const void* value, std::size_t size))              \
    /* The file system's type, as statfs(2) gives it; 0 when unknown. */                                         \
    X(file_system_type, long, (int file_handle))                                                                 \
    /* Whether the folder takes new names only, and keeps the ones it has. */                                    \
    X(append_only, bool, (int folder))
#endif

#define KELVANO_ALL_CALLS(X) KELVANO_SHARED_CALLS(X) KELVANO_SYSTEM_CALLS(X)

namespace kelvano {

struct SystemCalls {
// A declarator cannot take the parentheses that the check asks for.
#define KELVANO_FIELD(name, result, parameters) result(*name) parameters;  // NOLINT(bugprone-macro-parentheses)
    KELVANO_ALL_CALLS(KELVANO_FIELD)
#undef KELVANO_FIELD
};

extern SystemCalls system_calls;

// Each call's name, in the table's order.
inline constexpr const char* system_call_names[] = {
#define KELVANO_NAME(name, result, parameters) #name,
    KELVANO_ALL_CALLS(KELVANO_NAME)
#undef KELVANO_NAME
};
inline constexpr std::size_t system_call_count = sizeof system_call_names / sizeof system_call_names[0];

}  // namespace kelvano
