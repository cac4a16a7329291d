/*
 * Remembers, in one record, either a new file to delete or an original to rewrite from memory, and
 * undoes that change when asked. Each setter starts from a blank record, so a later change
 * displaces the earlier one. undo_pending_change() takes the kind out before acting, so a second
 * call in a row does nothing, and it leaves errno as it found it.
 */
#include "system/pending_change_win32.h"

#include <cerrno>

#include "system/system.h"
#include "system/win32_support.h"

namespace kelvano {

namespace {

enum PendingKind { nothing_pending, new_file_pending, original_pending };

// Guarded by the ending-event hold, which the handler takes too.
struct PendingChange {
    PendingKind kind = nothing_pending;
    const wchar_t* path = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    const std::uint8_t* original = nullptr;
    std::size_t length = 0;
};

PendingChange change;

// Writes the original back where it was, at explicit offsets; errno tells
// why it could not.
bool restore_original() {
    if (!empty_file(change.file)) return failed_with_last_error(false);
    std::size_t done = 0;
    while (done < change.length) {
        // The offset given here decides where the bytes go, whatever position the handle was left
        // at: if the first write takes only 100 bytes, the next starts at offset 100 with original
        // + 100.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(done);
        DWORD written = 0;
        if (!WriteFile(change.file, change.original + done, static_cast<DWORD>(change.length - done), &written, &at)) {
            return failed_with_last_error(false);
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        done += written;
    }
    return FlushFileBuffers(change.file) ? true : failed_with_last_error(false);
}

}  // namespace

void set_pending_file(const wchar_t* path) {
    change = PendingChange{};
    change.kind = new_file_pending;
    change.path = path;
}

void set_original_to_restore(HANDLE file, const std::uint8_t* original, std::size_t length) {
    change = PendingChange{};
    // The kind is set before the fields it speaks for, so the record is whole only on return.
    change.kind = original_pending;
    change.file = file;
    change.original = original;
    change.length = length;
}

void clear_pending_change() { change.kind = nothing_pending; }

int undo_pending_change() {
    PendingKind kind = change.kind;
    change.kind = nothing_pending;
    int saved_errno = errno;
    int failure = 0;
    if (kind == new_file_pending) {
        DeleteFileW(change.path);  // a stray file is no loss; nothing to report
    } else if (kind == original_pending && !restore_original()) {
        failure = errno != 0 ? errno : EIO;
    }
    errno = saved_errno;
    return failure;
}

}  // namespace kelvano
