// One write request to a file: the writer's only way out. Kept apart from
// the rest of the system layer, so that the engine sees nothing of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace kelvano {

// Returns the number of bytes written, or -1 with errno set, as write(2)
// does.
using WriteRequest = ssize_t (*)(int file_handle, const std::uint8_t* bytes, std::size_t count);

}  // namespace kelvano
