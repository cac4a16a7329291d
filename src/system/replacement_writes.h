// The new file's writes, sync and close in an in-place conversion, alike on
// both systems: a full disk or quota gives the new file up, not the run.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "system/system.h"

namespace kelvano {

inline bool is_out_of_space(int error) {
#ifdef EDQUOT
    return error == ENOSPC || error == EDQUOT;
#else
    return error == ENOSPC;
#endif
}

// One write request into the new file. Once the disk is full the rest of
// the conversion is dropped, counted as written, and `lost` is set.
inline ssize_t write_or_drop(bool& lost, int file_handle, const std::uint8_t* bytes, std::size_t count) {
    if (!lost) {
        ssize_t written = system_calls.write(file_handle, bytes, count);
        if (written >= 0 || !is_out_of_space(errno)) return written;
        lost = true;
    }
    return static_cast<ssize_t>(count);
}

// Syncs and closes `replacement` (then -1). Returns 0, or
// replacement_refused when a full disk or quota refuses the last blocks, or
// the errno value of any other failure.
inline int sync_and_close(int& replacement) {
    if (system_calls.sync(replacement) != 0) return is_out_of_space(errno) ? replacement_refused : errno;
    int closed = system_calls.close(replacement);
    replacement = -1;
    if (closed != 0) return is_out_of_space(errno) ? replacement_refused : errno;
    return 0;
}

}  // namespace kelvano
