// Where an in-place conversion's file and its stand-in are on POSIX: names
// relative to an open folder, so that no path longer than PATH_MAX is built
// and no name is looked up twice from the top.
#pragma once

#include <climits>

namespace kelvano {

struct SystemPlace {
    int folder = -1;                  // the file's folder, opened with O_PATH
    char name[NAME_MAX + 1] = {};     // the file's name in it
    char new_name[NAME_MAX + 1] = {}; // the stand-in's
    unsigned long long stand_in = 0;  // the stand-in's inode number
    bool unnamed = false;             // made without a name, not yet given one
    // The file's capability, which a write clears, for a direct write to
    // give back: at most a version 3 one.
    unsigned char capability[32] = {};
    int capability_size = -1;
};

}  // namespace kelvano
