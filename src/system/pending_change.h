// The change a run has under way on a file it was given, and how to take it
// back (undo_pending_change() in system.h): a new file being written beside
// the original, to be removed, or the original itself being overwritten, to
// be put back from the read buffer.
//
// This one record is what the handlers of ending events reach; change it
// only with the events held (EndingEventsHeld), so that a handler sees it
// either as it was or whole. What it points at must stay valid until it is
// cleared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/system_place.h"

namespace kelvano {

// `misplaced`: the stand-in and the original were exchanged, and could not
// be swapped back: nothing is left to do, and the undo reports the loss.
enum class Pending { nothing, stand_in, original, misplaced };

struct PendingChange {
    Pending kind = Pending::nothing;
    // The new file, named in `place`.
    SystemPlace place;
    // The original, open for writing as `file_handle`, whose contents were
    // the `length` bytes at `original`.
    int file_handle = -1;
    const std::uint8_t* original = nullptr;
    std::size_t length = 0;
    // The direct write's next offset, and the end of what may differ from
    // the original: past `written` while a write is under way. Written from
    // the start on, and never cut before the run is through with putting
    // the original back.
    std::int64_t written = 0;
    std::int64_t reach = 0;
    // Why the names could not be swapped back.
    int misplaced_error = 0;
};

extern PendingChange pending;

void set_pending_stand_in(const SystemPlace& place);
void set_pending_original(int file_handle, const std::uint8_t* original, std::size_t length);
void set_pending_misplaced(int error);
void clear_pending_change();

}  // namespace kelvano
