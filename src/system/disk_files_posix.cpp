// kelvano-disk's files on POSIX: the output folder held as a descriptor,
// and each file made relative to it with O_EXCL, so that no name is looked
// up twice and no link is followed.
#include "system/disk_files.h"
#include "system/ending_signal_list_posix.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvano::disk {

namespace {

ssize_t write_to_output(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    return ::write(file_handle, bytes, count);
}

// The file being written, as the handlers reach it: changed only with the
// ending signals blocked, so that a handler sees it whole.
struct PendingFile {
    bool active = false;
    int folder = -1;
    int file_handle = -1;
    char name[256] = {};
    dev_t device = 0;
    ino_t inode = 0;
};

PendingFile pending_file;

alignas(16) char handler_stack[65536];  // a stack overflow leaves none for the handler

// Blocks the ending signals that are not faults for its lifetime: a fault
// raised while blocked would end the process without its handler.
class Held {
public:
    Held() {
        sigset_t set = ending_signal_set();
        for (int fault : fault_signals) sigdelset(&set, fault);
        sigprocmask(SIG_BLOCK, &set, &before_);
    }
    ~Held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    sigset_t before_{};
};

// Removes the file being written, when its name still holds it: a name
// that another file took meanwhile is left alone. Safe in a handler.
void remove_pending_file() {
    if (!pending_file.active) return;
    pending_file.active = false;
    struct stat status {};
    if (fstatat(pending_file.folder, pending_file.name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_dev == pending_file.device && status.st_ino == pending_file.inode) {
        unlinkat(pending_file.folder, pending_file.name, 0);
    }
}

extern "C" void remove_and_end(int signal_number) {
    int saved_errno = errno;
    remove_pending_file();
    errno = saved_errno;
    // Held back by the handler's mask until it returns, the signal then ends
    // the process by its default action.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Whether the folder open as `folder` holds anything but "." and "..".
// The descriptor is duplicated for the listing, which closes its own.
int folder_is_empty(int folder, bool& empty) {
    int listing = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return errno;
    DIR* entries = fdopendir(listing);
    if (entries == nullptr) {
        int error = errno;
        close(listing);
        return error;
    }
    empty = true;
    errno = 0;
    while (const dirent* entry = readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    int error = errno;
    closedir(entries);
    return empty ? error : 0;
}

}  // namespace

DiskCalls disk_calls = {write_to_output, nullptr};

int read_whole_file(const char* path, std::size_t limit, std::uint8_t*& bytes, std::size_t& size) {
    int file = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) return errno;
    struct stat status {};
    int error = 0;
    if (fstat(file, &status) != 0) {
        error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        error = ENODEV;
    } else if (static_cast<std::uint64_t>(status.st_size) > limit) {
        error = EFBIG;
    }
    std::size_t length = error == 0 ? static_cast<std::size_t>(status.st_size) : 0;
    // One byte more than the length, so that a file that grew meanwhile is
    // told by the read rather than cut.
    auto* buffer = error == 0 ? static_cast<std::uint8_t*>(allocate(length + 1)) : nullptr;
    if (error == 0 && buffer == nullptr) error = ENOMEM;
    std::size_t got = 0;
    while (error == 0) {
        ssize_t read = ::read(file, buffer + got, length + 1 - got);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) {
            error = errno;
        } else if (read == 0) {
            break;
        } else {
            got += static_cast<std::size_t>(read);
            if (got > length) error = EAGAIN;  // changed under the run: read it again later
        }
    }
    close(file);
    if (error != 0) {
        std::free(buffer);
        return error;
    }
    bytes = buffer;
    size = got;
    return 0;
}

int open_folder(const char* path, FolderUse use, Folder& folder) {
    bool made = mkdir(path, 0777) == 0;
    if (!made && errno != EEXIST) return errno;
    if (made && disk_calls.folder_made != nullptr) disk_calls.folder_made(path);
    // A fresh folder's name must be the folder itself, not a link to one
    // elsewhere; beside a loose file, the folder the user named is taken as
    // the system finds it.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (use == FolderUse::fresh ? O_NOFOLLOW : 0);
    int handle = open(path, flags);
    if (handle < 0) return errno == ELOOP ? ENOTDIR : errno;
    int error = 0;
    // Checked even when this run made it: in a parent that others may write
    // to, the name may hold another folder by the time it is opened.
    if (use == FolderUse::fresh) {
        struct stat status {};
        bool empty = false;
        if (fstat(handle, &status) != 0) {
            error = errno;
        } else if (status.st_uid != geteuid()) {
            // Whoever owns it could read or change what the run writes.
            error = EPERM;
        } else if ((error = folder_is_empty(handle, empty)) == 0 && !empty) {
            error = ENOTEMPTY;
        }
    }
    if (error != 0) {
        close(handle);
        return error;
    }
    folder.handle = handle;
    folder.path = path;
    return 0;
}

int create_file(const Folder& folder, const std::string& name, int& file_handle) {
    if (name.size() >= sizeof pending_file.name) return ENAMETOOLONG;
    Held held;
    int file = openat(folder.handle, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) return errno;
    struct stat status {};
    if (fstat(file, &status) != 0) {
        int error = errno;
        unlinkat(folder.handle, name.c_str(), 0);
        close(file);
        return error;
    }
    pending_file.folder = folder.handle;
    pending_file.file_handle = file;
    std::memcpy(pending_file.name, name.c_str(), name.size() + 1);
    pending_file.device = status.st_dev;
    pending_file.inode = status.st_ino;
    pending_file.active = true;
    file_handle = file;
    return 0;
}

int finish_file(bool keep) {
    Held held;
    if (!pending_file.active) return 0;
    int error = 0;
    if (!keep) remove_pending_file();
    // A network or quota-limited file system may report lost data only here.
    if (close(pending_file.file_handle) != 0) {
        error = errno;
        remove_pending_file();
    }
    pending_file.active = false;
    pending_file.file_handle = -1;
    return error;
}

void catch_ending_events() {
    stack_t stack{};
    stack.ss_sp = handler_stack;
    stack.ss_size = sizeof handler_stack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = remove_and_end;
    action.sa_mask = ending_signal_set();
    action.sa_flags = SA_ONSTACK;
    for_each_ending_signal([&action](int signal_number) {
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    });
}

int print(int stream, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(stream, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return EIO;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

std::string path_text(const char* path) { return path; }

bool console_is_own() { return false; }

void wait_for_key() {}

}  // namespace kelvano::disk
