// Helpers for the tests of converting a file onto itself.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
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

}  // namespace kelvano::test
