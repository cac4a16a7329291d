// The run's memory and file calls, alike on both systems: each goes through
// the table of calls (system_calls.h) that tests can put calls of their own
// in.
#include "system/system.h"
#include "system/system_calls.h"

namespace kelvano {

void* allocate(std::size_t size) { return system_calls.allocate(size); }

ssize_t read_file(int file_handle, void* bytes, std::size_t count) { return system_calls.read(file_handle, bytes, count); }

int close_file(int file_handle) { return system_calls.close(file_handle); }

ssize_t write_to_file(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    return system_calls.write(file_handle, bytes, count);
}

}  // namespace kelvano
