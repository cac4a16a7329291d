// Converting a file onto itself without putting the original at risk.
//
// The conversion goes into a new file beside the original, an exact stand-in
// for it (owner, group, ACL, mode and other attributes), which is made
// durable and renamed over it. Where no such stand-in can be made, written or
// renamed, the original is truncated and written directly, and put back from
// the read buffer if that write does not complete. Either way, from the
// moment the first is made until the run is through, a failure or an ending
// signal undoes the change before anything is reported.
//
// The run sequence calls, in order:
//   open_in_place()                  the file, and the new file where one can be made
//   [state.in_place.replacement >= 0: convert into it through write_to_replacement,
//    then finish_replacement(), which returns true when the file is replaced]
//   start_direct_write()             otherwise: the file itself, truncated
//   [convert into state.file_handle]
//   finish_direct_write()
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "run.h"

namespace kelvano {

// Opens the file that state.outfile names, which must be writable: a
// read-only file is refused with the system error report, not replaced.
// Then makes the new file, leaving state.in_place.replacement -1 when none
// can be used.
void open_in_place(RunState& state);

// The write request for the new file. A full disk or quota gives the new
// file up, rather than the run: the rest of the conversion is dropped, and
// finish_replacement() then removes the new file.
ssize_t write_to_replacement(int file_handle, const std::uint8_t* bytes, std::size_t count);

// Makes the new file durable and renames it over the original. Returns false
// when it was given up or refused (it is removed then), for a direct write.
bool finish_replacement(RunState& state);

// Truncates the file for a direct write, into state.file_handle.
void start_direct_write(RunState& state);

// Makes the direct write durable and closes the file.
void finish_direct_write(RunState& state);

// The system calls above as the program makes them (see SystemCalls).
int make_new_file(int folder, const char* name);
int rename_in_folder(int folder, const char* from, const char* to);
int set_file_attribute(int file_handle, const char* name, const void* value, std::size_t size);

}  // namespace kelvano
