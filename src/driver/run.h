// The run sequence, from the command line to the last write.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "convert/conversion_mode.h"
#include "output/writer.h"

namespace kelvano {

// What the input file was when it was opened: enough to tell whether the
// outfile is the same file, and to give its replacement the same mode and owner.
struct InputIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// The driver's state for the run. The buffers live until the process ends.
struct RunState {
    const char* infile = nullptr;
    const char* outfile = nullptr;
    ConversionMode mode = ConversionMode::Plain;
    int file_handle = -1;  // the input until it is closed, then the output
    std::int32_t input_length = 0;
    std::uint8_t* read_buffer = nullptr;
    std::uint8_t* write_buffer = nullptr;
    InputIdentity input;
    // Converting a file onto itself: the file the outfile names, with every
    // symbolic link resolved, and the new file made beside it.
    char replaced_path[PATH_MAX] = {};
    char replacement_path[PATH_MAX + 32] = {};
};

extern RunState run_state;

// The system calls the run makes on its files and memory, which fail only on
// a sick machine; tests put calls of their own here to make them fail.
struct SystemCalls {
    ssize_t (*read)(int file_handle, void* bytes, std::size_t count);
    int (*close)(int file_handle);
    int (*sync)(int file_handle);
    void* (*allocate)(std::size_t size);
    WriteRequest write;
};

extern SystemCalls system_calls;

// Runs one conversion as `KELVANO <infile> <outfile> [opt]`. Returns the exit
// status 0 after a complete run, or 1 after the usage text; every other
// failure prints its message and ends the process with status 1 at once.
int run(int argc, const char* const* argv);

// Converts the loaded input into `file_handle` and writes it all out.
void convert_into(RunState& state, int file_handle);

}  // namespace kelvano
