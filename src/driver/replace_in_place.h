// Converting a file onto itself without putting the original at risk.
#pragma once

#include "run.h"

namespace kelvano {

// Converts the loaded input into a new file beside the file that
// state.outfile names (through any symbolic links), with the original's mode
// and, where the process may, its owner; makes it durable and renames it over
// the original. Until the rename the original is untouched: a failure, or one
// of the signals that end a run, removes the new file.
//
// Returns false when no new file can be made there (a folder without write
// permission, for one) or the rename is refused; state.file_handle is then
// the file itself, truncated, for the caller to write directly as it writes
// any other outfile.
bool replace_in_place(RunState& state);

}  // namespace kelvano
