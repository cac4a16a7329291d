// Converting a file onto itself keeps who may do what with it: its owner,
// group, mode, ACL and extended attributes, or else the file itself, written
// directly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iostream>

#include "in_place_support.h"
#include "system/system_calls.h"
#include "test_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

constexpr char access_acl[] = "system.posix_acl_access";
constexpr char default_acl[] = "system.posix_acl_default";

// An ACL as the kernel stores it: a version, then tag, permissions and id.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};
constexpr std::uint16_t user_object = 0x01, named_user = 0x02, group_object = 0x04, mask = 0x10, other = 0x20;
constexpr std::uint32_t no_id = 0xFFFFFFFF;

std::string acl(std::initializer_list<AclEntry> entries) {
    std::string bytes;
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(2, 4);
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// 0640 with user 2002 given rw-, the mask rw-: a named user beside the owner.
const std::string acl_with_a_named_user =
    acl({{user_object, 6, no_id}, {named_user, 6, 2002}, {group_object, 4, no_id}, {mask, 6, no_id}, {other, 0, no_id}});

bool set_attribute(const fs::path& path, const char* name, const std::string& value) {
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

TEST(InPlace, AnAclIsKeptAsItWas) {
    ScratchDir dir;
    write_file(dir / "file", "AB");
    ASSERT_EQ(chmod((dir / "file").c_str(), 0640), 0);
    if (!set_attribute(dir / "file", access_acl, acl_with_a_named_user)) {
        GTEST_SKIP() << "no ACLs on the file system of " << dir.path() << ": " << std::strerror(errno);
    }
    FileStatus before = file_status(dir / "file");
    Outcome outcome = run_kelvano({dir / "file", dir / "file"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(read_file(dir / "file"), "ab");
    EXPECT_EQ(attribute(dir / "file", access_acl), acl_with_a_named_user);
    EXPECT_EQ(file_status(dir / "file").bits, before.bits);  // the group's bits are the mask: rw-
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
}

// The new file would inherit the folder's default ACL, and with it a reader.
TEST(InPlace, AFileWithoutAnAclGetsNoneFromTheFolder) {
    ScratchDir dir;
    fs::create_directory(dir / "shared");
    const std::string readable_by_2002 = acl(
        {{user_object, 7, no_id}, {named_user, 4, 2002}, {group_object, 4, no_id}, {mask, 4, no_id}, {other, 0, no_id}});
    if (!set_attribute(dir / "shared", default_acl, readable_by_2002)) {
        GTEST_SKIP() << "no ACLs on the file system of " << dir.path() << ": " << std::strerror(errno);
    }
    write_file(dir / "shared" / "file", "AB");
    removexattr((dir / "shared" / "file").c_str(), access_acl);
    ASSERT_EQ(chmod((dir / "shared" / "file").c_str(), 0600), 0);
    ASSERT_EQ(attribute(dir / "shared" / "file", access_acl), std::nullopt);

    Outcome outcome = run_kelvano({dir / "shared" / "file", dir / "shared" / "file"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "shared" / "file"), "ab");
    EXPECT_EQ(attribute(dir / "shared" / "file", access_acl), std::nullopt);
    EXPECT_EQ(file_status(dir / "shared" / "file").bits, 0600u);
    EXPECT_EQ(folder_names(dir / "shared"), std::vector<std::string>{"file"});
}

TEST(InPlace, UserAttributesAreKept) {
    ScratchDir dir;
    write_file(dir / "file", "AB");
    if (!set_attribute(dir / "file", "user.origin", "disk 1, side B")) {
        GTEST_SKIP() << "no user attributes on the file system of " << dir.path() << ": " << std::strerror(errno);
    }
    ASSERT_TRUE(set_attribute(dir / "file", "user.empty", ""));
    Outcome outcome = run_kelvano({dir / "file", dir / "file"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "file"), "ab");
    EXPECT_EQ(attribute(dir / "file", "user.origin"), "disk 1, side B");
    EXPECT_EQ(attribute(dir / "file", "user.empty"), "");
}

// Given by root to the new file: another user's ownership, the owner and
// the group apart, and a set-user-ID bit that outlives the change of owner.
TEST(InPlace, AReplacedFileKeepsAnotherUsersOwnerAndGroupWhereTheProcessMayGiveThem) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    const FileStatus owners[] = {{0, 65534, 65534, 04750}, {0, 2001, 3001, 0640}};
    for (const FileStatus& wanted : owners) {
        SCOPED_TRACE(std::to_string(wanted.owner) + ":" + std::to_string(wanted.group));
        ScratchDir dir;
        write_file(dir / "file", "AB");
        ASSERT_EQ(chown((dir / "file").c_str(), wanted.owner, wanted.group), 0);
        ASSERT_EQ(chmod((dir / "file").c_str(), wanted.bits), 0);
        ino_t before = file_status(dir / "file").inode;
        EXPECT_EQ(run_kelvano({dir / "file", dir / "file"}).status, 0);
        FileStatus after = file_status(dir / "file");
        EXPECT_NE(after.inode, before) << "written directly, not through a new file";
        EXPECT_EQ(after.owner, wanted.owner);
        EXPECT_EQ(after.group, wanted.group);
        EXPECT_EQ(after.bits, wanted.bits);
        EXPECT_EQ(read_file(dir / "file"), "ab");
    }
}

// A member of the file's group may write it but not give a new file to its
// owner: the file itself is written.
TEST(InPlace, AGroupMemberConvertingAnotherUsersFileKeepsItsOwnerGroupModeAndInode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to set up another user's file";
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    write_file(dir / "file", "AB");
    ASSERT_EQ(chown((dir / "file").c_str(), 2001, 3001), 0);
    ASSERT_EQ(chmod((dir / "file").c_str(), 0664), 0);
    FileStatus before = file_status(dir / "file");
    Launch launch;
    launch.user = 2002;
    launch.groups = {3001};
    Outcome outcome = run_kelvano({dir / "file", dir / "file"}, launch);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(read_file(dir / "file"), "ab");
    FileStatus after = file_status(dir / "file");
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.owner, 2001u);
    EXPECT_EQ(after.group, 3001u);
    EXPECT_EQ(after.bits, 0664u);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
}

// --- A change of rights made while the run waits for its turn

const SystemCalls real_calls = system_calls;

// Set before the fork: the file, and the change another program makes to
// its rights while another run holds it.
std::string changed_file;
void (*change_rights)(const char* path) = nullptr;
bool changed = false;

// The first try finds the file another run's; that run's owner changes its
// rights meanwhile.
int lock_busy_while_the_rights_change(int fd) {
    if (changed) return real_calls.lock(fd);
    changed = true;
    change_rights(changed_file.c_str());
    errno = EWOULDBLOCK;
    return -1;
}
int make_file_refused(int, const char*) {
    errno = EACCES;
    return -1;
}

TEST(InPlace, RightsChangedWhileTheRunWaitsForItsTurnStand) {
    struct Change {
        const char* name;
        void (*make)(const char* path);
        bool needs_root;
        FileStatus wanted;  // the owner, group and bits the file has after the run
        const std::string* acl = nullptr;  // its access ACL then, where the change set one
    };
    const Change changes[] = {
        {"chmod 600", [](const char* path) { chmod(path, 0600); }, false, {0, 0, 0, 0600}},
        {"chmod 4755", [](const char* path) { chmod(path, 04755); }, false, {0, 0, 0, 04755}},
        {"chgrp", [](const char* path) { chown(path, static_cast<uid_t>(-1), 3001); }, true, {0, 0, 3001, 0644}},
        {"an ACL given", [](const char* path) { set_attribute(path, access_acl, acl_with_a_named_user); }, false,
         {0, 0, 0, 0660}, &acl_with_a_named_user},
    };
    for (bool direct : {false, true}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(change.name) + (direct ? ", written directly" : ", through a new file"));
            if (change.needs_root && geteuid() != 0) continue;
            ScratchDir streams;
            ScratchDir dir;
            write_file(dir / "file", "AB");
            ASSERT_EQ(chmod((dir / "file").c_str(), 0644), 0);
            write_file(dir / "probe", "");
            if (change.acl != nullptr && !set_attribute(dir / "probe", access_acl, *change.acl)) {
                std::cout << "skipped: " << change.name << ", no ACLs on the file system of " << dir.path() << "\n";
                continue;
            }
            fs::remove(dir / "probe");
            FileStatus before = file_status(dir / "file");
            changed_file = dir / "file";
            change_rights = change.make;
            Outcome outcome = run_in_process(streams, {dir / "file", dir / "file"}, direct ? +[] {
                changed = false;
                system_calls.lock = lock_busy_while_the_rights_change;
                system_calls.make_file = make_file_refused;
            } : +[] {
                changed = false;
                system_calls.lock = lock_busy_while_the_rights_change;
            });
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.out + outcome.err, "");
            EXPECT_EQ(read_file(dir / "file"), "ab");
            FileStatus after = file_status(dir / "file");
            EXPECT_EQ(after.inode == before.inode, direct);
            EXPECT_EQ(after.owner, before.owner);
            EXPECT_EQ(after.group, change.wanted.group != 0 ? change.wanted.group : before.group);
            EXPECT_EQ(after.bits, change.wanted.bits);
            if (change.acl != nullptr) {
                EXPECT_EQ(attribute(dir / "file", access_acl), *change.acl);
            }
            EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
        }
    }
}

}  // namespace
}  // namespace kelvano::test
