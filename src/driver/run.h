// The run sequence, from the command line to the last write.
#pragma once

#include <cstdint>

#include "convert/conversion_mode.h"
#include "system/in_place.h"
#include "system/system.h"

namespace kelvano {

// The driver's state for the run. The buffers live until the process ends.
struct RunState {
    const PathChar* infile = nullptr;
    const PathChar* outfile = nullptr;
    ConversionMode mode = ConversionMode::Plain;
    int file_handle = -1;  // the input until it is closed, then the output
    int held_input = -1;   // the input's file, held from its close until the output is compared with it
    std::int32_t input_length = 0;
    std::uint8_t* read_buffer = nullptr;
    std::uint8_t* write_buffer = nullptr;
    FileIdentity input;
    // The in-place conversion, whose report may name a file it left.
    InPlaceJob in_place;
};

extern RunState run_state;

// Runs one conversion as `KELVANO <infile> <outfile> [opt]`. Returns the exit
// status 0 after a complete run, or 1 after the usage text (or when no
// standard stream can be made safe); every other failure undoes what is
// pending on the user's file, prints its message and ends the process with
// status 1 at once.
int run(int argc, const PathChar* const* argv);

}  // namespace kelvano
