#include "in_place.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "report/console.h"
#include "report/ending_signals.h"
#include "report/pending_change.h"

namespace kelvano {

namespace {

constexpr char access_acl[] = "system.posix_acl_access";
constexpr char new_file_marker[] = ".kelvano-";
constexpr std::size_t suffix_length = 6;
constexpr int most_symbolic_links = 40;  // as the kernel follows them

// Extended attributes: names and values are each at most 64 KiB.
char attribute_names[65536];
char attribute_value[65536];

bool is_out_of_space(int error) { return error == ENOSPC || error == EDQUOT; }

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

// The folder and name of the file that state.outfile names, its symbolic
// links followed, into place.folder and place.name. Works relative to open
// folders, so that no path longer than PATH_MAX is ever built.
bool locate_file(RunState& state) {
    InPlaceState& place = state.in_place;
    char path[PATH_MAX];
    std::size_t length = std::strlen(state.outfile);
    if (length >= sizeof path) return false;
    std::memcpy(path, state.outfile, length + 1);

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
                !is_input_file(status, state.input)) {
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
void name_new_file(InPlaceState& place) {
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
void choose_suffix(InPlaceState& place, unsigned attempt) {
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
bool make_exact_stand_in(int original, int replacement, const InputIdentity& input) {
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
void give_up_replacement(InPlaceState& place) {
    if (place.replacement >= 0) close(place.replacement);
    place.replacement = -1;
    sigset_t previous = hold_ending_signals();
    undo_pending_change();
    release_ending_signals(previous);
}

// False when a full disk or quota refuses the new file's last blocks; any
// other failure ends the run.
bool sync_and_close_replacement(InPlaceState& place) {
    if (system_calls.sync(place.replacement) != 0) {
        if (!is_out_of_space(errno)) fail_system(errno);
        return false;
    }
    int closed = system_calls.close(place.replacement);
    place.replacement = -1;
    if (closed != 0 && !is_out_of_space(errno)) fail_system(errno);
    return closed == 0;
}

void make_replacement(RunState& state) {
    InPlaceState& place = state.in_place;
    name_new_file(place);
    sigset_t previous = hold_ending_signals();
    int replacement = -1;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        choose_suffix(place, attempt);
        replacement = system_calls.make_file(place.folder, place.new_name);
        if (replacement >= 0 || errno != EEXIST) break;
    }
    if (replacement >= 0) set_pending_file(place.folder, place.new_name);
    release_ending_signals(previous);
    if (replacement < 0) return;  // the folder takes no new file

    place.replacement = replacement;
    if (!make_exact_stand_in(place.original, replacement, state.input)) give_up_replacement(place);
}

}  // namespace

int make_new_file(int folder, const char* name) {
    return openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
}

int rename_in_folder(int folder, const char* from, const char* to) { return renameat(folder, from, folder, to); }

int set_file_attribute(int file_handle, const char* name, const void* value, std::size_t size) {
    return fsetxattr(file_handle, name, value, size, 0);
}

void open_in_place(RunState& state) {
    InPlaceState& place = state.in_place;
    place.original = open(state.outfile, O_WRONLY | O_CLOEXEC);
    if (place.original < 0) fail_system(errno);
    // Another file may have taken the name since it was looked at: it is
    // then an outfile like any other.
    struct stat status {};
    place.restorable = fstat(place.original, &status) == 0 && is_input_file(status, state.input);
    if (!place.restorable) return;

    // Before anything is changed, so that whatever ends the run undoes it.
    catch_ending_signals();
    if (locate_file(state)) make_replacement(state);
}

ssize_t write_to_replacement(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    InPlaceState& place = run_state.in_place;
    if (!place.replacement_lost) {
        ssize_t written = system_calls.write(file_handle, bytes, count);
        if (written >= 0 || !is_out_of_space(errno)) return written;
        place.replacement_lost = true;
    }
    return static_cast<ssize_t>(count);  // dropped: the new file is given up
}

bool finish_replacement(RunState& state) {
    InPlaceState& place = state.in_place;
    if (place.replacement_lost || !sync_and_close_replacement(place)) {
        give_up_replacement(place);
        return false;
    }

    sigset_t previous = hold_ending_signals();
    if (system_calls.rename(place.folder, place.new_name, place.name) != 0) {
        int error = errno;
        release_ending_signals(previous);
        if (!is_refused_rename(error)) fail_system(error);
        give_up_replacement(place);
        return false;
    }
    clear_pending_change();
    release_ending_signals(previous);
    close(place.folder);
    close(place.original);  // opened to check that the file may be written, and to write it directly
    return true;
}

void start_direct_write(RunState& state) {
    InPlaceState& place = state.in_place;
    if (place.folder >= 0) close(place.folder);
    place.folder = -1;
    state.file_handle = place.original;
    if (!place.restorable) {
        if (ftruncate(place.original, 0) != 0) fail_system(errno);
        return;
    }
    // A descriptor of its own, so that the original can still be put back
    // after a failed close; the same one where no other is left.
    place.restore_handle = fcntl(place.original, F_DUPFD_CLOEXEC, 0);
    if (place.restore_handle < 0) place.restore_handle = place.original;

    sigset_t previous = hold_ending_signals();
    set_original_to_restore(place.restore_handle, state.read_buffer, static_cast<std::size_t>(state.input_length));
    if (ftruncate(place.original, 0) != 0) {
        int error = errno;
        clear_pending_change();
        release_ending_signals(previous);
        fail_system(error);
    }
    release_ending_signals(previous);
}

void finish_direct_write(RunState& state) {
    InPlaceState& place = state.in_place;
    if (place.restorable && system_calls.sync(state.file_handle) != 0) fail_system(errno);
    // A network or quota-limited file system may report lost data only here.
    if (system_calls.close(state.file_handle) != 0) fail_system(errno);
    if (!place.restorable) return;
    sigset_t previous = hold_ending_signals();
    clear_pending_change();
    release_ending_signals(previous);
    if (place.restore_handle != place.original) close(place.restore_handle);
}

}  // namespace kelvano
