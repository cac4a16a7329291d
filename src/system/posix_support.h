// What the POSIX implementation's files share.
#pragma once

#include <sys/stat.h>

#include "system/system.h"

namespace kelvano {

// The identity that stat() or fstat() gives of a file.
FileIdentity identity_of(const struct stat& status);

}  // namespace kelvano
