// The run sequence, from the command line to the last write.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

#include "convert/conversion_mode.h"
#include "output/writer.h"

namespace kelvano {

// What the input file was when it was opened: enough to tell whether the
// outfile is the same file, and to give its replacement the same owner and mode.
struct InputIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// Whether `status`, from stat() or fstat(), is of the input file.
inline bool is_input_file(const struct stat& status, const InputIdentity& input) {
    return status.st_dev == input.device && status.st_ino == input.inode;
}

// Converting a file onto itself (in_place.h).
struct InPlaceState {
    int original = -1;     // the file itself, open for writing
    int folder = -1;       // its folder, where the new file goes
    char name[NAME_MAX + 1] = {};
    char new_name[NAME_MAX + 1] = {};
    int replacement = -1;  // the new file, or -1 when the file is written directly
    bool replacement_lost = false;  // a full disk or quota gave the new file up
    bool restorable = false;  // a direct write puts the original back on failure
    int restore_handle = -1;  // the original again, for putting it back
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
    InPlaceState in_place;
};

extern RunState run_state;

// The system calls the run makes on its files and memory, which fail only on
// a sick machine or a full one; tests put calls of their own here to make
// them fail.
struct SystemCalls {
    ssize_t (*read)(int file_handle, void* bytes, std::size_t count);
    int (*close)(int file_handle);
    int (*sync)(int file_handle);
    void* (*allocate)(std::size_t size);
    WriteRequest write;
    // The new file of an in-place conversion, created in `folder`.
    int (*make_file)(int folder, const char* name);
    int (*rename)(int folder, const char* from, const char* to);
    int (*set_attribute)(int file_handle, const char* name, const void* value, std::size_t size);
};

extern SystemCalls system_calls;

// Runs one conversion as `KELVANO <infile> <outfile> [opt]`. Returns the exit
// status 0 after a complete run, or 1 after the usage text; every other
// failure prints its message and ends the process with status 1 at once.
int run(int argc, const char* const* argv);

}  // namespace kelvano
