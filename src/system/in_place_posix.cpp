// The in-place steps on POSIX: the input opened again through /proc, a
// flock() for taking turns, and a stand-in in the file's folder (its links
// followed) that gets the original's owner, group, ACL, mode and other
// attributes, and is exchanged for it with renameat2().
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

#include "system/in_place.h"
#include "system/in_place_system.h"
#include "system/pending_change.h"
#include "system/stand_in_name.h"
#include "system/system_calls.h"

namespace kelvano {

// The identity that stat() or fstat() gives of a file (files_posix.cpp).
FileIdentity identity_of(const struct stat& status);

namespace {

constexpr char access_acl[] = "system.posix_acl_access";
constexpr char capability[] = "security.capability";
constexpr int most_symbolic_links = 40;  // as the kernel follows them
constexpr unsigned permission_bits = 07777;

// Extended attributes: names and values are each at most 64 KiB.
char attribute_names[65536];
char attribute_value[65536];

bool is_input(const InPlaceRun& run, const struct stat& status) {
    return same_file(identity_of(status), run.job.identity);
}

// A rename that the folder or the file refuses, where writing the file
// directly is still allowed: a sticky folder lets only a file's owner
// replace it, a bind-mounted file cannot be replaced, a file reached through
// another mount cannot be renamed onto.
bool is_refused_rename(int error) {
    return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV;
}

// Opens `folder_path` relative to `folder`, which it closes.
int open_folder(int folder, const char* folder_path) {
    int next = openat(folder, folder_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder != AT_FDCWD) close(folder);
    return next;
}

// getrandom(), or, early in a boot before the kernel's random numbers are
// ready, the process and the attempt alone.
void choose_suffix(char* suffix, unsigned attempt) {
    unsigned char random[stand_in_suffix_length];
    bool got = getrandom(random, sizeof random, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof random);
    put_stand_in_suffix(suffix, got ? random : nullptr, static_cast<unsigned long long>(getpid()), attempt);
}

// The access ACL goes over as it is; one that the new file inherited from
// the folder's default ACL goes, where the original has none.
bool copy_access_acl(int original, int replacement) {
    ssize_t size = system_calls.get_attribute(original, access_acl, attribute_value, sizeof attribute_value);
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
    ssize_t list_length = system_calls.list_attributes(original, attribute_names, sizeof attribute_names);
    if (list_length < 0) return errno == ENOTSUP;
    for (const char* name = attribute_names; name < attribute_names + list_length; name += std::strlen(name) + 1) {
        if (std::strncmp(name, "system.posix_acl_", 17) == 0) continue;
        ssize_t size = system_calls.get_attribute(original, name, attribute_value, sizeof attribute_value);
        bool copied = size >= 0 && system_calls.set_attribute(replacement, name, attribute_value,
                                                              static_cast<std::size_t>(size)) == 0;
        if (!copied && !may_be_left_behind(name)) return false;
    }
    return true;
}

// The file's rights as they are now, into `place`.
bool read_rights(int file, SystemPlace& place) {
    struct stat now {};
    if (fstat(file, &now) != 0) return false;
    place.owner = now.st_uid;
    place.group = now.st_gid;
    place.mode = now.st_mode & permission_bits;
    return true;
}

bool has_rights(const struct stat& status, const SystemPlace& place) {
    return status.st_uid == place.owner && status.st_gid == place.group &&
           (status.st_mode & permission_bits) == place.mode;
}

}  // namespace

int reopen_for_writing(InPlaceRun& run) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", run.job.input);
    int file = system_calls.open_at(AT_FDCWD, path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (file < 0) return errno == ENOENT || errno == ENOTDIR ? step_not_here : errno;
    run.file = file;
    return 0;
}

// Works relative to open folders, so that no path longer than PATH_MAX is
// ever built.
int locate_name(InPlaceRun& run) {
    char path[PATH_MAX];
    std::size_t length = std::strlen(run.job.path);
    if (length >= sizeof path) return ENAMETOOLONG;
    std::memcpy(path, run.job.path, length + 1);

    int folder = AT_FDCWD;
    int error = EAGAIN;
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
        if (folder < 0) return errno;
        if (*name == '\0' || std::strlen(name) > NAME_MAX) break;

        char target[PATH_MAX];
        ssize_t target_length = system_calls.read_link(folder, name, target, sizeof target);
        if (target_length < 0) {
            struct stat status {};
            if (errno != EINVAL || fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                !is_input(run, status)) {
                break;
            }
            std::memcpy(run.place.name, name, std::strlen(name) + 1);  // at most NAME_MAX, checked above
            run.place.folder = folder;
            run.placed = true;
            return 0;
        }
        if (static_cast<std::size_t>(target_length) >= sizeof target) break;
        std::memcpy(path, target, static_cast<std::size_t>(target_length));
        path[target_length] = '\0';
    }
    close(folder);
    return error;
}

// O_NONBLOCK and O_NOCTTY: an open alone can act on a device or a FIFO, in
// case one was put under the name.
int open_located_name(InPlaceRun& run) {
    constexpr int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
    int file = system_calls.open_at(run.place.folder, run.place.name, flags);
    if (file < 0) return errno;
    struct stat status {};
    if (fstat(file, &status) != 0 || !is_input(run, status) || fcntl(file, F_SETFL, 0) != 0) {
        close(file);
        return EAGAIN;
    }
    run.file = file;
    return 0;
}

int try_lock(InPlaceRun& run) {
    for (;;) {
        if (system_calls.lock(run.file) == 0) return 0;
        switch (errno) {
            case EINTR: continue;
            case EWOULDBLOCK: return lock_busy;
            // A file system that keeps no locks, as some network ones: the
            // run goes on without.
            case ENOLCK: case EINVAL: case ENOTSUP: case EBADF: return 0;
            default: return errno;
        }
    }
}

void pause_before_retry() { system_calls.pause(50); }

// A new file that could not be removed again is not made: in an
// append-only folder the conversion goes into the file itself.
bool stand_in_allowed(InPlaceRun& run) {
    if (!run.placed && locate_name(run) != 0) return false;
    return !system_calls.append_only(run.place.folder);
}

// ".<name>.kelvano-XXXXXX" into `new_name`; where its suffix goes.
char* write_stand_in_name(char (&new_name)[NAME_MAX + 1], const char* name) {
    constexpr std::size_t room = NAME_MAX - 1 - stand_in_marker_length - stand_in_suffix_length;
    return name_stand_in(new_name, name, room);
}

// A new file of the run's, just made under `name` with O_EXCL, that could
// not be told by its inode: removed while it is still an empty file of
// mode 0 and of the run's user, which is all that it could be.
void remove_new_name(int folder, const char* name) {
    struct stat status {};
    if (system_calls.status_at(folder, name, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0 &&
        (status.st_mode & permission_bits) == 0 && status.st_uid == geteuid()) {
        system_calls.remove(folder, name);
    }
}

// Without a name where the file system allows it, so that nothing is left
// beside the file, whatever ends the run, until the stand-in is complete.
// Else under its name, with mode 0: no one, not even the run's user by
// name, opens it while it is being written.
int create_stand_in(InPlaceRun& run) {
    SystemPlace& place = run.place;
    EndingEventsHeld held;
    struct stat status {};
    int stand_in = system_calls.make_file(place.folder, nullptr);
    if (stand_in >= 0) {
        if (system_calls.status_at(stand_in, "", &status) != 0) {
            int error = errno;
            system_calls.close(stand_in);
            return error;
        }
        place.stand_in = status.st_ino;
        place.unnamed = true;
        run.stand_in = stand_in;
        return 0;
    }
    char* suffix = write_stand_in_name(place.new_name, place.name);
    stand_in = make_stand_in_file([&place, suffix](unsigned attempt) {
        choose_suffix(suffix, attempt);
        return system_calls.make_file(place.folder, place.new_name);
    });
    if (stand_in < 0) return errno;
    if (system_calls.status_at(stand_in, "", &status) != 0) {
        int error = errno;
        system_calls.close(stand_in);
        remove_new_name(place.folder, place.new_name);
        return error;
    }
    place.stand_in = status.st_ino;
    place.unnamed = false;
    run.stand_in = stand_in;
    set_pending_stand_in(place);
    return 0;
}

int name_complete_stand_in(InPlaceRun& run) {
    SystemPlace& place = run.place;
    if (!place.unnamed) return 0;
    EndingEventsHeld held;
    char* suffix = write_stand_in_name(place.new_name, place.name);
    int named = make_stand_in_file([&run, &place, suffix](unsigned attempt) {
        choose_suffix(suffix, attempt);
        return system_calls.name_file(run.stand_in, place.folder, place.new_name);
    });
    if (named == 0) {
        place.unnamed = false;
        set_pending_stand_in(place);
        return 0;
    }
    return errno == ENOSPC || errno == EDQUOT ? errno : step_not_here;
}

// In this order: a change of owner clears the set-ID bits, and a mode
// given before the ACL would be changed by it. A set-group-ID bit that the
// process may not give is dropped silently, and so is checked.
// The rights are the file's as it is now, not as it was opened: a chmod,
// chgrp or ACL change made while the run waited or wrote stands.
int give_rights(InPlaceRun& run) {
    const SystemPlace& wanted = run.place;
    struct stat made {};
    if (!read_rights(run.file, run.place) || fstat(run.stand_in, &made) != 0) return step_not_here;
    if ((made.st_uid != wanted.owner || made.st_gid != wanted.group) &&
        system_calls.change_owner(run.stand_in, wanted.owner, wanted.group) != 0) {
        return step_not_here;
    }
    if (!copy_access_acl(run.file, run.stand_in)) return step_not_here;
    if (system_calls.change_mode(run.stand_in, wanted.mode) != 0 || fstat(run.stand_in, &made) != 0 ||
        !has_rights(made, wanted)) {
        return step_not_here;
    }
    return copy_other_attributes(run.file, run.stand_in) ? 0 : step_not_here;
}

// Best effort, as the change is made already: where the folder cannot be
// opened for reading, its whole file system is synced.
void sync_folder(const InPlaceRun& run) {
    int folder = openat(run.place.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        syncfs(run.file);
        return;
    }
    system_calls.sync(folder);
    close(folder);
}

// Where the names could not be swapped back: what each of them holds now,
// for the report. The undo leads it with the loss, unless the original is
// back under its own name (another program swapped them back): nothing is
// lost then, and neither name is touched.
int report_misplaced(InPlaceRun& run, bool crossed, bool original_in_place, int error) {
    std::memcpy(run.job.beside, run.place.new_name, std::strlen(run.place.new_name) + 1);
    run.job.error = error;
    if (original_in_place) {
        clear_pending_change();
    } else {
        set_pending_misplaced(error);
    }
    return crossed ? in_place_names_crossed : in_place_names_changed;
}

// Checked right before, and exchanged rather than renamed, so that a file
// put under either name meanwhile is never taken for the other: after the
// exchange each name is checked again, and swapped back if wrong. The
// folder is synced once the names are exchanged and again once the
// original's old name is gone, so that a power cut after the run leaves
// what the run reported.
int put_in_place(InPlaceRun& run) {
    SystemPlace& place = run.place;
    EndingEventsHeld held;
    auto holds = [&place](const char* name, auto&& is_right) {
        struct stat status {};
        return system_calls.status_at(place.folder, name, &status) == 0 && is_right(status);
    };
    auto stand_in = [&run](const struct stat& status) {
        return status.st_ino == run.place.stand_in && status.st_dev == run.job.identity.volume &&
               has_rights(status, run.place);
    };
    auto original = [&run](const struct stat& status) { return is_input(run, status); };
    if (!holds(place.new_name, stand_in) || !holds(place.name, original)) return EAGAIN;

    if (system_calls.exchange(place.folder, place.new_name, place.name) == 0) {
        if (!holds(place.name, stand_in) || !holds(place.new_name, original)) {
            // Where the names cannot be swapped back, neither is removed.
            if (system_calls.exchange(place.folder, place.new_name, place.name) != 0) {
                int error = errno;
                bool crossed = holds(place.name, stand_in) && holds(place.new_name, original);
                return report_misplaced(run, crossed, !crossed && holds(place.name, original), error);
            }
            return EAGAIN;
        }
        clear_pending_change();
        sync_folder(run);
        if (system_calls.remove(place.folder, place.new_name) != 0) {  // the original's old name
            run.job.error = errno;
            std::memcpy(run.job.beside, place.new_name, std::strlen(place.new_name) + 1);
            return in_place_original_beside;
        }
        sync_folder(run);
        return 0;
    }
    // A file system without exchange: the names were checked just now.
    if (errno == EINVAL || errno == ENOSYS) {
        if (system_calls.rename(place.folder, place.new_name, place.name) == 0) {
            clear_pending_change();
            sync_folder(run);
            return 0;
        }
    }
    return is_refused_rename(errno) ? step_not_here : errno;
}

// Only while its name still holds it: a file put under that name since is
// someone else's.
int remove_stand_in(const SystemPlace& place) {
    struct stat status {};
    if (system_calls.status_at(place.folder, place.new_name, &status) == 0 && status.st_ino == place.stand_in) {
        system_calls.remove(place.folder, place.new_name);
    }
    return 0;  // a stray file is no loss
}

bool copy_on_write(int file_handle) {
    // statfs() f_type values. An overlay does not tell what its upper layer
    // is, which may be any of these.
    constexpr long btrfs = 0x9123683E;
    constexpr long zfs = 0x2FC12FC1;
    constexpr long bcachefs = 0xCA451A4E;
    constexpr long overlay = 0x794C7630;
    long type = system_calls.file_system_type(file_handle);
    return type == btrfs || type == zfs || type == bcachefs || type == overlay;
}


// Right before the write: the mode as it is now, not as it was opened.
void note_rights(InPlaceRun& run) {
    if (!read_rights(run.file, run.place)) run.place.mode = run.job.identity.mode & permission_bits;
    ssize_t size = system_calls.get_attribute(run.file, capability, run.place.capability, sizeof run.place.capability);
    run.place.capability_size = static_cast<int>(size);
}

// Where the user may: an owner gives its set-ID bits back, root the
// capability. Only what a write clears goes back: a mode changed otherwise
// meanwhile is someone's chmod, and stands.
void give_rights_back(InPlaceRun& run) {
    constexpr unsigned set_id_bits = S_ISUID | S_ISGID;
    struct stat status {};
    if (fstat(run.file, &status) == 0) {
        unsigned now = status.st_mode & permission_bits;
        unsigned wanted = now | (run.place.mode & set_id_bits);
        if (wanted != now && (now & ~set_id_bits) == (run.place.mode & ~set_id_bits)) {
            system_calls.change_mode(run.file, wanted);
        }
    }
    if (run.place.capability_size > 0) {
        system_calls.set_attribute(run.file, capability, run.place.capability,
                                   static_cast<std::size_t>(run.place.capability_size));
    }
}

void release_place(InPlaceRun& run) {
    if (run.place.folder >= 0) close(run.place.folder);
    run.place.folder = -1;
    run.placed = false;
}

}  // namespace kelvano
