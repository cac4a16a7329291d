/*
 * Builds the conditions that conversion tests run under and records what a path holds, to compare
 * before and after a run. Constructors set up a folder, a mount or an inode flag, and destructors
 * undo what would outlast the test or hinder its clean-up. As root, the two folder classes hand
 * the file to user 65534 and name that user in `launch`, so the run must be started with that
 * `launch` for permission bits to count. A mount or flag that is refused throws nothing: mounted()
 * and set() tell the test.
 */
#include "in_place_support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kelvano::test {

namespace fs = std::filesystem;

FileStatus file_status(const fs::path& path) {
    struct stat status {};
    // stat() follows a symbolic link, so this describes the link's target, where snapshot()
    // describes the link itself.
    if (stat(path.c_str(), &status) != 0) return {};
    return {status.st_ino, status.st_uid, status.st_gid, status.st_mode & 07777};
}

std::optional<std::string> attribute(const fs::path& path, const char* name) {
    // 65536 bytes is the most Linux allows an attribute's value, so one call is enough.
    std::vector<char> value(65536);
    ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) return std::nullopt;
    // Built from the size, so zero bytes inside the value are kept, and an empty value stays
    // distinct from nullopt.
    return std::string(value.data(), static_cast<std::size_t>(size));
}

FolderWithoutRoom::FolderWithoutRoom(const std::string& contents) {
    fs::create_directory(folder());
    write_file(file(), contents);
    if (geteuid() == 0) {
        // User 65534 must be able to pass through the scratch folder to reach the file.
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        if (chown(file().c_str(), 65534, 65534) != 0) std::abort();
        launch.user = 65534;
    } else {
        // Taken away only after the file is written, as no name could be added to the folder
        // afterwards.
        fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
    }
}

// This body runs before dir_ is destroyed, so by then the folder's entries can be removed again.
FolderWithoutRoom::~FolderWithoutRoom() { fs::permissions(folder(), fs::perms::owner_all); }

Tmpfs::Tmpfs(const fs::path& where, const std::string& options) : where_(where) {
    fs::create_directories(where);
    mounted_ = geteuid() == 0 && mount("kelvano-test", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

Tmpfs::~Tmpfs() {
    // MNT_DETACH takes the mount out of the tree even while something in it is still open.
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
}

void fill_file_system(const fs::path& folder) {
    int fd = open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    static const char block[4096] = {};
    std::size_t size = sizeof block;
    while (size > 0) {
        // A failed write halves the request, from 4096 down to 1 and then 0, which ends the loop;
        // the last free bytes are taken too. A short write counts as success and keeps the size.
        if (write(fd, block, size) < 0) size /= 2;
    }
    close(fd);
}

Snapshot snapshot(const fs::path& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return {};
    Snapshot taken{true, status.st_mode, status.st_ino, status.st_uid, status.st_gid, {}};
    if (S_ISREG(status.st_mode)) taken.contents = read_file(path);
    if (S_ISLNK(status.st_mode)) taken.contents = fs::read_symlink(path).string();
    return taken;
}

std::ostream& operator<<(std::ostream& out, const Snapshot& taken) {
    if (!taken.exists) return out << "nothing";
    // std::dec comes straight after the mode, or the inode and the IDs would be printed in octal
    // too.
    return out << "mode " << std::oct << taken.mode << std::dec << ", inode " << taken.inode << ", " << taken.owner
               << ":" << taken.group << ", " << taken.contents.size() << " bytes";
}

// The flag is read and written through a handle opened for reading, which a
// folder gives as well as a file; an immutable file still opens so.
FileFlag::FileFlag(const fs::path& path, long flag) : path_(path), flag_(flag) {
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // SETFLAGS replaces the whole set, so the new flag is added to those just read.
        flags |= static_cast<int>(flag);
        set_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
}

FileFlag::~FileFlag() {
    if (!set_) return;
    int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // The flags are read afresh, so only this one is cleared and changes made meanwhile to
        // others stay.
        flags &= ~static_cast<int>(flag_);
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    close(fd);
}

FolderWithRoom::FolderWithRoom(const std::string& contents) {
    fs::create_directory(folder());
    write_file(file(), contents);
    if (geteuid() == 0) {
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        // The folder changes hands as well as the file, since creating or renaming a name needs
        // write permission on the folder.
        if (chown(folder().c_str(), 65534, 65534) != 0 || chown(file().c_str(), 65534, 65534) != 0) std::abort();
        launch.user = 65534;
    }
}

}  // namespace kelvano::test
