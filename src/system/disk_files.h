// The operating system's services that kelvano-disk uses beyond kelvano's
// own (system/system.h, whose standard streams and errno texts it shares):
// the image read whole, the output folder opened once and every file
// created in it exclusively, the file being written removed again when
// a write fails or an ending event comes, and the console a drop in
// Explorer opened. POSIX in disk_files_posix.cpp, Windows in
// disk_files_win32.cpp. Nothing here prints on its own, except the wait for
// a key; a failure comes back as an errno value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/system.h"

namespace kelvano::disk {

// The largest image read: a D81 with error bytes is 822400 bytes, a T64 or
// a loose file has no fixed size, and 16 MiB is far beyond any of them while
// it still fits a small machine.
inline constexpr std::size_t largest_image = std::size_t{16} * 1024 * 1024;

using PathString = std::basic_string<PathChar>;

// Whether `c` ends a folder's part of a path on this system.
inline bool is_separator(PathChar c) {
#ifdef _WIN32
    return c == L'/' || c == L'\\' || c == L':';
#else
    return c == '/';
#endif
}

#ifdef _WIN32
inline constexpr const char* separator_text = "\\";
#else
inline constexpr const char* separator_text = "/";
#endif

// The calls a run's output goes through, in one table so that tests can
// put their own in it.
struct DiskCalls {
    WriteRequest write;  // each request of the writer, to the file being written
};
extern DiskCalls disk_calls;

// Reads the regular file at `path` whole, opened for reading only, into
// memory from allocate(). Returns 0, or an errno value: EFBIG when it is
// longer than `limit`, ENODEV when it is no regular file (a folder, a
// device, a pipe).
int read_whole_file(const PathChar* path, std::size_t limit, std::uint8_t*& bytes, std::size_t& size);

// A folder the run writes into, open from the time its name was checked
// until the process ends, so that every file goes into that folder whatever
// happens to its name meanwhile.
struct Folder {
    int handle = -1;   // the folder's descriptor (POSIX), or a C runtime descriptor over its handle
    PathString path;   // as given, for messages
#ifdef _WIN32
    PathString full;   // its full \\?\ form, which every file's name is made from
#endif
};

enum class FolderUse : std::uint8_t {
    // An image's folder: made afresh, or an empty folder of the user's own.
    fresh,
    // A loose file's: any folder, made when missing.
    any,
};

// Opens the folder at `path` for `use`, making it when it does not exist
// (its parent must). Returns 0, or: ENOTEMPTY for a fresh folder that holds
// something, EPERM for one that belongs to another user, ENOTDIR when the
// name is no folder (a file, or a link, for a fresh folder), or the
// system's error.
int open_folder(const PathChar* path, FolderUse use, Folder& folder);

// Creates `name` (one plain name, checked by the caller) in `folder`,
// exclusively: never a file that is there already. From here until
// finish_file() it is the file being written, which a failed write or an
// ending event removes. Returns 0 with `file_handle` set, or an errno value
// (EEXIST when the name is taken).
int create_file(const Folder& folder, const std::string& name, int& file_handle);

// Ends the file being written: closes it, and keeps it when `keep` and the
// close succeeded; removes it otherwise. Returns 0, or the errno value of the
// failed close.
int finish_file(bool keep);

// From here on, an ending event (a signal that ends the process, or Ctrl-C,
// Ctrl-Break or a closed console on Windows) first removes the file being
// written, then ends the process as that event would have. One that the
// process started with ignored stays ignored.
void catch_ending_events();

// Writes UTF-8 text to standard output (1) or error (2), whole; dropped
// where the stream is missing. On a Windows console, as the characters
// they are.
void print(int stream, std::string_view text);

// `path` as UTF-8, for messages.
std::string path_text(const PathChar* path);

// Whether the process has its console to itself, as a program started by a
// drop onto it in Explorer has; always false on POSIX.
bool console_is_own();

// Asks for a key and waits for it, so that a console window opened for the
// run stays until it has been read.
void wait_for_key();

}  // namespace kelvano::disk
