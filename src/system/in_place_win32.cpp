// Converting a file onto itself on Windows: the new file is made in the
// original's folder and put in its place by ReplaceFileW, which gives it the
// original's attributes, ACL and streams. The original goes to a backup name
// meanwhile, so that whatever ReplaceFileW leaves half done, the user's data
// is still under one of the two names and can be put back.
#include <cerrno>
#include <cwchar>
#include <io.h>

#include "system/pending_change_win32.h"
#include "system/replacement_writes.h"
#include "system/system.h"
#include "system/win32_support.h"

namespace kelvano {

namespace {

constexpr wchar_t new_file_marker[] = L".kelvano-";
constexpr wchar_t backup_marker[] = L".old";
constexpr std::size_t suffix_length = 6;
constexpr std::size_t longest_name = 255;  // UTF-16 units in one name, as NTFS and FAT keep them

// The in-place conversion's state for the run.
struct InPlaceState {
    InPlaceFile file;
    int original = -1;  // the file itself, open for writing
    wchar_t path[path_room] = {};         // its full path, links followed
    wchar_t new_path[path_room] = {};     // the new file beside it
    wchar_t backup_path[path_room] = {};  // the original while it is being replaced
    int replacement = -1;  // the new file, or -1 when the file is written directly
    bool replacement_lost = false;  // a full disk or quota gave the new file up
    bool restorable = false;  // a direct write puts the original back on failure
    HANDLE restore_handle = INVALID_HANDLE_VALUE;  // the original again, for putting it back
};

InPlaceState place;

// Failures of ReplaceFileW after which both files are still under their own
// names: the file may still be written directly.
bool is_refused_replacement(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        case ERROR_NOT_SAME_DEVICE:
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_FUNCTION:
            return true;
        default:
            return false;
    }
}

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The final path of the open file (the one a link leads to), in the short
// form where it fits under MAX_PATH.
bool find_full_path() {
    DWORD length = GetFinalPathNameByHandleW(handle_of(place.original), place.path, path_room,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= path_room) return false;
    if (length < MAX_PATH + 4 && std::wcsncmp(place.path, L"\\\\?\\", 4) == 0 && place.path[5] == L':') {
        std::wmemmove(place.path, place.path + 4, length - 3);
    }
    return true;
}

// ".<name>.kelvano-XXXXXX" beside the file, and the backup name after it;
// the name cut short (never inside a surrogate pair) where the backup's
// would not fit.
bool name_new_files() {
    const wchar_t* slash = std::wcsrchr(place.path, L'\\');
    if (slash == nullptr) return false;
    const wchar_t* name = slash + 1;
    std::size_t folder_length = static_cast<std::size_t>(name - place.path);
    constexpr std::size_t marker_length = sizeof new_file_marker / sizeof(wchar_t) - 1;
    constexpr std::size_t backup_length = sizeof backup_marker / sizeof(wchar_t) - 1;
    constexpr std::size_t room = longest_name - 1 - marker_length - suffix_length - backup_length;
    std::size_t kept = std::wcslen(name);
    if (kept > room) {
        kept = room;
        if (name[kept] >= 0xDC00 && name[kept] <= 0xDFFF) --kept;
    }
    if (folder_length + 1 + kept + marker_length + suffix_length + backup_length >= path_room) return false;
    wchar_t* end = std::wmemcpy(place.new_path, place.path, folder_length) + folder_length;
    *end++ = L'.';
    end = std::wmemcpy(end, name, kept) + kept;
    end = std::wmemcpy(end, new_file_marker, marker_length) + marker_length;
    std::wmemset(end, L'X', suffix_length);
    end[suffix_length] = L'\0';
    return true;
}

// Unique enough to be tried: the file is created only where none is.
void choose_suffix(unsigned attempt) {
    static constexpr wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    unsigned long long mix = static_cast<unsigned long long>(now.QuadPart) ^
                             (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                             ((attempt + 1ull) * 0x9E3779B97F4A7C15ull);
    wchar_t* suffix = place.new_path + std::wcslen(place.new_path) - suffix_length;
    for (std::size_t i = 0; i < suffix_length; ++i) {
        mix *= 0x100000001B3ull;
        mix ^= mix >> 29;
        suffix[i] = letters[mix % (sizeof letters / sizeof(wchar_t) - 1)];
    }
    std::size_t length = std::wcslen(place.new_path);
    std::wmemcpy(std::wmemcpy(place.backup_path, place.new_path, length) + length, backup_marker,
                 sizeof backup_marker / sizeof(wchar_t));
}

// Opens the file at `path` for writing into place.original, and tells
// whether it is still the input. A read-only file is refused, as it is for
// any outfile, not replaced.
int open_original(const wchar_t* path) {
    HANDLE original = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (original == INVALID_HANDLE_VALUE) return errno_from_win32(GetLastError());
    BY_HANDLE_FILE_INFORMATION information{};
    bool known = GetFileInformationByHandle(original, &information) != 0;
    if (known && (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        CloseHandle(original);
        return EACCES;
    }
    place.original = descriptor_of(original);
    if (place.original < 0) return errno;
    // Another file may have taken the name since it was looked at: it is
    // then an outfile like any other.
    place.restorable = known && same_file(identity_of(information), place.file.identity);
    return 0;
}

void make_replacement() {
    if (!find_full_path() || !name_new_files()) return;
    EventHold previous = hold_ending_events();
    int replacement = -1;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        choose_suffix(attempt);
        if (exists(place.backup_path)) continue;
        replacement = system_calls.make_file(place.new_path);
        if (replacement >= 0 || errno != EEXIST) break;
    }
    if (replacement >= 0) set_pending_file(place.new_path);
    release_ending_events(previous);
    place.replacement = replacement;  // none: the folder takes no new file
}

// Deletes the new file; the original is then written directly.
void give_up_replacement() {
    if (place.replacement >= 0) _close(place.replacement);
    place.replacement = -1;
    EventHold previous = hold_ending_events();
    undo_pending_change();
    release_ending_events(previous);
}

// Where ReplaceFileW stopped with the original under the backup name, it
// goes back under its own; false when it could not.
bool recover_original() {
    if (exists(place.path) || !exists(place.backup_path)) return true;
    return MoveFileExW(place.backup_path, place.path, MOVEFILE_WRITE_THROUGH) != 0;
}

// ReplaceFileW gives the new file the original's attributes; where a file
// system or an emulation of it does not, they are given here. A failure
// leaves the file converted and whole, with the attributes of a new file.
void keep_attributes() {
    constexpr DWORD settable = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;
    DWORD now = GetFileAttributesW(place.path);
    DWORD wanted = (now & ~settable) | (place.file.identity.mode & settable);
    if (now == INVALID_FILE_ATTRIBUTES || now == wanted) return;
    SetFileAttributesW(place.path, wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted);
}

// The direct write request: held, so that a console event cannot put the
// original back while a write into it is under way.
ssize_t write_held(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    EventHold previous = hold_ending_events();
    ssize_t written = system_calls.write(file_handle, bytes, count);
    int error = errno;
    release_ending_events(previous);
    errno = error;
    return written;
}

}  // namespace

int open_in_place(const InPlaceFile& file) {
    place = InPlaceState{};
    place.file = file;
    wchar_t* path = place.new_path;  // free until the new file is named
    if (!system_path(file.path, path, path_room)) return ENAMETOOLONG;
    int error = open_original(path);
    if (error == 0 && place.restorable) make_replacement();
    return error;
}

int replacement_handle() { return place.replacement; }

ssize_t write_to_replacement(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    return write_or_drop(place.replacement_lost, file_handle, bytes, count);
}

int finish_replacement() {
    int synced = place.replacement_lost ? replacement_refused : sync_and_close(place.replacement);
    if (synced != 0) {
        if (synced != replacement_refused) return synced;
        give_up_replacement();
        return replacement_refused;
    }

    // The original is closed first: ReplaceFileW may not share it with a
    // handle open for writing. Refused, it is opened again for the direct
    // write.
    _close(place.original);
    place.original = -1;
    EventHold previous = hold_ending_events();
    DWORD error = system_calls.replace(place.path, place.new_path, place.backup_path);
    if (error != 0) {
        // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 leaves the original under the
        // backup name; any other failure may too, on a file system of its own.
        bool recovered = recover_original();
        release_ending_events(previous);
        if (!recovered) return errno_from_win32(GetLastError());  // it is under the backup name, whole
        if (!is_refused_replacement(error) && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            return errno_from_win32(error);
        }
        give_up_replacement();
        int reopened = open_original(place.path);
        return reopened != 0 ? reopened : replacement_refused;
    }
    clear_pending_change();
    release_ending_events(previous);
    DeleteFileW(place.backup_path);
    keep_attributes();
    return 0;
}

int start_direct_write(int& file_handle, WriteRequest& write) {
    file_handle = place.original;
    write = write_held;
    HANDLE original = handle_of(place.original);
    if (!place.restorable) return empty_file(original) ? 0 : errno_from_win32(GetLastError());
    // A handle of its own, so that the original can still be put back after
    // a failed close.
    if (!DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &place.restore_handle, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        place.restore_handle = original;
    }
    EventHold previous = hold_ending_events();
    set_original_to_restore(place.restore_handle, place.file.original, place.file.length);
    if (!empty_file(original)) {
        int error = errno_from_win32(GetLastError());
        clear_pending_change();  // untouched: nothing to put back
        release_ending_events(previous);
        return error;
    }
    release_ending_events(previous);
    return 0;
}

int finish_direct_write() {
    HANDLE original = handle_of(place.original);
    if (place.restorable && system_calls.sync(place.original) != 0) return errno;
    if (system_calls.close(place.original) != 0) return errno;
    if (!place.restorable) return 0;
    EventHold previous = hold_ending_events();
    clear_pending_change();
    release_ending_events(previous);
    if (place.restore_handle != original) CloseHandle(place.restore_handle);
    return 0;
}

}  // namespace kelvano
