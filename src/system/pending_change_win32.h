// The change a run has under way on a file it was given, and how to take it
// back (undo_pending_change() in system.h): a new file being written beside
// the original, to be deleted, or the original itself being rewritten, to be
// put back from the read buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <windows.h>

namespace kelvano {

// Set and clear the records with the ending events held back, so that the
// console-control handler, which runs on a thread of its own, sees a record
// either absent or whole. What they point at must stay valid until the
// record is cleared.

// The new file at the full path `path`.
void set_pending_file(const wchar_t* path);

// The file open for writing as `file`, whose contents were the `length`
// bytes at `original`.
void set_original_to_restore(HANDLE file, const std::uint8_t* original, std::size_t length);

// The change is complete, or was undone already.
void clear_pending_change();

}  // namespace kelvano
