// The POSIX system layer: standard streams, the console, and the input and
// output files.
#include "system/system.h"
#include "system/system_calls.h"

#include <cerrno>
#include <climits>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kelvano {

namespace {

ssize_t write_file(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    return ::write(file_handle, bytes, count);
}

ssize_t write_file_at(int file_handle, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    return ::pwrite(file_handle, bytes, count, static_cast<off_t>(offset));
}

int cut_file(int file_handle, std::int64_t length) { return ::ftruncate(file_handle, static_cast<off_t>(length)); }

int lock_file(int file_handle) { return ::flock(file_handle, LOCK_EX | LOCK_NB); }

int open_in_folder(int folder, const char* path, int flags) { return ::openat(folder, path, flags); }

// Created with no permissions at all: the rights come after the writes.
// One made without a name can be named only through /proc, so it is not
// made where that is missing.
int make_new_file(int folder, const char* name) {
    if (name != nullptr) return openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
    if (access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0);
}

// The kernel lets a file made without a name be linked by its /proc entry;
// linkat() takes no descriptor of the file itself without a privilege.
int name_new_file(int file_handle, int folder, const char* name) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file_handle);
    return linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW);
}

int status_in_folder(int folder, const char* name, struct stat* status) {
    return fstatat(folder, name, status, AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0));
}

int remove_in_folder(int folder, const char* name) { return unlinkat(folder, name, 0); }

int exchange_in_folder(int folder, const char* from, const char* to) {
    return renameat2(folder, from, folder, to, RENAME_EXCHANGE);
}

int rename_in_folder(int folder, const char* from, const char* to) { return renameat(folder, from, folder, to); }

int change_file_mode(int file_handle, unsigned mode) { return ::fchmod(file_handle, static_cast<mode_t>(mode)); }

int change_file_owner(int file_handle, unsigned owner, unsigned group) {
    return ::fchown(file_handle, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}

int set_file_attribute(int file_handle, const char* name, const void* value, std::size_t size) {
    return fsetxattr(file_handle, name, value, size, 0);
}

long file_system_type(int file_handle) {
    struct statfs status {};
    return fstatfs(file_handle, &status) == 0 ? static_cast<long>(status.f_type) : 0;
}

// statx() on the O_PATH handle itself: FS_IOC_GETFLAGS needs a handle
// opened for reading. A folder that cannot be asked (a sandbox refusing
// statx) is taken for one: a new file there might never go again.
bool is_append_only(int folder) {
    struct statx status {};
    if (statx(folder, "", AT_EMPTY_PATH, 0, &status) != 0) return true;
    return (status.stx_attributes_mask & STATX_ATTR_APPEND) != 0 && (status.stx_attributes & STATX_ATTR_APPEND) != 0;
}

void pause_for(unsigned milliseconds) {
    timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
    nanosleep(&pause, nullptr);
}

}  // namespace

FileIdentity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), status.st_mode,
            status.st_uid, status.st_gid};
}

SystemCalls system_calls = {
    .read = ::read,
    .close = ::close,
    .sync = ::fsync,
    .allocate = std::malloc,
    .write = write_file,
    .write_at = write_file_at,
    .cut = cut_file,
    .lock = lock_file,
    .pause = pause_for,
    .restore_write_at = write_file_at,
    .restore_cut = cut_file,
    .restore_sync = ::fsync,
    .open_at = open_in_folder,
    .make_file = make_new_file,
    .name_file = name_new_file,
    .status_at = status_in_folder,
    .remove = remove_in_folder,
    .exchange = exchange_in_folder,
    .rename = rename_in_folder,
    .change_mode = change_file_mode,
    .change_owner = change_file_owner,
    .read_link = ::readlinkat,
    .get_attribute = ::fgetxattr,
    .list_attributes = ::flistxattr,
    .set_attribute = set_file_attribute,
    .file_system_type = file_system_type,
    .append_only = is_append_only,
};

namespace {

// Which standard streams are closed: one poll answers for all three, and
// where a sandbox refuses poll() each is asked on its own. False when
// neither can tell.
bool streams_closed(bool (&closed)[3]) {
    pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(streams, 3, 0) >= 0) {
        for (int stream = 0; stream < 3; ++stream) closed[stream] = (streams[stream].revents & POLLNVAL) != 0;
        return true;
    }
    for (int stream = 0; stream < 3; ++stream) {
        if (fcntl(stream, F_GETFD) >= 0) {
            closed[stream] = false;
        } else if (errno == EBADF) {
            closed[stream] = true;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool open_missing_standard_streams() {
    bool closed[3] = {};
    // With neither answer the streams are taken as they are.
    if (!streams_closed(closed)) return true;
    for (int stream = 0; stream < 3; ++stream) {
        if (!closed[stream]) continue;
        // open() takes the lowest free descriptor, which is this one: those
        // below it are open by now.
        int opened = open("/dev/null", O_RDWR);
        if (opened != stream) {
            if (opened >= 0) close(opened);
            return false;
        }
    }
    return true;
}

void write_stream(int stream, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(stream, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere left to report to
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// strerror() may translate and allocate; the program never sets a locale,
// so the untranslated text is what strerror() would give, and this one is
// safe in a signal handler.
std::string_view error_text(int error) {
    const char* text = strerrordesc_np(error);
    return text != nullptr ? text : "Unknown error";
}

void end_process(int status) { _exit(status); }

int open_input(const char* path) { return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }

// Only a regular file has a length; a pipe, a device or a directory has none.
bool describe_input(int file_handle, FileIdentity& identity, std::int64_t& length) {
    struct stat status {};
    if (fstat(file_handle, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    identity = identity_of(status);
    length = status.st_size;
    return true;
}

// A regular file never blocks; O_NONBLOCK, the only status flag set, goes
// so that the read is a plain one.
bool end_nonblocking(int file_handle) { return fcntl(file_handle, F_SETFL, 0) == 0; }

int hold_file(int file_handle) { return fcntl(file_handle, F_DUPFD_CLOEXEC, 0); }

void let_go_of_file(int held) { close(held); }

bool names_file(const char* path, const FileIdentity& identity) {
    struct stat status {};
    return stat(path, &status) == 0 && same_file(identity_of(status), identity);
}

namespace {

// The folder part of `path` into `folder` (".", "/" or the part before the
// last slash), and a pointer to the last name.
const char* split_name(const char* path, char (&folder)[PATH_MAX]) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::memcpy(folder, ".", 2);
        return path;
    }
    auto length = static_cast<std::size_t>(slash - path);
    if (length == 0) length = 1;  // the root folder
    if (length >= sizeof folder) return nullptr;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    return slash + 1;
}

}  // namespace

bool names_same_entry(const char* a, const char* b) {
    if (std::strcmp(a, b) == 0) return true;
    char folder_a[PATH_MAX];
    char folder_b[PATH_MAX];
    const char* name_a = split_name(a, folder_a);
    const char* name_b = split_name(b, folder_b);
    if (name_a == nullptr || name_b == nullptr || std::strcmp(name_a, name_b) != 0 || *name_a == '\0') return false;
    struct stat status_a {};
    struct stat status_b {};
    return stat(folder_a, &status_a) == 0 && stat(folder_b, &status_b) == 0 &&
           same_file(identity_of(status_a), identity_of(status_b));
}

// Truncated only once it is known not to be the input.
int create_output(const char* path, const FileIdentity& input) {
    int file = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0) return -1;
    struct stat status {};
    int error = fstat(file, &status) == 0 ? 0 : errno;
    if (error == 0 && same_file(identity_of(status), input)) error = EAGAIN;
    if (error == 0 && S_ISREG(status.st_mode) && status.st_size > 0 && system_calls.cut(file, 0) != 0) error = errno;
    if (error == 0) return file;
    close(file);
    errno = error;
    return -1;
}

}  // namespace kelvano
