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

#include "system/write_request.h"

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

// --- Standard streams and the end of the process

// Makes standard input, output and error safe before any file is opened, so
// that no file the run opens can stand in for one of them. False when a
// missing one cannot be filled: the run must then open no file.
[[nodiscard]] bool open_missing_standard_streams();

// Writes all of `text` to standard output (1) or error (2); dropped where
// that stream is missing or refuses it. Safe in a signal handler.
void write_stream(int stream, std::string_view text);

// The C runtime's text for the errno value `error`. Safe in a signal handler.
std::string_view error_text(int error);

[[noreturn]] void end_process(int status);

// --- Memory and files

void* allocate(std::size_t size);

// Reads up to `count` bytes; the number read, or -1 with errno set.
ssize_t read_file(int file_handle, void* bytes, std::size_t count);

// 0, or -1 with errno set; the handle is gone either way.
int close_file(int file_handle);

// The write request for an output file.
ssize_t write_to_file(int file_handle, const std::uint8_t* bytes, std::size_t count);

// --- The input file

// Opens the input for reading without waiting (a FIFO without a writer must
// not hang the run). Returns the handle, or -1 with errno set.
int open_input(const PathChar* path);

// The input's identity and length, when it is a regular disk file; false for
// a folder, device, pipe or anything else without a length.
bool describe_input(int file_handle, FileIdentity& identity, std::int64_t& length);

// Makes reads of the opened input plain ones; false when that fails.
bool end_nonblocking(int file_handle);

// A second handle of the opened input, which keeps its file, and so its
// identity, from going while the input's own handle is closed: a file made
// meanwhile cannot get its number. -1, with errno set, where none is left.
int hold_file(int file_handle);
void let_go_of_file(int held);

// --- The output file

// Whether `path` names the file `identity` describes, links followed. Looks
// the name up only: no file is opened.
bool names_file(const PathChar* path, const FileIdentity& identity);

// Whether the two names are one name in one folder, whatever file that
// name leads to by now: the user then means the file to be converted onto
// itself. Looks the folders up only: no file is opened.
bool names_same_entry(const PathChar* a, const PathChar* b);

// Opens the output, created or emptied. A file there that is the input
// `input` (put under the name since it was looked at) is closed untouched,
// with EAGAIN. Returns the handle, or -1 with errno set.
int create_output(const PathChar* path, const FileIdentity& input);

// --- Ending events: signals, or console control on Windows

// Holds the ending events back for its lifetime, so that a handler sees the
// pending change (undo_pending_change()) whole; holds nest, and a hold only
// adds to what the process had held already.
class EndingEventsHeld {
public:
    EndingEventsHeld();
    ~EndingEventsHeld();
    EndingEventsHeld(const EndingEventsHeld&) = delete;
    EndingEventsHeld& operator=(const EndingEventsHeld&) = delete;
};

// From here on, an ending event (a signal that ends the process, or Ctrl-C,
// Ctrl-Break or a closed console) first undoes the pending change, reports a
// failed restore through `report_loss`, then ends the process as that event
// would have. One that the process started with ignored stays ignored.
void catch_ending_events(void (*report_loss)(int error));

// Undoes the change pending on the user's file, if any: removes the new
// file, or puts the original back. Returns 0, or the errno value of a failed
// restore, which the caller must report: the file then lost its contents.
// Safe in a handler; call it held.
int undo_pending_change();

}  // namespace kelvano
