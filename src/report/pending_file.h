// A file that exists only while the run is under way: the new copy of a file
// that is being converted onto itself. It is removed when the run fails or
// is killed, so that a run that does not finish leaves nothing behind.
#pragma once

namespace kelvano {

// `path` must stay valid and unchanged until clear_pending_file(). Call with
// the ending signals blocked, so that a handler never sees a half-made record.
void set_pending_file(const char* path);

// The file is no longer the run's to remove: it was renamed into place, or
// removed already.
void clear_pending_file();

// Removes the pending file, if there is one. Safe to call from a signal handler.
void remove_pending_file();

}  // namespace kelvano
