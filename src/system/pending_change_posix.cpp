/*
 * Keeps one record of the change under way on the user's file and takes it back on request. A
 * setter replaces the old record, fills in the fields and publishes the kind last;
 * undo_pending_change() takes the kind, clears it, then removes the new file or rewrites the
 * original through restore_calls. Only a failed rewrite is reported, as an errno value.
 */
#include "system/pending_change_posix.h"
#include "system/system.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kelvano {

RestoreCalls restore_calls = {::ftruncate, ::pwrite, ::fsync};

namespace {

enum PendingKind : int { nothing_pending, new_file_pending, original_pending };

// Read by signal handlers: plain fields, published by `pending`.
struct PendingChange {
    int folder = -1;
    const char* name = nullptr;
    int file_handle = -1;
    const std::uint8_t* original = nullptr;
    std::size_t length = 0;
};

PendingChange change;
volatile std::sig_atomic_t pending = nothing_pending;

// Writes the original back where it was; errno tells why it could not.
bool restore_original() {
    // Emptied first, so that nothing the conversion wrote past the original's length remains; an
    // original of length 0 then needs only the sync.
    if (restore_calls.truncate(change.file_handle, 0) != 0) return false;
    std::size_t done = 0;
    while (done < change.length) {
        ssize_t written = restore_calls.write_at(change.file_handle, change.original + done, change.length - done,
                                                 static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return restore_calls.sync(change.file_handle) == 0;
}

}  // namespace

void set_pending_file(int folder, const char* name) {
    change = PendingChange{};
    change.folder = folder;
    change.name = name;
    pending = new_file_pending;
}

void set_original_to_restore(int file_handle, const std::uint8_t* original, std::size_t length) {
    change = PendingChange{};
    change.file_handle = file_handle;
    change.original = original;
    change.length = length;
    pending = original_pending;
}

void clear_pending_change() { pending = nothing_pending; }

int undo_pending_change() {
    int kind = pending;
    // Cleared before the work, so a second call finds nothing pending and returns 0.
    pending = nothing_pending;
    // A handler may have interrupted code that has yet to read errno.
    int saved_errno = errno;
    int failure = 0;
    if (kind == new_file_pending) {
        unlinkat(change.folder, change.name, 0);  // a stray file is no loss; nothing to report
    } else if (kind == original_pending && !restore_original()) {
        failure = errno != 0 ? errno : EIO;
    }
    errno = saved_errno;
    return failure;
}

}  // namespace kelvano
