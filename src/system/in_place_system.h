// The steps of an in-place conversion that each system takes its own way:
// in_place_posix.cpp and in_place_win32.cpp implement them, and the sequence
// in in_place.cpp runs over them. None of them prints or ends the run.
#pragma once

#include <cstddef>

#include "system/in_place.h"
#include "system/system.h"

#include "system/system_place.h"

namespace kelvano {

// The sequence's state, handed from step to step.
struct InPlaceRun {
    InPlaceJob& job;
    int file = -1;             // the input, open for writing
    bool input_read = false;   // the input has been read and closed
    bool waited = false;       // the file was another run's for a while
    bool placed = false;       // `place` holds where the file is
    SystemPlace place{};       // where the file and its stand-in are
    int stand_in = -1;         // the new file, while it is open
    int refusal = 0;           // why no stand-in could be put in place
};

// What a step returns besides 0 and an errno value.
inline constexpr int step_not_here = -3;  // impossible here: the sequence goes the other way
inline constexpr int lock_busy = -4;      // another holder has the lock

// Opens the input for writing into run.file from its read handle, not from
// any name, permission checked as an open by name would be. step_not_here
// where the system cannot do that (no /proc).
int reopen_for_writing(InPlaceRun& run);

// Finds the folder and the name that run.job.path leads to, its links
// followed, into run.place; EAGAIN when that name is not the input.
int locate_name(InPlaceRun& run);

// Where the input cannot be opened again from its handle: opens the located
// name, following no link, truncating nothing, into run.file. A file there
// that is not the input is closed untouched, and EAGAIN returned.
int open_located_name(InPlaceRun& run);

// Takes the lock that in-place runs on one file take turns by, without
// waiting: 0 (taken, or the file system keeps none), lock_busy, or errno.
int try_lock(InPlaceRun& run);

// Between two tries of the lock.
void pause_before_retry();

// Whether a stand-in may be made beside the file: it needs a folder that
// lets it be removed again.
bool stand_in_allowed(InPlaceRun& run);

// Creates the new file, open to no one but the run, into run.stand_in, and
// records it as the pending change. errno when none can be made.
int create_stand_in(InPlaceRun& run);

// Once the stand-in is complete and on disk: gives one that was made
// without a name its name beside the file, and records it as the pending
// change; nothing where it had one from the start. step_not_here when the
// folder refuses the name, ENOSPC or EDQUOT when there is no room for it.
int name_complete_stand_in(InPlaceRun& run);

// After the last write: gives the stand-in the original's owner, group,
// ACL, mode and other attributes (a write would clear the set-ID bits and
// capabilities), and checks them. step_not_here when it cannot be made
// exact.
int give_rights(InPlaceRun& run);

// Puts the closed stand-in in the file's place, only while its own name
// still holds it and the file's name still holds the input, and clears the
// pending change once it is there. step_not_here when the folder or file
// system refuses it, EAGAIN when a name no longer holds what it should,
// ENOSPC or EDQUOT when there is no room for the new name; once the names
// are exchanged, in_place_original_beside, in_place_names_crossed or
// in_place_names_changed (in_place.h) with run.job's error and name.
int put_in_place(InPlaceRun& run);

// Removes the new file named in `place`. Returns 0, or the errno value of
// a failure that leaves the original away from its name. Safe in a handler.
int remove_stand_in(const SystemPlace& place);

// Whether the file lives on a copy-on-write file system, where writing over
// it needs as much new space as a new file would.
bool copy_on_write(int file_handle);

// Before and after a direct write: keeps what a write clears (the set-ID
// bits, a capability), and gives it back where the user may.
void note_rights(InPlaceRun& run);
void give_rights_back(InPlaceRun& run);

// Closes what run.place holds.
void release_place(InPlaceRun& run);

}  // namespace kelvano
