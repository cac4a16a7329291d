// The signals that end a run: every one whose default action ends the
// process and that can be caught, the faults among them. While a change is
// pending on the user's file, each of them first undoes it (see
// pending_change.h), then ends the process by the same signal, so that the
// exit status still tells of it.
#pragma once

#include <csignal>

namespace kelvano {

// Installs the handler for every ending signal that was not ignored when the
// program started: one ignored then, as nohup leaves SIGHUP, stays ignored.
void catch_ending_signals();

// Holds the ending signals back until release_ending_signals(), and returns
// the mask to go back to. Whatever the run inherited blocked stays blocked.
sigset_t hold_ending_signals();
void release_ending_signals(const sigset_t& previous);

}  // namespace kelvano
