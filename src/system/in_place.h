// Converting a file onto itself without putting the original at risk, or
// writing into any other file.
//
// The write handle comes from the input's own handle, not from its name
// (only where the system cannot do that is the name opened, following no
// link, and the file there checked to be the input), so that a file swapped
// in under the name is never written. Runs on one file
// take turns. The conversion goes into a new file beside the original, an
// exact stand-in for it, made durable and exchanged for it only while both
// names still hold what they should. Where none can be made, written or put
// there, the conversion is written over the original from its start, made
// durable, and only then cut to its length; what it overwrote is put back
// from the read buffer if that does not complete. From the moment either
// begins until the run is through, a failure or an ending event undoes the
// change before anything is reported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/system.h"
#include "system/write_request.h"

namespace kelvano {

// What a run hands the sequence: the file, and the one step that only the
// run can take.
struct InPlaceJob {
    const PathChar* path = nullptr;  // the outfile as the user named it
    int input = -1;                  // the input, open for reading, not read yet
    FileIdentity identity;           // of the input, which the outfile names
    std::uint8_t* original = nullptr;  // the buffer the input is read into
    std::size_t length = 0;
    // Converts what was read into `original` into `file_handle` through
    // `write`. Returns 0, or the errno value of the write that failed, after
    // which it wrote nothing more.
    int (*convert)(int file_handle, WriteRequest write) = nullptr;
    // What the sequence leaves for the report where the file's name no
    // longer leads to the original (the codes below): why, and the name
    // beside the file, in the folder its links lead to.
    int error = 0;
    char beside[256] = {};
};

// convert_in_place() returns this when the run waited for another run on
// the file, which replaced it or changed its length meanwhile: the run is
// to start again, from the input's name. Nothing was written and the input
// is closed.
inline constexpr int in_place_start_over = -2;

// convert_in_place() returns these when the input could not be read whole
// (the run's read message), or a write of the conversion failed (its write
// message); the change is still pending.
inline constexpr int in_place_read_failed = -5;
inline constexpr int in_place_write_failed = -6;

// convert_in_place() returns these when the run ends in failure once the
// file's name no longer leads to the original, with the errno value in
// job.error and the name of the file left beside it in job.beside:
// - the file holds the whole conversion, but its last sync or close
//   failed, so that it may not be on disk (no name beside it);
// - the file holds the conversion, but the original could not be removed
//   from its hidden name beside it;
// - a name changed under the exchange and the names could not be swapped
//   back: the undo reports the loss. `crossed` where the file holds the
//   conversion and the original is beside it; `changed` where another
//   program left the names holding something else.
inline constexpr int in_place_converted_unsure = -7;
inline constexpr int in_place_original_beside = -8;
inline constexpr int in_place_names_crossed = -9;
inline constexpr int in_place_names_changed = -10;

// How often a run starts over before it gives up with EAGAIN.
inline constexpr int in_place_rounds = 3;

// Reads the input and converts it onto itself. Returns 0,
// in_place_start_over, one of the codes above, or an errno value for the
// run to report, with the change still pending, so that
// the report undoes it first. EAGAIN: the name no longer leads to the input,
// the input's length changed while it was read, or another run kept the
// file too long; nothing was written.
int convert_in_place(InPlaceJob& job);

}  // namespace kelvano
