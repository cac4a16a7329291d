// The handlers that stand for POSIX's ending signals on Windows.
#pragma once

#include <windows.h>

namespace kelvano {

// Ctrl-C, Ctrl-Break, a closed console, a logoff or a shutdown: undoes the
// pending change, then ends the process as Windows ends one on Ctrl-C
// (STATUS_CONTROL_C_EXIT), through system_calls.end_process.
BOOL WINAPI on_console_event(DWORD event);

}  // namespace kelvano
