// The operating system's services that a run uses, in one interface. The
// POSIX implementation is in the *_posix.cpp files, the Windows one in the
// *_win32.cpp files; the build compiles one of the two. Nothing here prints
// or ends the run on its own: a failure comes back as an errno value, for the
// caller to report.
//
// File handles are ints on both: POSIX descriptors, or C runtime descriptors
// over Win32 handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

#ifndef _WIN32
#include <csignal>
#endif

namespace kelvano {

// File names as the system hands them to main(): bytes on POSIX, UTF-16 on
// Windows, passed on to the file calls unchanged.
#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

// Which file the input is: enough to tell whether the outfile is the same
// file, and to make a stand-in for it.
struct FileIdentity {
    std::uint64_t volume = 0;  // device number; volume serial number
    std::uint64_t file = 0;    // inode number; file index
    std::uint32_t mode = 0;    // type and permission bits; file attributes
    std::uint32_t owner = 0;   // user and group (POSIX)
    std::uint32_t group = 0;
};

inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.file == b.file;
}

// One write request to a file; returns the number of bytes written or -1
// with errno set, as write(2) does.
using WriteRequest = ssize_t (*)(int file_handle, const std::uint8_t* bytes, std::size_t count);

// The calls a run makes on its files and memory, which fail only on a sick
// machine or a full one; tests put calls of their own here to make them fail.
struct SystemCalls {
    ssize_t (*read)(int file_handle, void* bytes, std::size_t count);
    int (*close)(int file_handle);
    int (*sync)(int file_handle);
    void* (*allocate)(std::size_t size);
    WriteRequest write;
#ifdef _WIN32
    // The new file of an in-place conversion, created at `path`.
    int (*make_file)(const wchar_t* path);
    // ReplaceFileW: 0, or the Win32 error code.
    unsigned long (*replace)(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);
    // How a console event ends the process; the system's call never returns.
    void (*end_process)(unsigned status);
#else
    // The new file of an in-place conversion, created in `folder`.
    int (*make_file)(int folder, const char* name);
    int (*rename)(int folder, const char* from, const char* to);
    int (*set_attribute)(int file_handle, const char* name, const void* value, std::size_t size);
#endif
};

extern SystemCalls system_calls;

// --- Standard streams and the end of the process

// Makes standard input, output and error safe before any file is opened, so
// that no file the run opens can stand in for one of them. Ends the process
// with status 1 when that cannot be done.
void open_missing_standard_streams();

// Writes all of `text` to standard output (1) or error (2); dropped where
// that stream is missing or refuses it. Safe in a signal handler.
void write_stream(int stream, std::string_view text);

// The C runtime's text for the errno value `error`. Safe in a signal handler.
std::string_view error_text(int error);

[[noreturn]] void end_process(int status);

// --- The input file

// Opens the input for reading without waiting (a FIFO without a writer must
// not hang the run). Returns the handle, or -1 with errno set.
int open_input(const PathChar* path);

// The input's identity and length, when it is a regular disk file; false for
// a folder, device, pipe or anything else without a length.
bool describe_input(int file_handle, FileIdentity& identity, std::int64_t& length);

// Makes reads of the opened input plain ones; false when that fails.
bool end_nonblocking(int file_handle);

// --- The output file

// Whether `path` names the file `identity` describes, links followed.
bool names_file(const PathChar* path, const FileIdentity& identity);

// Opens the output, created or emptied. Returns the handle, or -1 with errno
// set.
int create_output(const PathChar* path);

// --- Ending events: signals, or console control on Windows

// Hold the ending events back while the pending change is set or cleared, so
// that a handler sees it whole; holds nest.
#ifdef _WIN32
struct EventHold {};
#else
using EventHold = sigset_t;
#endif
EventHold hold_ending_events();
void release_ending_events(const EventHold& previous);

// From here on, an ending event (a signal that ends the process, or Ctrl-C,
// Ctrl-Break or a closed console) first undoes the pending change, reports a
// failed restore through `report_loss`, then ends the process as that event
// would have. One that the process started with ignored stays ignored.
void catch_ending_events(void (*report_loss)(int error));

// Undoes the change pending on the user's file, if any: removes the new
// file, or puts the original back (truncate, write it whole, sync). Returns
// 0, or the errno value of a failed restore, which the caller must report:
// the file then lost its contents. Safe in a handler; call it held.
int undo_pending_change();

// --- Converting a file onto itself without putting the original at risk
//
// The conversion goes into a new file beside the original, an exact
// stand-in for it, made durable and put in its place. Where none can be
// made, written or put there, the original is emptied and written directly,
// and put back from the read buffer if that write does not complete. Either
// way, from the moment the first is made until the run is through, a failure
// or an ending event undoes the change before anything is reported.
//
// The run calls, in order: open_in_place(); where replacement_handle() is a
// handle, it converts into it through write_to_replacement and calls
// finish_replacement(); unless that replaced the file, start_direct_write(),
// the conversion into the handle it gives, and finish_direct_write(). Each
// step returns 0 or an errno value for the run to report.

struct InPlaceFile {
    const PathChar* path = nullptr;  // the outfile as the user named it
    FileIdentity identity;           // of the input, which it names
    const std::uint8_t* original = nullptr;  // the input's contents
    std::size_t length = 0;
};

// Opens the file, which must be writable (a read-only file is refused, not
// replaced), and makes the new file where one can be.
int open_in_place(const InPlaceFile& file);

// The new file, or -1 when the file is to be written directly.
int replacement_handle();

// The write request for the new file. A full disk or quota gives the new
// file up, rather than the run: the rest of the conversion is dropped, and
// finish_replacement() then removes the new file.
ssize_t write_to_replacement(int file_handle, const std::uint8_t* bytes, std::size_t count);

// finish_replacement() returns this when the new file was given up or its
// replacement refused, and is gone: the file is to be written directly.
inline constexpr int replacement_refused = -1;

// Makes the new file durable and puts it in place of the original.
int finish_replacement();

// Empties the file for a direct write; its handle goes into `file_handle`.
// The write request for it goes into `write`.
int start_direct_write(int& file_handle, WriteRequest& write);

// Makes the direct write durable and closes the file.
int finish_direct_write();

}  // namespace kelvano
