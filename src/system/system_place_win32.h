// Where an in-place conversion's file and its stand-in are on Windows. The
// full paths live in buffers of in_place_win32.cpp that last as long as the
// process, so that the copy in the pending record stays good for the
// console-control handler, which runs on a thread of its own and may come at
// any time until the process ends.
#pragma once

#include <cstdint>

namespace kelvano {

struct SystemPlace {
    const wchar_t* path = nullptr;         // the file, its links followed
    const wchar_t* new_path = nullptr;     // the stand-in beside it
    const wchar_t* backup_path = nullptr;  // the original's name while ReplaceFileW runs
    std::uint64_t volume = 0;              // the input's volume serial number
    std::uint64_t file = 0;                // and file index
    std::uint64_t stand_in = 0;            // the stand-in's file index
    int turn = -1;                         // a read handle of the input, holding the run's turn
    unsigned long attributes = 0;          // the file's, before a direct write
};

}  // namespace kelvano
