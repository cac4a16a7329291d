// Converting a file onto itself through a new file beside it: where that
// must still work, what the new file is named, whose it becomes, what it
// keeps or else sends the run to the file itself, who may open it while it
// is written, and the room it gives back when it is given up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>

#include "driver/run.h"
#include "in_place_support.h"
#include "system/system_calls.h"
#include "test_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// 6000 bytes that convert into 7000, in one write request.
const std::string lines = repeated("HELLO\r", 1000);
const std::string converted = repeated("hello\r\n", 1000);

const std::string new_file_marker = ".kelvano-";

// The calls as the program has them, for seams that look and then go on.
const SystemCalls real_calls = system_calls;


std::vector<std::string> noted_lines() {
    std::vector<std::string> noted;
    std::istringstream in(read_file(call_log));
    for (std::string line; std::getline(in, line);) noted.push_back(line);
    return noted;
}


std::string printable(const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

// "." + `kept` + ".kelvano-" + six letters or digits.
testing::AssertionResult is_new_file_name(const std::string& actual, const std::string& kept) {
    std::string head = "." + kept + new_file_marker;
    bool suffixed = actual.size() == head.size() + 6 &&
                    std::all_of(actual.begin() + static_cast<std::ptrdiff_t>(std::min(head.size(), actual.size())),
                                actual.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
    if (actual.compare(0, head.size(), head) == 0 && suffixed) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the new file is named \"" << printable(actual) << "\" (" << actual.size()
                                       << " bytes), not \"" << printable(head) << "XXXXXX\"";
}

// The name of the file open as `fd`, as the kernel has it.
std::string name_of_handle(int fd) {
    char path[64];
    char target[PATH_MAX + 1] = {};
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(path, target, sizeof target - 1);
    return length < 0 ? std::string("(unreadable)") : std::string(target, static_cast<std::size_t>(length));
}

bool set_attribute(const fs::path& path, const char* name, const std::string& value) {
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// --- Replaced through a new file, not written directly, wherever one can
// be made

// Undoes a step of an arrangement when the row is through.
class Undo {
public:
    explicit Undo(std::function<void()> undo) : undo_(std::move(undo)) {}
    ~Undo() { undo_(); }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

private:
    std::function<void()> undo_;
};

struct Arrangement {
    fs::path file;     // converted onto itself
    fs::path kept;     // another hard link of it
    fs::path outfile;  // the name the run is given for it; the file itself when empty
    Launch launch;
    void (*seams)() = nullptr;  // run in-process with these, rather than the program
    // Where set, the run is in-process with this folder as its root, in a
    // mount namespace of its own with /proc bound in, and is given the
    // file's name from that root.
    fs::path root;
    // The folder's names afterwards; where others keep files too, only that
    // none of them is a new file left behind.
    std::vector<std::string> names;
    std::function<void()> before_checks;  // e.g. the folder's read bit given back
    std::function<void()> check;          // what this row keeps besides
    std::vector<std::unique_ptr<Undo>> undo;
};

void place_input(const Arrangement& a) {
    write_file(a.file, lines);
    fs::create_hard_link(a.file, a.kept);
}

void run_and_expect_replaced(Arrangement& a) {
    FileStatus before = file_status(a.file);
    ASSERT_NE(before.inode, 0u);
    std::string outfile = a.outfile.empty() ? a.file : a.outfile;
    ScratchDir streams;
    Outcome outcome;
    if (!a.root.empty()) {
        std::string inside = "/" + fs::relative(a.file, a.root).string();
        outcome = run_in_process(streams, {inside, inside}, [&a] {
            fs::path proc = a.root / "proc";
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("/proc", proc.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 || chroot(a.root.c_str()) != 0 ||
                chdir("/") != 0) {
                _exit(125);
            }
        });
    } else {
        outcome = a.seams ? run_in_process(streams, {a.file, outfile}, a.seams)
                          : run_kelvano({a.file, outfile}, a.launch);
    }
    if (a.before_checks) a.before_checks();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(read_file(a.file) == converted) << "the file holds " << read_file(a.file).size() << " bytes";
    FileStatus after = file_status(a.file);
    EXPECT_NE(after.inode, before.inode) << "written directly, not replaced";
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(after.bits, before.bits);
    EXPECT_TRUE(read_file(a.kept) == lines) << "the other hard link lost the old contents";
    std::vector<std::string> names = folder_names(a.file.parent_path());
    for (const std::string& name : names) {
        EXPECT_EQ(name.find(new_file_marker), std::string::npos) << "left behind: " << printable(name);
    }
    if (!a.names.empty()) {
        std::sort(a.names.begin(), a.names.end());
        EXPECT_EQ(names, a.names);
    }
    if (a.check) a.check();
}

const std::string capability_name = "security.capability";
// A version 2 capability: effective, CAP_NET_BIND_SERVICE permitted.
const std::string capability_value = hex("01 00 00 02 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

// The file appears to have a capability, listed first, which the new file
// may not be given: it is left behind, and the attributes after it still
// go over.
ssize_t list_with_a_capability(int fd, char* names, std::size_t size) {
    char real[65536];
    ssize_t length = real_calls.list_attributes(fd, real, sizeof real);
    if (length < 0) return length;
    std::size_t total = capability_name.size() + 1 + static_cast<std::size_t>(length);
    if (size == 0) return static_cast<ssize_t>(total);
    if (total > size) {
        errno = ERANGE;
        return -1;
    }
    std::memcpy(names, capability_name.c_str(), capability_name.size() + 1);
    std::memcpy(names + capability_name.size() + 1, real, static_cast<std::size_t>(length));
    return static_cast<ssize_t>(total);
}
ssize_t get_with_a_capability(int fd, const char* name, void* value, std::size_t size) {
    if (name != capability_name) return real_calls.get_attribute(fd, name, value, size);
    if (size == 0) return static_cast<ssize_t>(capability_value.size());
    if (size < capability_value.size()) {
        errno = ERANGE;
        return -1;
    }
    std::memcpy(value, capability_value.data(), capability_value.size());
    return static_cast<ssize_t>(capability_value.size());
}
int set_refusing_security(int fd, const char* name, const void* value, std::size_t size) {
    if (std::strncmp(name, "security.", 9) == 0) {
        if (name == capability_name) note("refused " + capability_name);
        errno = EPERM;
        return -1;
    }
    if (std::strcmp(name, "user.origin") == 0) note("set user.origin");
    return real_calls.set_attribute(fd, name, value, size);
}

// A file system that cannot make a file without a name: the new file is
// made under its name from the start.
int make_file_named_only(int folder, const char* name) {
    if (name == nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real_calls.make_file(folder, name);
}

int make_file_calls;
int make_file_taken_once(int folder, const char* name) {
    if (name == nullptr) return make_file_named_only(folder, name);
    note(name);
    if (++make_file_calls == 1) {
        errno = EEXIST;
        return -1;
    }
    return real_calls.make_file(folder, name);
}
int name_file_taken_once(int file_handle, int folder, const char* name) {
    note(name);
    if (++make_file_calls == 1) {
        errno = EEXIST;
        return -1;
    }
    return real_calls.name_file(file_handle, folder, name);
}

struct ReplacedCase {
    const char* name;
    // Sets the row up in `dir`; returns why it cannot run here, or nullptr.
    const char* (*arrange)(const ScratchDir& dir, Arrangement& a);
};

const ReplacedCase replaced_cases[] = {
    {"a folder that its owner may write and enter but not read",
     [](const ScratchDir& dir, Arrangement& a) -> const char* {
         fs::path folder = dir / "private";
         fs::create_directory(folder);
         a.file = folder / "file";
         a.kept = folder / "kept";
         place_input(a);
         if (geteuid() == 0) {
             // Root reads any folder: the run is the owner's, user 65534.
             fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
             if (chown(folder.c_str(), 65534, 65534) != 0 || chown(a.file.c_str(), 65534, 65534) != 0) {
                 return "cannot give the folder to user 65534";
             }
             a.launch.user = 65534;
         }
         fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);
         a.undo.push_back(std::make_unique<Undo>([folder] { fs::permissions(folder, fs::perms::owner_all); }));
         a.before_checks = [folder] { fs::permissions(folder, fs::perms::owner_all); };
         a.names = {"file", "kept"};
         return nullptr;
     }},
    {"a chain of 40 symbolic links, as many as the kernel follows",
     [](const ScratchDir& dir, Arrangement& a) -> const char* {
         a.file = dir / "file";
         a.kept = dir / "kept";
         place_input(a);
         a.names = {"file", "kept"};
         for (int i = 1; i <= 40; ++i) {
             std::string link = "link" + std::to_string(i);
             fs::create_symlink(i == 1 ? "file" : "link" + std::to_string(i - 1), dir / link);
             a.names.push_back(link);
         }
         a.outfile = dir / "link40";
         a.check = [&dir] {
             for (int i = 1; i <= 40; ++i) {
                 fs::path link = dir / ("link" + std::to_string(i));
                 EXPECT_TRUE(fs::is_symlink(link)) << link << " is no longer a link";
             }
             EXPECT_EQ(fs::read_symlink(dir / "link1"), "file");
         };
         return nullptr;
     }},
    {"a file with an empty user attribute",
     [](const ScratchDir& dir, Arrangement& a) -> const char* {
         a.file = dir / "file";
         a.kept = dir / "kept";
         place_input(a);
         if (!set_attribute(a.file, "user.empty", "") || !set_attribute(a.file, "user.origin", "disk 1")) {
             return "no user attributes on the file system of the scratch folder";
         }
         a.names = {"file", "kept"};
         a.check = [file = a.file] {
             EXPECT_EQ(attribute(file, "user.empty"), std::optional<std::string>(""));
             EXPECT_EQ(attribute(file, "user.origin"), std::optional<std::string>("disk 1"));
         };
         return nullptr;
     }},
    {"a capability that the user may not give the new file",
     [](const ScratchDir& dir, Arrangement& a) -> const char* {
         a.file = dir / "file";
         a.kept = dir / "kept";
         place_input(a);
         if (!set_attribute(a.file, "user.origin", "disk 1")) {
             return "no user attributes on the file system of the scratch folder";
         }
         call_log = dir / "calls";  // beside the file, but not a new file of the run's
         a.names = {"calls", "file", "kept"};
         a.seams = [] {
             system_calls.list_attributes = list_with_a_capability;
             system_calls.get_attribute = get_with_a_capability;
             system_calls.set_attribute = set_refusing_security;
         };
         a.check = [file = a.file] {
             EXPECT_EQ(read_file(call_log), "refused " + capability_name + "\nset user.origin\n");
             EXPECT_EQ(attribute(file, "user.origin"), std::optional<std::string>("disk 1"));
         };
         return nullptr;
     }},
    {"the new file's first name taken as it is named",
     [](const ScratchDir& dir, Arrangement& a) -> const char* {
         a.file = dir / "file";
         a.kept = dir / "kept";
         place_input(a);
         call_log = dir / "calls";
         a.names = {"calls", "file", "kept"};
         a.seams = [] {
             make_file_calls = 0;
             system_calls.name_file = name_file_taken_once;
         };
         a.check = [] {
             std::vector<std::string> asked = noted_lines();
             ASSERT_EQ(asked.size(), 2u) << read_file(call_log);
             EXPECT_TRUE(is_new_file_name(asked[0], "file"));
             EXPECT_TRUE(is_new_file_name(asked[1], "file"));
             EXPECT_NE(asked[0], asked[1]) << "the taken name was asked for again";
         };
         return nullptr;
     }},
    {"the new file's first name taken, where files are made under a name only",
     [](const ScratchDir& dir, Arrangement& a) -> const char* {
         a.file = dir / "file";
         a.kept = dir / "kept";
         place_input(a);
         call_log = dir / "calls";
         a.names = {"calls", "file", "kept"};
         a.seams = [] {
             make_file_calls = 0;
             system_calls.make_file = make_file_taken_once;
         };
         a.check = [] {
             std::vector<std::string> asked = noted_lines();
             ASSERT_EQ(asked.size(), 2u) << read_file(call_log);
             EXPECT_TRUE(is_new_file_name(asked[0], "file"));
             EXPECT_TRUE(is_new_file_name(asked[1], "file"));
             EXPECT_NE(asked[0], asked[1]) << "the taken name was asked for again";
         };
         return nullptr;
     }},
    {"a name of 255 bytes",
     [](const ScratchDir& dir, Arrangement& a) -> const char* {
         std::string name(255, 'n');
         a.file = dir / name;
         a.kept = dir / "kept";
         place_input(a);
         a.names = {name, "kept"};
         return nullptr;
     }},
};

// Where only root may put the file.
const ReplacedCase replaced_as_root_cases[] = {
    // A root of the run's own: / itself may hold a stray name of a run that
    // was cut short, and is no test's to write in.
    {"a file in the root folder",
     [](const ScratchDir& dir, Arrangement& a) -> const char* {
         a.root = dir.path();
         a.file = dir / "kelvano-test";
         a.kept = dir / "kelvano-test-kept";
         fs::create_directory(dir / "proc");
         place_input(a);
         a.names = {"kelvano-test", "kelvano-test-kept", "proc"};
         return nullptr;
     }},
    {"a file system without ACLs (ramfs)",
     [](const ScratchDir& dir, Arrangement& a) -> const char* {
         fs::path where = dir / "ram";
         fs::create_directory(where);
         if (mount("kelvano-test", where.c_str(), "ramfs", 0, nullptr) != 0) return "cannot mount a ramfs here";
         a.undo.push_back(std::make_unique<Undo>([where] { umount2(where.c_str(), MNT_DETACH); }));
         a.file = where / "file";
         a.kept = where / "kept";
         place_input(a);
         char acl[256];
         if (getxattr(a.file.c_str(), "system.posix_acl_access", acl, sizeof acl) >= 0 || errno != ENOTSUP) {
             return "this kernel's ramfs keeps ACLs";
         }
         a.names = {"file", "kept"};
         return nullptr;
     }},
};

template <std::size_t count>
void expect_each_replaced(const ReplacedCase (&cases)[count]) {
    std::string not_run;
    for (const ReplacedCase& row : cases) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        Arrangement a;
        if (const char* why = row.arrange(dir, a)) {
            not_run += std::string("\n  ") + row.name + ": " + why;
            continue;
        }
        run_and_expect_replaced(a);
    }
    if (!not_run.empty()) GTEST_SKIP() << "rows not run here:" << not_run;
}

TEST(InPlace, AFileIsReplacedThroughANewFileWhereverOneCanBeMadeExact) { expect_each_replaced(replaced_cases); }

TEST(InPlace, AsRootAFileIsReplacedInTheRootFolderOrWhereThereAreNoAcls) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may write in / or mount a ramfs";
    expect_each_replaced(replaced_as_root_cases);
}

// Each link is followed in its own folder, which is opened and closed in
// turn: with eight descriptors, six links would not fit if any stayed open.
TEST(InPlace, AChainOfSixLinksIsFollowedWithEightDescriptors) {
#ifdef KELVANO_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    ScratchDir dir;
    Arrangement a;
    a.file = dir / "file";
    a.kept = dir / "kept";
    place_input(a);
    for (int hop = 1; hop <= 6; ++hop) {
        fs::path folder = dir / ("hop" + std::to_string(hop));
        fs::create_directory(folder);
        fs::create_symlink(hop == 6 ? "../file" : "../hop" + std::to_string(hop + 1) + "/link", folder / "link");
    }
    a.outfile = dir / "hop1" / "link";
    a.launch.open_files_limit = 8;
    a.names = {"file", "hop1", "hop2", "hop3", "hop4", "hop5", "hop6", "kept"};
    a.check = [&dir] {
        for (int hop = 1; hop <= 6; ++hop) EXPECT_EQ(folder_names(dir / ("hop" + std::to_string(hop))), std::vector<std::string>{"link"});
    };
    run_and_expect_replaced(a);
}

// --- The new file's name

// Someone else's file is put under the exact name asked for, just before
// the program's own call makes the new file under it, or gives it that
// name.
int make_file_finding_it_taken(int folder, const char* name) {
    if (name == nullptr) return make_file_named_only(folder, name);
    if (++make_file_calls > 1) {
        note(name);
        return real_calls.make_file(folder, name);
    }
    if (renameat(folder, "prepared", folder, name) != 0) _exit(125);
    note(name);
    int made = real_calls.make_file(folder, name);
    int error = errno;
    note(made >= 0 ? "opened" : std::strerror(error));
    errno = error;
    return made;
}
int name_file_finding_it_taken(int file_handle, int folder, const char* name) {
    if (++make_file_calls > 1) {
        note(name);
        return real_calls.name_file(file_handle, folder, name);
    }
    if (renameat(folder, "prepared", folder, name) != 0) _exit(125);
    note(name);
    int named = real_calls.name_file(file_handle, folder, name);
    int error = errno;
    note(named == 0 ? "named" : std::strerror(error));
    errno = error;
    return named;
}

struct Event {
    std::uint32_t mask;
    std::string name;
};

std::vector<Event> read_events(int watch) {
    std::vector<Event> events;
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        ssize_t length = read(watch, buffer, sizeof buffer);
        if (length <= 0) break;
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            events.push_back({event->mask, event->len > 0 ? std::string(event->name) : std::string()});
            at += sizeof(inotify_event) + event->len;
        }
    }
    return events;
}

// The program asks for the new file's name exclusively, as it makes the
// file or gives it the name: it finds it taken and tries another, leaving
// the file there as it was, never opened.
TEST(RunSequence, AFileUnderTheNewFilesNameIsNeitherOpenedNorChanged) {
    struct Way {
        const char* name;
        void (*seams)();
        std::uint32_t new_name_event;  // what the watch sees of the name the new file gets
    };
    const Way ways[] = {
        {"as the new file is named",
         [] {
             make_file_calls = 0;
             system_calls.name_file = name_file_finding_it_taken;
         },
         IN_CREATE},
        {"as the new file is made, where files are made under a name only",
         [] {
             make_file_calls = 0;
             system_calls.make_file = make_file_finding_it_taken;
         },
         IN_OPEN},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", lines);
        fs::create_hard_link(dir / "in", dir / "kept");
        write_file(dir / "prepared", "someone else's\n");
        ASSERT_EQ(chmod((dir / "prepared").c_str(), 0640), 0);
        Snapshot prepared = snapshot(dir / "prepared");
        ino_t inode = file_status(dir / "in").inode;

        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0) << std::strerror(errno);
        ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_ALL_EVENTS), 0) << std::strerror(errno);
        call_log = streams / "calls";
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, way.seams);
        std::vector<Event> events = read_events(watch);
        close(watch);

        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");
        std::vector<std::string> noted = noted_lines();
        ASSERT_EQ(noted.size(), 3u) << read_file(call_log);
        const std::string& taken = noted[0];
        EXPECT_TRUE(is_new_file_name(taken, "in"));
        EXPECT_EQ(noted[1], std::strerror(EEXIST));
        EXPECT_TRUE(is_new_file_name(noted[2], "in"));
        EXPECT_NE(noted[2], taken);

        EXPECT_EQ(snapshot(dir / taken), prepared) << "the file under the taken name was changed";
        std::vector<std::string> names{taken, "in", "kept"};  // as folder_names() sorts them: the dot first
        EXPECT_EQ(folder_names(dir.path()), names);
        constexpr std::uint32_t touched = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                          IN_CLOSE_NOWRITE | IN_DELETE | IN_MOVED_FROM;
        bool new_name_seen = false;
        for (const Event& event : events) {
            if (event.name == taken) {
                EXPECT_EQ(event.mask & touched, 0u) << "event " << std::hex << event.mask;
            }
            if (event.name == noted[2] && (event.mask & way.new_name_event) != 0) new_name_seen = true;
        }
        EXPECT_TRUE(new_name_seen) << "the watch never saw the new file under its name";

        EXPECT_TRUE(read_file(dir / "in") == converted);
        EXPECT_NE(file_status(dir / "in").inode, inode) << "written directly";
        EXPECT_TRUE(read_file(dir / "kept") == lines);
    }
}

// The name the new file is given once complete.
int name_file_noting_the_name(int file_handle, int folder, const char* name) {
    note(name);
    return real_calls.name_file(file_handle, folder, name);
}

// The new file's name is the original's with a dot before and the marker
// and suffix after, the original's cut short where the whole would pass
// 255 bytes: at 239 bytes, or before the character that would not fit.
TEST(RunSequence, TheNewFilesNameKeepsWholeCharactersOfTheOriginals) {
    struct NameCase {
        const char* description;
        std::string name;
        std::size_t kept;  // bytes of the name in the new file's
    };
    const NameCase cases[] = {
        {"239 bytes of ASCII: kept whole", std::string(239, 'a'), 239},
        {"240 bytes of ASCII: one byte cut", std::string(240, 'a'), 239},
        {"two-byte characters: cut before the one across 239", repeated("\xC3\xA9", 120), 238},
        {"three-byte characters", repeated("\xE2\x86\x90", 85), 237},
        {"four-byte characters", repeated("\xF0\x9F\x98\x80", 63), 236},
        {"a letter, then three-byte characters", "a" + repeated("\xE2\x86\x90", 84), 238},
        {"two letters, then three-byte characters: one starts right at the cut", "aa" + repeated("\xE2\x86\x90", 84),
         239},
        {"a name that begins with a dot", ".hidden", 7},
        {"255 bytes that begin with a dot", "." + std::string(254, 'd'), 239},
        // Continuation bytes with no character to continue: no place to cut
        // but before the first.
        {"250 bytes of 0x80 alone", std::string(250, '\x80'), 0},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.description);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / c.name, lines);
        ino_t inode = file_status(dir / c.name).inode;
        ASSERT_NE(inode, 0u);
        call_log = streams / "calls";
        Outcome outcome = run_in_process(streams, {dir / c.name, dir / c.name},
                                         [] { system_calls.name_file = name_file_noting_the_name; });
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");
        std::vector<std::string> noted = noted_lines();
        ASSERT_EQ(noted.size(), 1u) << read_file(call_log);
        EXPECT_TRUE(is_new_file_name(noted[0], c.name.substr(0, c.kept)));
        EXPECT_LE(noted[0].size(), 255u);
        EXPECT_TRUE(read_file(dir / c.name) == converted);
        EXPECT_NE(file_status(dir / c.name).inode, inode) << "written directly";
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{c.name});
    }
}

// --- Owner, group and mode

TEST(InPlace, RootReplacingAFileKeepsItsOwnerAndGroupWhateverTheirNumbers) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    const FileStatus owners[] = {{0, 0, 3001, 0640}, {0, 2001, 0, 0604}, {0, 100000, 100000, 0750}};
    for (const FileStatus& wanted : owners) {
        SCOPED_TRACE(std::to_string(wanted.owner) + ":" + std::to_string(wanted.group));
        ScratchDir dir;
        Arrangement a;
        a.file = dir / "file";
        a.kept = dir / "kept";
        place_input(a);
        ASSERT_EQ(chown(a.file.c_str(), wanted.owner, wanted.group), 0);
        ASSERT_EQ(chmod(a.file.c_str(), wanted.bits), 0);
        a.names = {"file", "kept"};
        a.check = [&a, &wanted] {
            FileStatus after = file_status(a.file);
            EXPECT_EQ(after.owner, wanted.owner);
            EXPECT_EQ(after.group, wanted.group);
            EXPECT_EQ(after.bits, wanted.bits);
        };
        run_and_expect_replaced(a);
    }
}

// The user owns the file but is not in its group: the new file cannot be
// given the group, nor the set-group-ID bit, which a change of mode drops
// without a word. The file itself is written.
TEST(InPlace, ASetGroupIdFileOfAGroupTheUserIsNotInIsWrittenDirectly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to set up a file of a group the user is not in";
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::path folder = dir / "own";
    fs::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    fs::path file = folder / "file";
    write_file(file, lines);
    ASSERT_EQ(chown(file.c_str(), 65534, 3001), 0);
    ASSERT_EQ(chmod(file.c_str(), 02755), 0);
    FileStatus before = file_status(file);
    ASSERT_EQ(before.bits, 02755u);
    Launch launch;
    launch.user = 65534;  // in group 65534 alone
    Outcome outcome = run_kelvano({file, file}, launch);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_TRUE(read_file(file) == converted);
    FileStatus after = file_status(file);
    EXPECT_EQ(after.inode, before.inode) << "replaced by a new file without the group or the bit";
    EXPECT_EQ(after.owner, 65534u);
    EXPECT_EQ(after.group, 3001u);
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"file"});
}

// --- An ACL or attributes that the new file cannot be given: the file
// itself is written, and keeps its own

// An ACL as the kernel stores it: a version, then tag, permissions and id.
std::string acl_with_a_named_user() {
    struct Entry {
        std::uint16_t tag, permissions;
        std::uint32_t id;
    };
    constexpr std::uint32_t no_id = 0xFFFFFFFF;
    const Entry entries[] = {{0x01, 6, no_id}, {0x02, 6, 2002}, {0x04, 4, no_id}, {0x10, 6, no_id}, {0x20, 0, no_id}};
    std::string bytes;
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(2, 4);
    for (const Entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

constexpr char access_acl[] = "system.posix_acl_access";

int set_attribute_without_room_for_the_acl(int fd, const char* name, const void* value, std::size_t size) {
    if (std::strcmp(name, access_acl) == 0) {
        errno = ENOSPC;
        return -1;
    }
    return real_calls.set_attribute(fd, name, value, size);
}
ssize_t get_attribute_failing_for_the_acl(int fd, const char* name, void* value, std::size_t size) {
    if (std::strcmp(name, access_acl) == 0) {
        errno = EIO;
        return -1;
    }
    return real_calls.get_attribute(fd, name, value, size);
}
ssize_t list_attributes_failing(int, char*, std::size_t) {
    errno = EIO;
    return -1;
}

TEST(RunSequence, AnAclOrAttributesTheNewFileCannotGetSendTheRunToTheFileItself) {
    struct Refusal {
        const char* name;
        void (*seams)();
    };
    const Refusal refusals[] = {
        {"the ACL cannot be set on the new file",
         [] { system_calls.set_attribute = set_attribute_without_room_for_the_acl; }},
        {"the ACL cannot be read", [] { system_calls.get_attribute = get_attribute_failing_for_the_acl; }},
        {"the list of attributes cannot be read", [] { system_calls.list_attributes = list_attributes_failing; }},
    };
    const std::string acl = acl_with_a_named_user();
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", lines);
        ASSERT_EQ(chmod((dir / "in").c_str(), 0640), 0);
        if (!set_attribute(dir / "in", access_acl, acl) || !set_attribute(dir / "in", "user.origin", "disk 1")) {
            GTEST_SKIP() << "no ACLs or user attributes on the file system of " << dir.path() << ": "
                         << std::strerror(errno);
        }
        FileStatus before = file_status(dir / "in");
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, refusal.seams);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_TRUE(read_file(dir / "in") == converted);
        FileStatus after = file_status(dir / "in");
        EXPECT_EQ(after.inode, before.inode) << "replaced by a new file";
        EXPECT_EQ(after.bits, before.bits);
        EXPECT_EQ(attribute(dir / "in", access_acl), acl);
        EXPECT_EQ(attribute(dir / "in", "user.origin"), std::optional<std::string>("disk 1"));
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
    }
}

// --- The new file's window: open to no one until it has its rights

fs::path original_path;  // set before the fork
int change_mode_calls;

// As root, user 65534 tries; otherwise the run's own user, whom mode 0
// refuses as well.
std::string open_as_another_user(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) {
            _exit(255);
        }
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        _exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "no answer";
    if (WEXITSTATUS(status) == 255) return "could not switch users";
    return WEXITSTATUS(status) == 0 ? "opened" : std::strerror(WEXITSTATUS(status));
}

// Right before the new file is given its mode, after its last write.
int change_mode_trying_the_new_file(int fd, unsigned mode) {
    if (++change_mode_calls == 1) {
        struct stat status {};
        fstat(fd, &status);
        char bits[16];
        std::snprintf(bits, sizeof bits, "%o", static_cast<unsigned>(status.st_mode & 07777));
        note(std::string("mode ") + bits);
        note("the new file: " + (status.st_nlink == 0 ? "no name" : open_as_another_user(name_of_handle(fd))));
        note("the original: " + open_as_another_user(original_path));
    }
    return real_calls.change_mode(fd, mode);
}

TEST(RunSequence, TheNewFileOpensToNoOneUntilItIsGivenItsMode) {
    struct Way {
        const char* name;
        void (*make_file)();
        std::string new_file;  // what opening it as another user gives, before its mode
    };
    const Way ways[] = {
        {"made without a name", [] {}, "no name"},
        {"made under its name", [] { system_calls.make_file = make_file_named_only; }, std::strerror(EACCES)},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ScratchDir streams;
        ScratchDir dir;
        // Searchable by all, so that only the new file's own mode can refuse.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        write_file(dir / "in", lines);
        ASSERT_EQ(chmod((dir / "in").c_str(), 0644), 0);
        ino_t inode = file_status(dir / "in").inode;
        call_log = streams / "calls";
        original_path = dir / "in";
        static void (*make_file)() = nullptr;
        make_file = way.make_file;
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
            umask(0);  // the mode comes from the program, not from the mask
            change_mode_calls = 0;
            system_calls.change_mode = change_mode_trying_the_new_file;
            make_file();
        });
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(read_file(call_log), "mode 0\nthe new file: " + way.new_file + "\nthe original: opened\n");
        EXPECT_TRUE(read_file(dir / "in") == converted);
        EXPECT_NE(file_status(dir / "in").inode, inode) << "written directly";
        EXPECT_EQ(file_status(dir / "in").bits, 0644u);
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
    }
}

// --- A new file given up for want of room gives its room back

// 60000 bytes that convert into 70000: 15 pages, then 18.
const std::string hello_lines = repeated("HELLO\r", 10000);
const std::string hello_converted = repeated("hello\r\n", 10000);
constexpr std::size_t page = 4096;

// Fills the file system of `folder`, then frees `pages` pages of it.
void leave_pages_free(const fs::path& folder, std::size_t pages) {
    int fd = open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    static const char block[page] = {};
    off_t size = 0;
    for (;;) {
        ssize_t written = write(fd, block, sizeof block);
        if (written <= 0) break;
        size += written;
    }
    off_t kept = size / static_cast<off_t>(page) * static_cast<off_t>(page) - static_cast<off_t>(pages * page);
    ASSERT_GT(kept, 0);
    ASSERT_EQ(ftruncate(fd, kept), 0);
    close(fd);
}

// Six pages free: too few for the new file (18), which takes them all and
// is given up; closed as well as removed, it leaves them to the three more
// that the file itself needs.
TEST(InPlace, ANewFileGivenUpForWantOfRoomLeavesItsRoomToTheDirectWrite) {
    ScratchDir dir;
    Tmpfs disk(dir / "disk", "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    write_file(dir / "disk" / "f", hello_lines);
    leave_pages_free(dir / "disk", 6);
    struct statvfs room {};
    ASSERT_EQ(statvfs((dir / "disk").c_str(), &room), 0);
    std::size_t free_bytes = room.f_bavail * room.f_frsize;
    ASSERT_GE(free_bytes, 3 * page) << "no room for the direct write to grow the file";
    ASSERT_LT(free_bytes, hello_converted.size()) << "room for the whole new file";
    ino_t inode = file_status(dir / "disk" / "f").inode;
    Outcome outcome = run_kelvano({dir / "disk" / "f", dir / "disk" / "f"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(read_file(dir / "disk" / "f") == hello_converted) << "the file holds "
                                                                  << read_file(dir / "disk" / "f").size() << " bytes";
    EXPECT_EQ(file_status(dir / "disk" / "f").inode, inode) << "not written directly";
    EXPECT_EQ(folder_names(dir / "disk"), (std::vector<std::string>{"f", "filler"}));
}

}  // namespace
}  // namespace kelvano::test
