// One shim over every named system call (system/system_calls.h), for the
// tests of both systems: it counts each call, traces it, and fails, empties
// or delays the ones a plan names, in place of a fake written for each.
//
// A plan is a comma-separated list of faults, each `call#n=ACTION` (the
// n-th call of that name, counted from 1) or `call=ACTION` (every call):
//
//     sync#1=EIO            fails with errno EIO, as the system's call would
//     write_at#2=ENOSPC
//     exchange#1=EXDEV
//     restore_write_at#1=0  takes nothing: returns 0 without calling
//     restore_write_at#1=short   calls with half the count (writes only)
//     pause=0               every pause skipped, so that no turn is slept
//     write#3=delay20       calls after 20 ms
//
// A call that fails still does its work where the system's would (a failed
// close still closes). A plan's errno names are those of errno_named().
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kelvano::test {

// The errno value of a name such as "EIO", 0 where it is not known. On
// Windows ReplaceFileW's errors are named too (ERROR_DISK_FULL, ...), and an
// errno name that replace is given maps onto the Win32 error nearest to it.
int errno_named(std::string_view name);
std::string errno_name(int error);

// Puts the shim in front of every call of system_calls, as they are now,
// with `plan`. False (and nothing changed) when the plan names an unknown
// call or action. Calling it again starts the counts afresh.
bool shim_calls(std::string_view plan);
// Puts the calls back as shim_calls() found them.
void unshim_calls();

// How often the call named `name` has been called since shim_calls(); -1
// for an unknown name.
int calls_made(std::string_view name);

// From now on each call appends a line with its name (and " = ERRNO" where
// the plan failed it) to the file at `path`; an empty path stops it. The
// file is opened for each line, so that a forked child's lines get there
// and the run's descriptors stay as they are. Safe in a signal handler.
void trace_calls_to(const std::string& path);

// Runs `action` just before the `occurrence`-th call of `name` (from 1),
// after its fault, if any, was chosen: for a test that changes the files
// at a given step. False for an unknown name.
bool before_call(std::string_view name, int occurrence, std::function<void()> action);

}  // namespace kelvano::test
