// Converting a file onto itself on POSIX: the new file is made in the
// original's folder (its symbolic links followed), given the owner, group,
// ACL, mode and other attributes of the original, synced and renamed over it.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "system/pending_change_posix.h"
#include "system/posix_support.h"
#include "system/replacement_writes.h"
#include "system/system.h"

namespace kelvano {

namespace {

// The in-place conversion's state for the run.
struct InPlaceState {
    InPlaceFile file;
    int original = -1;     // the file itself, open for writing
    int folder = -1;       // its folder, where the new file goes
    char name[NAME_MAX + 1] = {};
    char new_name[NAME_MAX + 1] = {};
    int replacement = -1;  // the new file, or -1 when the file is written directly
    bool replacement_lost = false;  // a full disk or quota gave the new file up
    bool restorable = false;  // a direct write puts the original back on failure
    int restore_handle = -1;  // the original again, for putting it back
};

InPlaceState place;

constexpr char access_acl[] = "system.posix_acl_access";
constexpr char new_file_marker[] = ".kelvano-";
constexpr std::size_t suffix_length = 6;
constexpr int most_symbolic_links = 40;  // as the kernel follows them

// Extended attributes: names and values are each at most 64 KiB.
char attribute_names[65536];
char attribute_value[65536];

bool is_input(const struct stat& status) { return same_file(identity_of(status), place.file.identity); }

// A rename that the folder or the file refuses, where writing the file
// directly is still allowed: a sticky folder lets only a file's owner
// replace it, a bind-mounted file cannot be replaced, a file reached through
// another mount cannot be renamed onto.
bool is_refused_rename(int error) {
    return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV || is_out_of_space(error);
}

// Opens `folder_path` relative to `folder`, which it closes.
int open_folder(int folder, const char* folder_path) {
    int next = openat(folder, folder_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder != AT_FDCWD) close(folder);
    return next;
}

// The folder and name of the file that place.file.path names, its symbolic
// links followed, into place.folder and place.name. Works relative to open
// folders, so that no path longer than PATH_MAX is ever built.
bool locate_file() {
    char path[PATH_MAX];
    std::size_t length = std::strlen(place.file.path);
    if (length >= sizeof path) return false;
    std::memcpy(path, place.file.path, length + 1);

    int folder = AT_FDCWD;
    for (int links = 0; links <= most_symbolic_links; ++links) {
        char* slash = std::strrchr(path, '/');
        const char* name = path;
        const char* folder_path = ".";
        if (slash != nullptr) {
            *slash = '\0';
            name = slash + 1;
            folder_path = slash == path ? "/" : path;
        }
        folder = open_folder(folder, folder_path);
        if (folder < 0) return false;
        if (*name == '\0' || std::strlen(name) > NAME_MAX) break;

        char target[PATH_MAX];
        ssize_t target_length = readlinkat(folder, name, target, sizeof target);
        if (target_length < 0) {
            struct stat status {};
            if (errno != EINVAL || fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                !is_input(status)) {
                break;
            }
            std::memcpy(place.name, name, std::strlen(name) + 1);  // at most NAME_MAX, checked above
            place.folder = folder;
            return true;
        }
        if (static_cast<std::size_t>(target_length) >= sizeof target) break;
        std::memcpy(path, target, static_cast<std::size_t>(target_length));
        path[target_length] = '\0';
    }
    close(folder);
    return false;
}

// place.new_name: ".<name>.kelvano-" and room for the suffix, the name cut
// short (never inside a UTF-8 character) where the whole would not fit.
void name_new_file() {
    constexpr std::size_t room = NAME_MAX - 1 - (sizeof new_file_marker - 1) - suffix_length;
    std::size_t kept = std::strlen(place.name);
    if (kept > room) {
        kept = room;
        while (kept > 0 && (static_cast<unsigned char>(place.name[kept]) & 0xC0) == 0x80) --kept;
    }
    char* end = place.new_name;
    *end++ = '.';
    end = static_cast<char*>(std::memcpy(end, place.name, kept)) + kept;
    end = static_cast<char*>(std::memcpy(end, new_file_marker, sizeof new_file_marker - 1)) +
          (sizeof new_file_marker - 1);
    std::memset(end, 'X', suffix_length);
    end[suffix_length] = '\0';
}

// Early in a boot the kernel's random numbers may not be ready: the clock,
// the process and the attempt then make the suffix.
void choose_suffix(unsigned attempt) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[suffix_length];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                                 (static_cast<unsigned long long>(getpid()) << 32) ^
                                 ((attempt + 1ull) * 0x9E3779B97F4A7C15ull);
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(mix);
            mix = (mix >> 8) | (mix << 56);
            mix *= 0x100000001B3ull;
        }
    }
    char* suffix = place.new_name + std::strlen(place.new_name) - suffix_length;
    for (std::size_t i = 0; i < suffix_length; ++i) suffix[i] = letters[random[i] % (sizeof letters - 1)];
}

// The access ACL goes over as it is; one that the new file inherited from
// the folder's default ACL goes, where the original has none.
bool copy_access_acl(int original, int replacement) {
    ssize_t size = fgetxattr(original, access_acl, attribute_value, sizeof attribute_value);
    if (size >= 0) {
        return system_calls.set_attribute(replacement, access_acl, attribute_value,
                                          static_cast<std::size_t>(size)) == 0;
    }
    if (errno == ENOTSUP) return true;  // a file system without ACLs
    if (errno != ENODATA) return false;
    return fremovexattr(replacement, access_acl) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// security.* and trusted.* go over where the process may set them (the new
// file has a security label of its own); every other attribute must.
bool may_be_left_behind(const char* name) {
    return std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0;
}

bool copy_other_attributes(int original, int replacement) {
    ssize_t list_length = flistxattr(original, attribute_names, sizeof attribute_names);
    if (list_length < 0) return errno == ENOTSUP;
    for (const char* name = attribute_names; name < attribute_names + list_length; name += std::strlen(name) + 1) {
        if (std::strncmp(name, "system.posix_acl_", 17) == 0) continue;
        ssize_t size = fgetxattr(original, name, attribute_value, sizeof attribute_value);
        bool copied = size >= 0 && system_calls.set_attribute(replacement, name, attribute_value,
                                                              static_cast<std::size_t>(size)) == 0;
        if (!copied && !may_be_left_behind(name)) return false;
    }
    return true;
}

// In this order, so that the new file is never open to anyone the original
// is not open to: created with no permissions at all, it gets the owner and
// group (a change of owner would clear set-user-ID bits), the ACL, the mode,
// and last the attributes that need write permission to be set.
bool make_exact_stand_in(int original, int replacement, const FileIdentity& input) {
    struct stat made {};
    if (fstat(replacement, &made) != 0) return false;
    if ((made.st_uid != input.owner || made.st_gid != input.group) &&
        fchown(replacement, input.owner, input.group) != 0) {
        return false;
    }
    if (!copy_access_acl(original, replacement)) return false;
    // A set-group-ID bit that the process may not give is dropped silently.
    if (fchmod(replacement, input.mode & 07777) != 0 || fstat(replacement, &made) != 0 ||
        (made.st_mode & 07777) != (input.mode & 07777)) {
        return false;
    }
    return copy_other_attributes(original, replacement);
}

// Removes the new file; the original is then written directly.
void give_up_replacement() {
    if (place.replacement >= 0) close(place.replacement);
    place.replacement = -1;
    EventHold previous = hold_ending_events();
    undo_pending_change();
    release_ending_events(previous);
}

void make_replacement() {
    name_new_file();
    EventHold previous = hold_ending_events();
    int replacement = -1;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        choose_suffix(attempt);
        replacement = system_calls.make_file(place.folder, place.new_name);
        if (replacement >= 0 || errno != EEXIST) break;
    }
    if (replacement >= 0) set_pending_file(place.folder, place.new_name);
    release_ending_events(previous);
    if (replacement < 0) return;  // the folder takes no new file

    place.replacement = replacement;
    if (!make_exact_stand_in(place.original, replacement, place.file.identity)) give_up_replacement();
}

}  // namespace

int open_in_place(const InPlaceFile& file) {
    place = InPlaceState{};
    place.file = file;
    place.original = open(file.path, O_WRONLY | O_CLOEXEC);
    if (place.original < 0) return errno;
    // Another file may have taken the name since it was looked at: it is
    // then an outfile like any other.
    struct stat status {};
    place.restorable = fstat(place.original, &status) == 0 && is_input(status);
    if (place.restorable && locate_file()) make_replacement();
    return 0;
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

    EventHold previous = hold_ending_events();
    if (system_calls.rename(place.folder, place.new_name, place.name) != 0) {
        int error = errno;
        release_ending_events(previous);
        if (!is_refused_rename(error)) return error;
        give_up_replacement();
        return replacement_refused;
    }
    clear_pending_change();
    release_ending_events(previous);
    close(place.folder);
    close(place.original);  // opened to check that the file may be written, and to write it directly
    return 0;
}

int start_direct_write(int& file_handle, WriteRequest& write) {
    if (place.folder >= 0) close(place.folder);
    place.folder = -1;
    file_handle = place.original;
    write = system_calls.write;
    if (!place.restorable) return ftruncate(place.original, 0) == 0 ? 0 : errno;
    // A descriptor of its own, so that the original can still be put back
    // after a failed close; the same one where no other is left.
    place.restore_handle = fcntl(place.original, F_DUPFD_CLOEXEC, 0);
    if (place.restore_handle < 0) place.restore_handle = place.original;

    EventHold previous = hold_ending_events();
    set_original_to_restore(place.restore_handle, place.file.original, place.file.length);
    if (ftruncate(place.original, 0) != 0) {
        int error = errno;
        clear_pending_change();  // untouched: nothing to put back
        release_ending_events(previous);
        return error;
    }
    release_ending_events(previous);
    return 0;
}

int finish_direct_write() {
    if (place.restorable && system_calls.sync(place.original) != 0) return errno;
    // A network or quota-limited file system may report lost data only here.
    if (system_calls.close(place.original) != 0) return errno;
    if (!place.restorable) return 0;
    EventHold previous = hold_ending_events();
    clear_pending_change();
    release_ending_events(previous);
    if (place.restore_handle != place.original) close(place.restore_handle);
    return 0;
}

}  // namespace kelvano
