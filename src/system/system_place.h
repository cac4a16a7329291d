// Where an in-place conversion's file and its stand-in are: each system's
// own, which the shared sequence and the pending record hold and hand on
// but never look into.
//
// On POSIX, names relative to an open folder, so that no path longer than
// PATH_MAX is built and no name is looked up twice from the top. On
// Windows, full paths, in buffers of in_place_win32.cpp that last as long as
// the process, so that the copy in the pending record stays good for the
// console-control handler, which runs on a thread of its own and may come at
// any time until the process ends.
#pragma once

#ifdef _WIN32
#include <cstdint>
#else
#include <climits>
#endif

namespace kelvano {

#ifdef _WIN32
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
#else
struct SystemPlace {
    int folder = -1;                  // the file's folder, opened with O_PATH
    char name[NAME_MAX + 1] = {};     // the file's name in it
    char new_name[NAME_MAX + 1] = {}; // the stand-in's
    unsigned long long stand_in = 0;  // the stand-in's inode number
    bool unnamed = false;             // made without a name, not yet given one
    // The file's owner, group and permission bits, read again right before
    // the stand-in gets them, or before a direct write, so that a change
    // made while the run waited or wrote stands.
    unsigned owner = 0;
    unsigned group = 0;
    unsigned mode = 0;
    // The file's capability, which a write clears, for a direct write to
    // give back: at most a version 3 one.
    unsigned char capability[32] = {};
    int capability_size = -1;
};
#endif

}  // namespace kelvano
