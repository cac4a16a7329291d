// What a run hands the in-place sequence (in_place.h): the file, and the
// two steps that only the run can take. Apart, so that the steps of each
// system see it without the sequence's own face.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/system.h"

namespace kelvano {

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
    // longer leads to the original (in_place.h): why, and the name beside
    // the file, in the folder its links lead to.
    int error = 0;
    char beside[256] = {};
};

}  // namespace kelvano
