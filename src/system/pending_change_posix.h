// The change a run has under way on a file it was given, and how to take it
// back (undo_pending_change() in system.h): a new file being written beside
// the original, to be removed, or the original itself being rewritten, to be
// put back from the read buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace kelvano {

// The calls that put an original back; tests put failing ones here.
struct RestoreCalls {
    int (*truncate)(int file_handle, off_t length);
    ssize_t (*write_at)(int file_handle, const void* bytes, std::size_t count, off_t offset);
    int (*sync)(int file_handle);
};

extern RestoreCalls restore_calls;

// Set and clear the records with the ending signals held back, so that a
// handler sees a record either absent or whole. What they point at must stay
// valid until the record is cleared.

// The new file `name` in the folder open as `folder`.
void set_pending_file(int folder, const char* name);

// The file open for writing as `file_handle`, whose contents were the
// `length` bytes at `original`.
void set_original_to_restore(int file_handle, const std::uint8_t* original, std::size_t length);

// The change is complete, or was undone already.
void clear_pending_change();

}  // namespace kelvano
