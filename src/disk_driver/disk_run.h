// kelvano-disk's run, from the command line to contents.tsv.
#pragma once

#include "system/system.h"

namespace kelvano::disk {

// Runs `kelvano-disk <argv[1]>...` and returns the exit status: 0 when
// every entry was read whole, 2 when some were damaged, 1 when nothing was
// done or a file could not be written. Started with a console of its own
// (a drop in Explorer), it waits for a key before it returns.
int run_disk(int argc, const PathChar* const* argv);

}  // namespace kelvano::disk
