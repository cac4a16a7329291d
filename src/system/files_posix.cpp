// The POSIX system layer: standard streams, the console, and the input and
// output files.
#include "system/posix_support.h"
#include "system/system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kelvano {

namespace {

ssize_t write_to_file(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    return ::write(file_handle, bytes, count);
}

int make_new_file(int folder, const char* name) {
    return openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
}

int rename_in_folder(int folder, const char* from, const char* to) { return renameat(folder, from, folder, to); }

int set_file_attribute(int file_handle, const char* name, const void* value, std::size_t size) {
    return fsetxattr(file_handle, name, value, size, 0);
}

}  // namespace

FileIdentity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), status.st_mode,
            status.st_uid, status.st_gid};
}

SystemCalls system_calls = {::read,         ::close,       ::fsync,          std::malloc,
                            write_to_file, make_new_file, rename_in_folder, set_file_attribute};

void open_missing_standard_streams() {
    // One poll answers for all three: a closed descriptor reports POLLNVAL.
    pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(streams, 3, 0) < 0) _exit(1);
    for (const pollfd& stream : streams) {
        if ((stream.revents & POLLNVAL) == 0) continue;
        // open() takes the lowest free descriptor, which is this one: those
        // below it are open by now.
        if (open("/dev/null", O_RDWR) != stream.fd) _exit(1);
    }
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

bool names_file(const char* path, const FileIdentity& identity) {
    struct stat status {};
    return stat(path, &status) == 0 && same_file(identity_of(status), identity);
}

int create_output(const char* path) { return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }

}  // namespace kelvano
