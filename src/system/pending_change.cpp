#include "system/pending_change.h"

#include <algorithm>
#include <cerrno>

#include "system/in_place_system.h"
#include "system/system.h"
#include "system/system_calls.h"

namespace kelvano {

PendingChange pending;

namespace {

// Writes back what the direct write may have overwritten, at the offsets it
// came from, then gives the file its old length. The original's bytes past
// that were never touched, so a full disk, a quota or a file-size limit
// cannot stop this. errno tells why it failed. Once the bytes are back
// under the name nothing is lost, so the sync that makes them durable is
// tried but not waited on as a condition.
bool restore_original() {
    auto end = static_cast<std::size_t>(std::min<std::int64_t>(pending.reach, static_cast<std::int64_t>(pending.length)));
    std::size_t done = 0;
    while (done < end) {
        ssize_t written = system_calls.restore_write_at(pending.file_handle, pending.original + done, end - done,
                                                        static_cast<std::int64_t>(done));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    // A file the conversion did not make longer has its length still.
    if (pending.reach > static_cast<std::int64_t>(pending.length) &&
        system_calls.restore_cut(pending.file_handle, static_cast<std::int64_t>(pending.length)) != 0) {
        return false;
    }
    system_calls.restore_sync(pending.file_handle);
    return true;
}

}  // namespace

void set_pending_stand_in(const SystemPlace& place) {
    pending = PendingChange{};
    pending.place = place;
    pending.kind = Pending::stand_in;
}

void set_pending_original(int file_handle, const std::uint8_t* original, std::size_t length) {
    pending = PendingChange{};
    pending.file_handle = file_handle;
    pending.original = original;
    pending.length = length;
    pending.kind = Pending::original;
}

void set_pending_misplaced(int error) {
    pending.misplaced_error = error;
    pending.kind = Pending::misplaced;
}

void clear_pending_change() { pending.kind = Pending::nothing; }

int undo_pending_change() {
    Pending kind = pending.kind;
    pending.kind = Pending::nothing;
    int saved_errno = errno;
    int failure = 0;
    if (kind == Pending::stand_in) {
        failure = remove_stand_in(pending.place);
    } else if (kind == Pending::original) {
        errno = 0;
        if (!restore_original()) failure = errno != 0 ? errno : EIO;
    } else if (kind == Pending::misplaced) {
        failure = pending.misplaced_error != 0 ? pending.misplaced_error : EIO;
    }
    errno = saved_errno;
    return failure;
}

}  // namespace kelvano
