// The in-place steps on Windows: the input opened again with ReOpenFile,
// byte-range locks for taking turns, and a stand-in beside the file that
// ReplaceFileW puts in its place, giving it the original's attributes, ACL
// and streams. The original goes to a backup name meanwhile, so that
// whatever ReplaceFileW leaves half done, the user's data is still under one
// of the two names, and the original goes back under its own.
#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <io.h>

#include "system/in_place_system.h"
#include "system/pending_change.h"
#include "system/stand_in_name.h"
#include "system/system_calls.h"
#include "system/win32_support.h"

namespace kelvano {

namespace {

constexpr wchar_t backup_marker[] = L".old";
constexpr std::size_t backup_length = sizeof backup_marker / sizeof(wchar_t) - 1;
constexpr std::size_t longest_name = 255;  // UTF-16 units in one name, as NTFS and FAT keep them
// What the write handle needs: GetFileInformationByHandle() refuses a handle
// without FILE_READ_ATTRIBUTES. What the turn's handle needs: LockFileEx()
// refuses one with neither read nor write access.
constexpr DWORD write_rights = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
constexpr DWORD turn_rights = GENERIC_READ;
// How long a move is tried again while another program holds a name open:
// long enough for a short write to end, short enough for the few seconds a
// closed console leaves the handler.
constexpr int move_tries = 20;  // 50 ms apart: one second
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// The places SystemPlace points at, kept for the life of the process.
wchar_t given_path[path_room];  // the outfile's name, as the file calls take it
wchar_t file_path[path_room];
wchar_t new_path[path_room];
wchar_t backup_path[path_room];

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

// Whether the name `path` itself, not what a link there leads to, is the
// file with that index on that volume.
bool holds(const wchar_t* path, std::uint64_t volume, std::uint64_t file_index) {
    HANDLE file =
        system_calls.open_name(path, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (file == nullptr) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    FileIdentity found = identity_of(information);
    return known && found.volume == volume && found.file == file_index;
}

bool holds_input(const SystemPlace& place, const wchar_t* path) { return holds(path, place.volume, place.file); }

// A write handle is the run's only where it is the input, and the input may
// be written: under Wine, ReOpenFile opens the handle's name again rather
// than its file, and opens a read-only file for writing. The read-only
// attribute refuses the file here as it refuses any outfile, whoever runs
// the program. EAGAIN for another file; a handle not taken is closed.
int take_write_handle(InPlaceRun& run, int file) {
    BY_HANDLE_FILE_INFORMATION information{};
    int error = 0;
    if (!GetFileInformationByHandle(handle_of(file), &information)) {
        error = errno_from_win32(GetLastError());
    } else if (!is_file(handle_of(file), information, run.job.identity)) {
        error = EAGAIN;
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = EACCES;
    }
    if (error != 0) {
        _close(file);
        return error;
    }
    run.file = file;
    return 0;
}

// ".<name>.kelvano-XXXXXX" beside the file, the name cut short where the
// backup's name after it would not fit: where the suffix goes, or nullptr
// where the path is too long.
wchar_t* name_new_files() {
    const wchar_t* slash = std::wcsrchr(file_path, L'\\');
    if (slash == nullptr) return nullptr;
    const wchar_t* name = slash + 1;
    auto folder_length = static_cast<std::size_t>(name - file_path);
    constexpr std::size_t room = longest_name - 1 - stand_in_marker_length - stand_in_suffix_length - backup_length;
    std::size_t kept = std::min(std::wcslen(name), room);
    if (folder_length + 1 + kept + stand_in_marker_length + stand_in_suffix_length + backup_length >= path_room) {
        return nullptr;
    }
    std::wmemcpy(new_path, file_path, folder_length);
    return name_stand_in(new_path + folder_length, name, room);
}

// The performance counter stands for random bytes: no two tries share it.
void choose_suffix(wchar_t* suffix, unsigned attempt) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    unsigned char counter[stand_in_suffix_length];
    for (std::size_t i = 0; i < stand_in_suffix_length; ++i) {
        counter[i] = static_cast<unsigned char>(static_cast<unsigned long long>(now.QuadPart) >> (8 * i));
    }
    put_stand_in_suffix(suffix, counter, GetCurrentProcessId(), attempt);
    std::size_t length = std::wcslen(new_path);
    std::wmemcpy(backup_path, new_path, length + 1);
    std::wmemcpy(backup_path + length, backup_marker, backup_length + 1);
}

// Where the system keeps no name for the file: the name as given stands for
// it, where it is the file itself rather than a link to it. (Under Wine,
// which opens the link's target whatever the flags say, a link would pass:
// final_path_of() keeps the run from coming here there.)
int name_as_given(const InPlaceRun& run) {
    if (!full_path(run.job.path, file_path, path_room)) return ENAMETOOLONG;
    return holds(file_path, run.job.identity.volume, run.job.identity.file) ? 0 : EAGAIN;
}

// What ReplaceFileW left, once it failed.
enum class Left { original, conversion, neither };

// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 says that ReplaceFileW moved the
// original to the backup name and could not move the stand-in in; a file
// system of its own may do that with any failure. The original goes back
// under its name where that is free. A file that another program put under
// the name meanwhile is its own, and is never moved over: Left::neither,
// with `error` (an errno value) set, when no move would go through; the
// original is then whole under the backup name, and the report says it is
// not back. Written through, so that the name holds the original once the
// move returns, as the move's own journal would otherwise have it only
// some time later.
Left bring_back(const SystemPlace& place, int& error) {
    for (int tries = 1;; ++tries) {
        if (holds(place.path, place.volume, place.stand_in)) return Left::conversion;  // moved in after all
        if (!holds_input(place, place.backup_path)) return Left::original;             // never moved
        if (system_calls.move(place.backup_path, place.path, MOVEFILE_WRITE_THROUGH) == 0) return Left::original;
        error = errno;
        if (tries == move_tries) return Left::neither;
        pause_before_retry();
    }
}

// Deleted through a handle that is checked to be the file with that index,
// so that a file put under the name meanwhile, someone else's, is left
// alone; tried again while another program holds the name without sharing.
void delete_if_held(const wchar_t* path, std::uint64_t volume, std::uint64_t file_index, int tries) {
    for (int tried = 1;; ++tried) {
        HANDLE file = system_calls.open_name(path, DELETE | FILE_READ_ATTRIBUTES,
                                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
        if (file == nullptr) {
            if (errno == ENOENT) return;
        } else {
            BY_HANDLE_FILE_INFORMATION information{};
            FILE_DISPOSITION_INFO disposition{TRUE};
            bool done = GetFileInformationByHandle(file, &information) == 0 ||
                        !same_file(identity_of(information), {volume, file_index}) ||
                        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
            CloseHandle(file);
            if (done) return;
        }
        if (tried == tries) return;
        Sleep(50);
    }
}

void remove_backup(const SystemPlace& place) { delete_if_held(place.backup_path, place.volume, place.file, move_tries); }

// ReplaceFileW gives the new file the original's attributes; where a file
// system or an emulation of it does not, or the stand-in was moved in
// without it, they are given here. A failure leaves the file converted and
// whole, with the attributes of a new file.
void keep_attributes(const InPlaceRun& run) {
    constexpr DWORD settable = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;
    DWORD now = GetFileAttributesW(run.place.path);
    DWORD wanted = (now & ~settable) | (run.job.identity.mode & settable);
    if (now == INVALID_FILE_ATTRIBUTES || now == wanted) return;
    SetFileAttributesW(run.place.path, wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted);
}

// The turn ends once the original is gone from the backup name too.
void finish_replacement(InPlaceRun& run) {
    remove_backup(run.place);
    release_place(run);
    keep_attributes(run);
}

// After a refused replacement the original is under its name again, to be
// written directly: opened again from the turn's handle, or by the name.
int open_for_direct_write(InPlaceRun& run) {
    int file = system_calls.reopen(run.place.turn, write_rights);
    int error = file < 0 ? errno : take_write_handle(run, file);
    if (error != 0) error = open_located_name(run);
    if (error != 0) return error;
    lock_byte(handle_of(run.file), write_byte);  // no other run can hold it: the turn is still this one's
    return step_not_here;
}

}  // namespace

// Where ReOpenFile cannot be had, from a file system that does not take it
// or, under Wine, as another file, the input is opened by its name.
int reopen_for_writing(InPlaceRun& run) {
    int file = system_calls.reopen(run.job.input, write_rights);
    if (file < 0) return errno == EINVAL || errno == ENOSYS ? step_not_here : errno;
    int error = take_write_handle(run, file);
    return error == EAGAIN ? step_not_here : error;
}

// The final path of a handle opened from the outfile's name, links
// followed: of a file with several names, the one the user gave is the one
// replaced. The name is opened rather than a handle the run holds asked:
// Wine answers with the name a handle was opened by, not the file's own.
int locate_name(InPlaceRun& run) {
    if (!system_path(run.job.path, given_path, path_room)) return ENAMETOOLONG;
    HANDLE named = system_calls.open_name(given_path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    if (named == nullptr) return errno;
    BY_HANDLE_FILE_INFORMATION information{};
    int error = 0;
    if (!GetFileInformationByHandle(named, &information)) {
        error = errno_from_win32(GetLastError());
    } else if (!is_file(named, information, run.job.identity)) {
        error = EAGAIN;
    } else if (!final_path_of(named, file_path, path_room)) {
        error = name_as_given(run);
    }
    CloseHandle(named);
    if (error != 0) return error;
    run.place.path = file_path;
    run.place.volume = run.job.identity.volume;
    run.place.file = run.job.identity.file;
    run.placed = true;
    return 0;
}

// The located name itself, not what a link put there since leads to; the
// name as given where none was located.
int open_located_name(InPlaceRun& run) {
    if (!run.placed && !system_path(run.job.path, given_path, path_room)) return ENAMETOOLONG;
    HANDLE file = system_calls.open_name(run.placed ? file_path : given_path, write_rights, FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == nullptr) return errno;
    int descriptor = descriptor_of(file);
    if (descriptor < 0) return errno;
    return take_write_handle(run, descriptor);
}

// The turn byte from a read handle of the input's own, which stays open across ReplaceFileW where the write handle may not; the write
// byte from the write handle, which stays open through a direct write where
// the read handle goes first. A run has its turn only with both.
int try_lock(InPlaceRun& run) {
    SystemPlace& place = run.place;
    if (place.turn < 0) {
        place.turn = system_calls.duplicate(run.job.input, turn_rights);
        if (place.turn < 0) return errno;
    }
    if (system_calls.lock(place.turn) != 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return lock_busy;  // two values in the C runtime
        return errno == ENOLCK ? 0 : errno;  // a file system that keeps no locks: the run goes on without
    }
    if (lock_byte(handle_of(run.file), write_byte) != 0 && errno == EAGAIN) {
        unlock_byte(handle_of(place.turn), turn_byte);
        return lock_busy;
    }
    return 0;
}

void pause_before_retry() { system_calls.pause(50); }

// Windows has no append-only folders; one whose ACL lets a new file be made
// but not deleted refuses the stand-in, which is opened with the right to
// delete it.
bool stand_in_allowed(InPlaceRun& run) { return run.placed || locate_name(run) == 0; }

int create_stand_in(InPlaceRun& run) {
    wchar_t* suffix = name_new_files();
    if (suffix == nullptr) return ENAMETOOLONG;
    EndingEventsHeld held;
    int stand_in = make_stand_in_file([suffix](unsigned attempt) {
        choose_suffix(suffix, attempt);
        if (GetFileAttributesW(backup_path) != INVALID_FILE_ATTRIBUTES) {
            errno = EEXIST;
            return -1;
        }
        return system_calls.make_file(new_path);
    });
    if (stand_in < 0) return errno;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle_of(stand_in), &information)) {
        int error = errno_from_win32(GetLastError());
        _close(stand_in);
        DeleteFileW(new_path);
        return error;
    }
    SystemPlace& place = run.place;
    place.new_path = new_path;
    place.backup_path = backup_path;
    place.stand_in = identity_of(information).file;
    run.stand_in = stand_in;
    set_pending_stand_in(place);
    return 0;
}

// ReplaceFileW gives the stand-in the original's attributes, ACL and
// streams as it puts it in place; keep_attributes() makes up for one that
// does not.
int give_rights(InPlaceRun& /*run*/) { return 0; }

// The stand-in has its name from the start: a file with none cannot be
// made on Windows.
int name_complete_stand_in(InPlaceRun& /*run*/) { return 0; }

// The write handle is closed first: ReplaceFileW may not share the file
// with a handle open for writing. The turn stays with the read handle.
int put_in_place(InPlaceRun& run) {
    _close(run.file);
    run.file = -1;
    {
        EndingEventsHeld held;
        const SystemPlace& place = run.place;
        if (!holds(place.new_path, place.volume, place.stand_in) || !holds_input(place, place.path)) return EAGAIN;
        DWORD error = system_calls.replace(place.path, place.new_path, place.backup_path);
        if (error != 0) {
            int move_error = 0;
            switch (bring_back(place, move_error)) {
                case Left::neither:
                    return move_error;
                case Left::original:
                    if (!is_refused_replacement(error) && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
                        return errno_from_win32(error);
                    }
                    return open_for_direct_write(run);
                case Left::conversion:
                    break;
            }
        }
        clear_pending_change();
    }
    finish_replacement(run);
    return 0;
}

// Safe on the handler's thread: the stand-in is deleted even while the run
// still has it open, and tried again as the backup is, since an open that
// failed once would leave it behind. Where a failed replacement left the
// original under the backup name, it goes back under its own, if that is
// free.
int remove_stand_in(const SystemPlace& place) {
    if (place.new_path != nullptr) delete_if_held(place.new_path, place.volume, place.stand_in, move_tries);
    if (place.backup_path != nullptr && holds_input(place, place.backup_path) &&
        system_calls.move(place.backup_path, place.path, MOVEFILE_WRITE_THROUGH) != 0) {
        return errno;
    }
    return 0;
}

// No Windows file system copies a file's blocks on a write over them.
bool copy_on_write(int /*file_handle*/) { return false; }

void note_rights(InPlaceRun& run) {
    BY_HANDLE_FILE_INFORMATION information{};
    bool known = GetFileInformationByHandle(handle_of(run.file), &information) != 0;
    run.place.attributes = known ? information.dwFileAttributes : run.job.identity.mode;
}

// A write sets the archive attribute, and a file system or an emulation of
// one may drop others; the file keeps the ones it had, as a replaced one
// does.
// cppcheck-suppress constParameter ; the step's signature is the one both systems implement
void give_rights_back(InPlaceRun& run) {
    HANDLE file = handle_of(run.file);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) return;
    DWORD now = information.dwFileAttributes;
    DWORD wanted = (now & ~kept_attributes) | (run.place.attributes & kept_attributes);
    if (wanted == now) return;
    FILE_BASIC_INFO basic{};  // times of zero stay as they are
    basic.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

void release_place(InPlaceRun& run) {
    if (run.place.turn >= 0) _close(run.place.turn);
    run.place.turn = -1;
    run.placed = false;
}

}  // namespace kelvano
