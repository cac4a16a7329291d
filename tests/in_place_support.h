// Helpers for the tests of converting a file onto itself.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "test_support.h"

namespace kelvano::test {

// What stat() reports of a file, 0 where it cannot be read.
struct FileStatus {
    ino_t inode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t bits = 0;  // the permission bits, set-ID and sticky bits included
};
FileStatus file_status(const std::filesystem::path& path);

// An extended attribute's value, nullopt where the file has none.
std::optional<std::string> attribute(const std::filesystem::path& path, const char* name);

// A folder that takes no new file, holding `file`, which the run's user may
// write: as root, a folder of root's and a file of user 65534's, run as that
// user; otherwise a folder without write permission. The conversion can then
// only be written into the file itself.
class FolderWithoutRoom {
public:
    explicit FolderWithoutRoom(const std::string& contents);
    ~FolderWithoutRoom();
    FolderWithoutRoom(const FolderWithoutRoom&) = delete;
    FolderWithoutRoom& operator=(const FolderWithoutRoom&) = delete;

    std::filesystem::path folder() const { return dir_ / "locked"; }
    std::filesystem::path file() const { return folder() / "file"; }
    Launch launch;

private:
    ScratchDir dir_;
};

// A small tmpfs mounted for one test, when the process may mount one.
class Tmpfs {
public:
    Tmpfs(const std::filesystem::path& where, const std::string& options);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

// Fills the file system that holds `folder`, with a file named "filler".
void fill_file_system(const std::filesystem::path& folder);

// All that a run could change of what a name holds, a link not followed:
// the type and bits, inode, owner and group, and the bytes of a file or the
// target of a link (nothing for a FIFO, whose reading would take its data).
struct Snapshot {
    bool exists = false;
    mode_t mode = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::string contents;
    bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(const std::filesystem::path& path);
std::ostream& operator<<(std::ostream& out, const Snapshot& snapshot);

// One of the flags of FS_IOC_SETFLAGS (FS_IMMUTABLE_FL, FS_APPEND_FL) on a
// file or folder for one test, taken off again afterwards. set() is false
// where it could not be given: the process is not root, or the file system
// keeps no such flags.
class FileFlag {
public:
    FileFlag(const std::filesystem::path& path, long flag);
    ~FileFlag();
    FileFlag(const FileFlag&) = delete;
    FileFlag& operator=(const FileFlag&) = delete;
    bool set() const { return set_; }

private:
    std::filesystem::path path_;
    long flag_;
    bool set_ = false;
};

// The counterpart of FolderWithoutRoom: a folder that takes new files,
// holding `file`, which the run's user owns. As root both are user 65534's,
// and the run is that user's, so that permission bits count and no
// privilege keeps what a write or a change of mode would drop.
class FolderWithRoom {
public:
    explicit FolderWithRoom(const std::string& contents);
    FolderWithRoom(const FolderWithRoom&) = delete;
    FolderWithRoom& operator=(const FolderWithRoom&) = delete;

    std::filesystem::path folder() const { return dir_ / "open"; }
    std::filesystem::path file() const { return folder() / "file"; }
    Launch launch;

private:
    ScratchDir dir_;
};

}  // namespace kelvano::test
