#include "pending_file.h"

#include <csignal>
#include <unistd.h>

namespace kelvano {

namespace {

// Read by signal handlers: a plain pointer, published by the flag.
const char* pending_path = nullptr;
volatile std::sig_atomic_t pending = 0;

}  // namespace

void set_pending_file(const char* path) {
    pending_path = path;
    pending = 1;
}

void clear_pending_file() { pending = 0; }

void remove_pending_file() {
    if (pending == 0) return;
    pending = 0;
    unlink(pending_path);
}

}  // namespace kelvano
