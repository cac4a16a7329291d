// The steps of converting a file onto itself, each one taken the way it can
// go wrong: a name taken over by another file between two steps, another
// run on the same file, a system without /proc or without a descriptor to
// spare, a file or folder that refuses changes, a write that does not
// complete, rights that a write drops, and a report that cannot get out.
// Attacks and failures that need exact timing go in-process through the
// seams; the rest through the real program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "expected_texts.h"
#include "in_place_support.h"
#include "system/system_calls.h"
#include "test_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::string busy = "Error: Resource temporarily unavailable\n";
const std::string denied = "Error: Permission denied\n";
const std::string not_permitted = "Error: Operation not permitted\n";
const std::string io_error = "Error: Input/output error\n";
const std::string write_error = "Error writing output file.\n";
const std::string loss = "Error: the original could not be put back: Input/output error\n";

// 10000 lines of "HELLO" and CR: 60000 bytes that convert into 70000.
std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}
const std::string hello_lines = repeated("HELLO\r", 10000);
const std::string hello_converted = repeated("hello\r\n", 10000);

// Below the original's size, so that only a restore that never grows the
// file past what it was can put it back.
constexpr rlim_t limit_below_the_original = 40960;

// The calls as the program has them, for seams that act and then go on.
const SystemCalls real_calls = system_calls;


// The seams a table row puts in place, for a prepare that cannot capture.
void (*prepare_seam)() = nullptr;

bool is_proc_path(const char* path) { return std::strncmp(path, "/proc/", 6) == 0; }

int make_file_refused(int, const char*) {
    errno = EACCES;
    return -1;
}
// The stand-in cannot be made: the file is written directly.
void without_stand_in() { system_calls.make_file = make_file_refused; }

// The stand-in's handle, while it is open.
int stand_in_handle = -1;

int make_file_noted(int folder, const char* name) {
    stand_in_handle = real_calls.make_file(folder, name);
    return stand_in_handle;
}

template <int error>
int exchange_failing(int, const char*, const char*) {
    errno = error;
    return -1;
}

int write_at_calls;
// The first request goes through, the second finds the disk full.
ssize_t second_write_at_out_of_space(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    if (++write_at_calls == 2) {
        errno = ENOSPC;
        return -1;
    }
    return real_calls.write_at(fd, bytes, count, offset);
}
ssize_t restore_write_fails(int, const std::uint8_t*, std::size_t, std::int64_t) {
    errno = EIO;
    return -1;
}

// --- Attacks: another file put under the name between two steps

// The scene: the input "in", also reachable as "kept" (a hard link), so that
// its bytes can be checked after another file took its name; and what the
// attacker has ready beside it: "other", another file, "link", a link to it,
// "fifo", a FIFO that the test holds open for reading, "lonely", one that
// no one has open, and an empty "folder".
struct Step {
    bool exchange;  // the two names swapped, as renameat2(RENAME_EXCHANGE)
    const char* from;
    const char* to;
};

struct Shape {
    const char* name;
    std::vector<Step> steps;
};

const Shape shapes[] = {
    {"another file exchanged for it", {{true, "other", "in"}}},
    {"another file renamed over it", {{false, "other", "in"}}},
    {"a link to another file", {{false, "in", "moved"}, {false, "link", "in"}}},
    {"a FIFO", {{false, "in", "moved"}, {false, "fifo", "in"}}},
    {"a FIFO nobody reads", {{false, "in", "moved"}, {false, "lonely", "in"}}},
    {"a folder", {{false, "in", "moved"}, {false, "folder", "in"}}},
};

// Lays out the scene in `dir`, and returns what each name holds.
std::map<std::string, Snapshot> lay_out_scene(const ScratchDir& dir, const std::string& input) {
    write_file(dir / "in", input);
    fs::create_hard_link(dir / "in", dir / "kept");
    write_file(dir / "other", "another user's data\n");
    std::string other = dir / "other";
    if (geteuid() == 0 && (chown(other.c_str(), 2001, 2001) != 0 || chmod(other.c_str(), 0600) != 0)) std::abort();
    fs::create_symlink("other", dir / "link");
    if (mkfifo((dir / "fifo").c_str(), 0644) != 0 || mkfifo((dir / "lonely").c_str(), 0644) != 0) std::abort();
    fs::create_directory(dir / "folder");
    std::map<std::string, Snapshot> names;
    for (const std::string& name : folder_names(dir.path())) names[name] = snapshot(dir / name);
    return names;
}

fs::path scene;                                    // the folder, set before the fork
const std::vector<Step>* attack_steps = nullptr;  // and what the attacker does
bool attacked = false;

// A step may name "stand-in": whatever name the run gave it.
std::string resolved(const char* name) {
    if (std::strcmp(name, "stand-in") != 0) return name;
    for (const auto& entry : fs::directory_iterator(scene)) {
        std::string found = entry.path().filename();
        if (found.starts_with(".in.kelvano-")) return found;
    }
    _exit(124);
}

// Once, at the moment the seam chose; a scene that cannot be played ends the
// child with a status of its own.
void attack() {
    if (attacked) return;
    attacked = true;
    for (const Step& step : *attack_steps) {
        std::string from = scene / resolved(step.from);
        std::string to = scene / resolved(step.to);
        int done = step.exchange ? renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE)
                                 : rename(from.c_str(), to.c_str());
        if (done != 0) _exit(125);
    }
}

std::map<std::string, Snapshot> after_steps(std::map<std::string, Snapshot> names, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        if (step.exchange) {
            std::swap(names[step.from], names[step.to]);
        } else {
            names[step.to] = names[step.from];
            names.erase(step.from);
        }
    }
    return names;
}

int open_attacking_at_reopen(int folder, const char* path, int flags) {
    if (is_proc_path(path)) attack();
    return real_calls.open_at(folder, path, flags);
}
int lock_attacking(int fd) {
    attack();
    return real_calls.lock(fd);
}
int open_without_proc(int folder, const char* path, int flags) {
    if (is_proc_path(path)) {
        errno = ENOENT;
        return -1;
    }
    return real_calls.open_at(folder, path, flags);
}
int open_by_name_attacking(int folder, const char* path, int flags) {
    if (is_proc_path(path)) return open_without_proc(folder, path, flags);
    attack();
    return real_calls.open_at(folder, path, flags);
}
int exchange_attacking(int folder, const char* from, const char* to) {
    attack();
    return real_calls.exchange(folder, from, to);
}
int close_attacking_after_stand_in(int fd) {
    int closed = real_calls.close(fd);
    if (fd == stand_in_handle) {
        stand_in_handle = -1;
        attack();
    }
    return closed;
}

struct Moment {
    const char* name;
    void (*prepare)();
    bool opens_the_name;  // the run opens what the name holds then, and must close it untouched
};

const Moment at_the_exchange{"as the stand-in is put in place", [] { system_calls.exchange = exchange_attacking; },
                              false};
// Without the exchange, the check before the rename is all that keeps
// another file from the file's name.
const Moment at_the_stand_ins_close{"as the stand-in is closed, on a file system without exchange",
                                    [] {
                                        system_calls.make_file = make_file_noted;
                                        system_calls.close = close_attacking_after_stand_in;
                                        system_calls.exchange = exchange_failing<EINVAL>;
                                    },
                                    false};

const Moment moments[] = {
    {"as the input is opened again for writing", [] { system_calls.open_at = open_attacking_at_reopen; }, false},
    {"at the lock", [] { system_calls.lock = lock_attacking; }, false},
    {"as the name is opened, without /proc", [] { system_calls.open_at = open_by_name_attacking; }, true},
    {"at the lock, without /proc",
     [] {
         system_calls.open_at = open_without_proc;
         system_calls.lock = lock_attacking;
     },
     false},
    at_the_exchange,
    at_the_stand_ins_close,
};

// Whatever the attacker put under the name is left as it was, and the run
// gives up with EAGAIN, having written nothing anywhere.
TEST(InPlaceAttack, ANameTakenOverAtAnyStepIsLeftAsTheAttackerLeftIt) {
    const std::string input = "HELLO\r";
    for (const Moment& moment : moments) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(shape.name) + ", " + moment.name);
            ScratchDir streams;
            ScratchDir dir;
            std::map<std::string, Snapshot> before = lay_out_scene(dir, input);
            int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);

            scene = dir.path();
            attack_steps = &shape.steps;
            Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, moment.prepare);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.signal, 0);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err, busy);

            std::map<std::string, Snapshot> expected = after_steps(before, shape.steps);
            std::vector<std::string> expected_names;
            for (const auto& [name, taken] : expected) expected_names.push_back(name);
            EXPECT_EQ(folder_names(dir.path()), expected_names) << "a stray file, or a name lost";
            for (const auto& [name, taken] : expected) EXPECT_EQ(snapshot(dir / name), taken) << name;
            EXPECT_EQ(read_file(dir / "kept"), input);

            pollfd poll_reader{reader, POLLIN, 0};
            ASSERT_GE(poll(&poll_reader, 1, 0), 0);
            EXPECT_EQ(poll_reader.revents & POLLIN, 0) << "the FIFO was written";
            if (!moment.opens_the_name) {
                EXPECT_EQ(poll_reader.revents & POLLHUP, 0) << "the FIFO was opened for writing";
            }
            close(reader);
        }
    }
}

// Another file under the stand-in's name would take the file's place: the
// file stays as it was, whatever becomes of the stand-in, and the other file
// is left where it was put, as someone else's.
// Between the input's open and the first look at the outfile's name: the
// user who named one file twice means it converted onto itself, whatever
// the name leads to by then. And a file that becomes the input under
// another outfile's name after that look is not emptied.
fs::path swap_scene;
bool swap_done = false;
void* allocate_after_a_swap(std::size_t size) {
    if (!swap_done) {
        swap_done = true;
        fs::rename(swap_scene / "in", swap_scene / "moved");
        fs::rename(swap_scene / "other", swap_scene / "in");
    }
    return real_calls.allocate(size);
}
ssize_t read_then_move_the_input_to_out(int fd, void* bytes, std::size_t count) {
    ssize_t got = real_calls.read(fd, bytes, count);
    fs::rename(swap_scene / "in", swap_scene / "out");
    return got;
}

TEST(InPlaceAttack, ANameTakenOverBeforeItIsLookedAtIsLeftAlone) {
    for (const char* outfile : {"in", "./in", "sub/../in"}) {
        SCOPED_TRACE(outfile);
        ScratchDir streams;
        ScratchDir dir;
        fs::create_directory(dir / "sub");
        write_file(dir / "in", hello_lines);
        write_file(dir / "other", "the other user's file");
        ASSERT_EQ(chmod((dir / "other").c_str(), 0666), 0);
        Snapshot input = snapshot(dir / "in");
        Snapshot other = snapshot(dir / "other");
        swap_scene = dir.path();
        Outcome outcome = run_in_process(streams, {dir / "in", dir / outfile}, [] {
            swap_done = false;
            system_calls.allocate = allocate_after_a_swap;
        });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, busy);
        EXPECT_EQ(snapshot(dir / "in"), other) << "the file put under the name was written";
        EXPECT_EQ(snapshot(dir / "moved"), input);
        EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in", "moved", "sub"}));
    }

    ScratchDir streams;
    ScratchDir dir;
    write_file(dir / "in", hello_lines);
    write_file(dir / "out", "old output");
    Snapshot input = snapshot(dir / "in");
    swap_scene = dir.path();
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "out"},
                                     [] { system_calls.read = read_then_move_the_input_to_out; });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, busy);
    EXPECT_EQ(snapshot(dir / "out"), input) << "the input, come under the outfile's name, was written";
}

// A fresh ext4 of a few MiB, loop-mounted at `where` for one test: it gives
// a freed inode number to the next new file, as tmpfs does not.
class FreshExt4 {
public:
    FreshExt4(const fs::path& image, const fs::path& where) : where_(where) {
        fs::create_directory(where);
        std::string make = "truncate -s 4M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() +
                           "' >/dev/null 2>&1 && mount -o loop '" + image.string() + "' '" + where.string() +
                           "' 2>/dev/null";
        mounted_ = geteuid() == 0 && std::system(make.c_str()) == 0;
    }
    ~FreshExt4() {
        if (mounted_) std::system(("umount '" + where_.string() + "'").c_str());
    }
    FreshExt4(const FreshExt4&) = delete;
    FreshExt4& operator=(const FreshExt4&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
};

ssize_t read_then_replace_the_input(int fd, void* bytes, std::size_t count) {
    ssize_t got = real_calls.read(fd, bytes, count);
    write_file(swap_scene / "replacement", "the new file");
    fs::rename(swap_scene / "replacement", swap_scene / "in");
    return got;
}

// Not in place: the input, replaced under its name while it is read, is
// gone once closed, and the new outfile may get its inode number. It keeps
// the number taken until the outfile has been looked at.
TEST(InPlaceAttack, AnInputReplacedWhileItIsReadLeavesItsNumberToNoNewOutfile) {
    ScratchDir dir;
    FreshExt4 disk(dir / "disk.img", dir / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "cannot loop-mount a fresh ext4 here (needs root, mkfs.ext4 and a loop device)";
    ScratchDir streams;
    write_file(dir / "disk" / "in", "HELLO\r");
    swap_scene = dir / "disk";
    Outcome outcome = run_in_process(streams, {dir / "disk" / "in", dir / "disk" / "out"},
                                     [] { system_calls.read = read_then_replace_the_input; });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(read_file(dir / "disk" / "out"), "hello\r\n");
    EXPECT_EQ(read_file(dir / "disk" / "in"), "the new file");
}

TEST(InPlaceAttack, AStandInTakenOverIsNotPutInPlace) {
    const std::vector<Step> steps{{true, "other", "stand-in"}};
    for (const Moment* moment : {&at_the_exchange, &at_the_stand_ins_close}) {
        SCOPED_TRACE(moment->name);
        ScratchDir streams;
        ScratchDir dir;
        std::map<std::string, Snapshot> before = lay_out_scene(dir, "HELLO\r");
        scene = dir.path();
        attack_steps = &steps;
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, moment->prepare);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, busy);
        EXPECT_EQ(snapshot(dir / "in"), before["in"]);
        std::vector<std::string> names_after;
        std::string other_name;
        for (const std::string& name : folder_names(dir.path())) {
            if (before.count(name) == 0) other_name = name;
            if (name != "other") names_after.push_back(name);
        }
        ASSERT_EQ(other_name.substr(0, 12), ".in.kelvano-");
        EXPECT_EQ(snapshot(dir / other_name), before["other"]) << "the file put under the stand-in's name was changed";
        std::vector<std::string> names_before;
        for (const auto& [name, taken] : before) {
            if (name != "other") names_before.push_back(name);
        }
        names_before.push_back(other_name);
        std::sort(names_before.begin(), names_before.end());
        EXPECT_EQ(names_after, names_before);
    }
}

int exchange_calls;
// The attack comes with the exchange, and the names cannot be swapped back.
int exchange_attacking_once_only(int folder, const char* from, const char* to) {
    if (++exchange_calls > 1) {
        errno = EIO;
        return -1;
    }
    return exchange_attacking(folder, from, to);
}

// The attacker's file then has the stand-in's name, and the conversion the
// file's: neither may be removed, since either may be the other file. The
// original is not back under its name: that is reported first, and then
// that the names were changed, with the one the run leaves beside the file.
TEST(InPlaceAttack, WhereTheNamesCannotBeSwappedBackNeitherIsRemoved) {
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ScratchDir streams;
        ScratchDir dir;
        std::map<std::string, Snapshot> before = lay_out_scene(dir, "HELLO\r");

        scene = dir.path();
        attack_steps = &shape.steps;
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
            exchange_calls = 0;
            system_calls.exchange = exchange_attacking_once_only;
        });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");

        std::map<std::string, Snapshot> expected = after_steps(before, shape.steps);
        std::vector<std::string> names = folder_names(dir.path());
        auto stand_in = std::find_if(names.begin(), names.end(),
                                     [](const std::string& name) { return name.starts_with(".in.kelvano-"); });
        ASSERT_NE(stand_in, names.end()) << "the attacker's file was removed";
        EXPECT_EQ(outcome.err, loss + "Error: another program changed the names: the file and " + *stand_in +
                                   " beside it are left as they are\n");
        EXPECT_EQ(snapshot(dir / *stand_in), expected["in"]);
        EXPECT_EQ(read_file(dir / "in"), "hello\r\n");
        names.erase(stand_in);
        expected.erase("in");
        std::vector<std::string> expected_names{"in"};
        for (const auto& [name, taken] : expected) {
            expected_names.push_back(name);
            EXPECT_EQ(snapshot(dir / name), taken) << name;
        }
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(names, expected_names);
        EXPECT_EQ(read_file(dir / "kept"), "HELLO\r");
    }
}

// The check after the exchange fails of itself, and the names cannot be
// swapped back: the file holds the conversion and the original is under the
// stand-in's name, as the report says after the loss.
int status_checks_after_the_exchange;
int status_at_failing_once_after_the_exchange(int folder, const char* name, struct stat* status) {
    if (exchange_calls == 1 && ++status_checks_after_the_exchange == 1) {
        errno = EIO;
        return -1;
    }
    return real_calls.status_at(folder, name, status);
}
int exchange_once_only(int folder, const char* from, const char* to) {
    if (++exchange_calls > 1) {
        errno = EIO;
        return -1;
    }
    return real_calls.exchange(folder, from, to);
}

TEST(InPlaceAttack, WhereTheNamesCannotBeSwappedBackTheReportSaysWhereEachFileIs) {
    ScratchDir streams;
    ScratchDir dir;
    write_file(dir / "in", hello_lines);
    Snapshot before = snapshot(dir / "in");
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
        exchange_calls = 0;
        status_checks_after_the_exchange = 0;
        system_calls.exchange = exchange_once_only;
        system_calls.status_at = status_at_failing_once_after_the_exchange;
    });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    std::vector<std::string> names = folder_names(dir.path());
    ASSERT_EQ(names.size(), 2u);
    ASSERT_TRUE(names[0].starts_with(".in.kelvano-")) << names[0];
    EXPECT_EQ(outcome.err,
              loss + "Error: the file holds the conversion, and the original is beside it as " + names[0] + "\n");
    EXPECT_EQ(snapshot(dir / names[0]), before) << "the original is not under the name the report gives";
    EXPECT_TRUE(read_file(dir / "in") == hello_converted);
}

// A file system without the exchange takes a rename, right after the names
// were checked; any other failure of the exchange ends the run.
TEST(InPlaceAttack, WithoutExchangeTheStandInIsRenamedIntoPlace) {
    struct Exchange {
        const char* name;
        void (*prepare)();
        bool converts;
        std::string err;
    };
    const Exchange exchanges[] = {
        {"EINVAL", [] { system_calls.exchange = exchange_failing<EINVAL>; }, true, ""},
        {"ENOSYS", [] { system_calls.exchange = exchange_failing<ENOSYS>; }, true, ""},
        {"EIO", [] { system_calls.exchange = exchange_failing<EIO>; }, false, io_error},
    };
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(exchange.name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", hello_lines);
        Snapshot before = snapshot(dir / "in");
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, exchange.prepare);
        EXPECT_EQ(outcome.status, exchange.converts ? 0 : 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, exchange.err);
        if (exchange.converts) {
            EXPECT_TRUE(read_file(dir / "in") == hello_converted);
            EXPECT_NE(file_status(dir / "in").inode, before.inode) << "written directly";
            EXPECT_EQ(file_status(dir / "in").bits, before.mode & 07777);
        } else {
            EXPECT_EQ(snapshot(dir / "in"), before);
        }
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
    }
}

// The folder would take a stand-in, but a file that the user may not open
// for writing is not replaced either.
TEST(InPlaceAttack, AFileTheUserMayNotWriteIsRefusedThoughTheFolderTakesNewFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to set up files of other users";
    struct Refusal {
        const char* name;
        uid_t owner;
        mode_t bits;
        std::optional<uid_t> user;  // who runs it; root when unset
        bool refused;
    };
    const Refusal refusals[] = {
        {"another user's 0644 file", 2001, 0644, 65534, true},
        {"the user's own 0444 file", 65534, 0444, 65534, true},
        {"root's own 0444 file, run by root", 0, 0444, std::nullopt, false},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        ScratchDir dir;
        fs::permissions(dir.path(), fs::perms::all);
        write_file(dir / "file", "AB");
        ASSERT_EQ(chown((dir / "file").c_str(), refusal.owner, refusal.owner), 0);
        ASSERT_EQ(chmod((dir / "file").c_str(), refusal.bits), 0);
        Snapshot before = snapshot(dir / "file");
        Launch launch;
        launch.user = refusal.user;
        Outcome outcome = run_kelvano({dir / "file", dir / "file"}, launch);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
        if (refusal.refused) {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.err, denied);
            EXPECT_EQ(snapshot(dir / "file"), before);
        } else {
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.err, "");
            EXPECT_EQ(read_file(dir / "file"), "ab");
            EXPECT_EQ(file_status(dir / "file").bits, refusal.bits);
            EXPECT_EQ(file_status(dir / "file").owner, 0u);
        }
    }
}

// --- Turns: runs on one file, and anything else that locks it

// Takes the file's lock in another process, lets it go after `hold`, and
// returns once it is taken.
pid_t hold_lock_in_other_process(const fs::path& file, milliseconds hold) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        int fd = open(file.c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        char taken = 1;
        if (write(ready[1], &taken, 1) != 1) _exit(1);
        std::this_thread::sleep_for(hold);
        _exit(0);
    }
    close(ready[1]);
    char taken = 0;
    if (read(ready[0], &taken, 1) != 1) pid = -1;
    close(ready[0]);
    return pid;
}

double seconds_since(steady_clock::time_point start) {
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

int lock_tried(int fd) {
    note("lock");
    return real_calls.lock(fd);
}
void pause_noted(unsigned pause) { note("pause " + std::to_string(pause)); }

// The bound of five seconds is a hundred tries 50 ms apart, counted through
// the seam rather than slept through.
TEST(InPlaceTurns, AFileLockedByAnotherProcessIsLeftAloneAfterAHundredTriesFiftyMillisecondsApart) {
    ScratchDir dir;
    ScratchDir streams;
    write_file(dir / "file", hello_lines);
    Snapshot before = snapshot(dir / "file");
    int holder = open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    call_log = streams / "calls";
    auto start = steady_clock::now();
    Outcome outcome = run_in_process(streams, {dir / "file", dir / "file"}, [] {
        system_calls.lock = lock_tried;
        system_calls.pause = pause_noted;
    });
    double waited = seconds_since(start);
    close(holder);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, busy);
    std::string expected;
    for (int tries = 1; tries <= 100; ++tries) expected += tries == 1 ? "lock\n" : "pause 50\nlock\n";
    EXPECT_EQ(read_file(call_log), expected);
    EXPECT_LT(waited, 2.0) << "the turn was slept through";
    EXPECT_EQ(snapshot(dir / "file"), before);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
}

TEST(InPlaceTurns, ALockLetGoWhileTheRunWaitsLetsItConvert) {
    ScratchDir dir;
    write_file(dir / "file", hello_lines);
    pid_t holder = hold_lock_in_other_process(dir / "file", milliseconds(300));
    ASSERT_GT(holder, 0);
    auto start = steady_clock::now();
    Outcome outcome = run_kelvano({dir / "file", dir / "file"});
    double waited = seconds_since(start);
    int holder_status = 0;
    waitpid(holder, &holder_status, 0);
    ASSERT_TRUE(WIFEXITED(holder_status) && WEXITSTATUS(holder_status) == 0) << "the lock was not held";
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_GE(waited, 0.2) << "the run did not wait for the lock";
    EXPECT_TRUE(read_file(dir / "file") == hello_converted);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
}

int lock_calls;
template <int error>
int lock_failing(int) {
    errno = error;
    return -1;
}
int lock_interrupted_once(int fd) {
    if (++lock_calls == 1) {
        errno = EINTR;
        return -1;
    }
    return real_calls.lock(fd);
}
int lock_busy_three_times(int fd) {
    if (++lock_calls <= 3) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return real_calls.lock(fd);
}

// A file system that keeps no locks lets the run go on without one; an
// interrupted try is tried again; a lock that comes free is taken; any other
// failure ends the run before anything is written.
TEST(InPlaceTurns, EachAnswerOfTheLockGetsItsOwnWay) {
    struct Answer {
        const char* name;
        void (*prepare)();
        bool converts;
        std::string err;
    };
    const Answer answers[] = {
        {"no locks on the file system (ENOLCK)", [] { system_calls.lock = lock_failing<ENOLCK>; }, true, ""},
        {"EINVAL", [] { system_calls.lock = lock_failing<EINVAL>; }, true, ""},
        {"ENOTSUP", [] { system_calls.lock = lock_failing<ENOTSUP>; }, true, ""},
        {"EBADF", [] { system_calls.lock = lock_failing<EBADF>; }, true, ""},
        {"interrupted once", [] { system_calls.lock = lock_interrupted_once; }, true, ""},
        {"busy three times, then free", [] { system_calls.lock = lock_busy_three_times; }, true, ""},
        {"EIO", [] { system_calls.lock = lock_failing<EIO>; }, false, io_error},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", hello_lines);
        Snapshot before = snapshot(dir / "in");
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, answer.prepare);
        EXPECT_EQ(outcome.status, answer.converts ? 0 : 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, answer.err);
        if (answer.converts) {
            EXPECT_TRUE(read_file(dir / "in") == hello_converted);
            EXPECT_NE(snapshot(dir / "in").inode, before.inode) << "not put in place through a stand-in";
        } else {
            EXPECT_EQ(snapshot(dir / "in"), before);
        }
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
    }
}

// While a run waits, the run before it may put a new file under the name:
// the new file is the one to convert. The files the seam renames over the
// name, at the first try of each round, are "new1", "new2", ... in turn,
// up to `replacements_wanted` of them.
int replacements;
int replacements_wanted;

int lock_busy_while_replaced(int fd) {
    if (replacements < replacements_wanted && ++lock_calls % 2 == 1) {
        std::string replacement = scene / ("new" + std::to_string(++replacements));
        if (rename(replacement.c_str(), (scene / "in").c_str()) != 0) _exit(125);
        errno = EWOULDBLOCK;
        return -1;
    }
    return real_calls.lock(fd);
}

TEST(InPlaceTurns, ARunThatWaitedWhileTheFileWasReplacedConvertsTheNewFile) {
    ScratchDir streams;
    ScratchDir dir;
    write_file(dir / "in", "AB");
    fs::create_hard_link(dir / "in", dir / "kept");
    // Longer than the first, so that the second round needs a larger buffer.
    write_file(dir / "new1", hello_lines);
    scene = dir.path();
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
        replacements_wanted = 1;
        system_calls.lock = lock_busy_while_replaced;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_TRUE(read_file(dir / "in") == hello_converted) << "the file holds " << read_file(dir / "in").size()
                                                          << " bytes";
    EXPECT_EQ(read_file(dir / "kept"), "AB") << "the file taken away was written";
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in", "kept"}));
}

TEST(InPlaceTurns, ARunReplacedInEveryRoundGivesUpAfterThree) {
    ScratchDir streams;
    ScratchDir dir;
    write_file(dir / "in", "AB");
    fs::create_hard_link(dir / "in", dir / "kept");
    for (int round = 1; round <= 4; ++round) {
        std::string number = std::to_string(round);
        write_file(dir / ("new" + number), "ROUND " + number + "\r");
        fs::create_hard_link(dir / ("new" + number), dir / ("copy" + number));
    }
    Snapshot third = snapshot(dir / "new3");
    scene = dir.path();
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
        replacements_wanted = 4;
        system_calls.lock = lock_busy_while_replaced;
    });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, busy);
    EXPECT_EQ(snapshot(dir / "in"), third);
    EXPECT_EQ(read_file(dir / "kept"), "AB");
    for (int round = 1; round <= 4; ++round) {
        std::string number = std::to_string(round);
        EXPECT_EQ(read_file(dir / ("copy" + number)), "ROUND " + number + "\r");
    }
    EXPECT_EQ(folder_names(dir.path()),
              (std::vector<std::string>{"copy1", "copy2", "copy3", "copy4", "in", "kept", "new4"}))
        << "a fourth round was started, or a stray file left";
}

// --- Fallbacks: no /proc, no descriptor to spare, a file or folder that
// refuses changes

int proc_error;  // what opening through /proc fails with, set before the fork

std::string describe_flags(int flags) {
    std::string text = (flags & O_ACCMODE) == O_WRONLY ? "write only"
                       : (flags & O_ACCMODE) == O_RDWR  ? "read and write"
                                                        : "read only";
    const std::pair<int, const char*> named[] = {{O_NONBLOCK, "nonblocking"}, {O_NOCTTY, "no controlling terminal"},
                                                 {O_NOFOLLOW, "no link followed"}, {O_TRUNC, "truncating"},
                                                 {O_CREAT, "creating"}, {O_APPEND, "appending"}};
    for (const auto& [flag, name] : named) {
        if (flags & flag) text += std::string(", ") + name;
    }
    return text;
}

int open_noted_without_proc(int folder, const char* path, int flags) {
    if (is_proc_path(path)) {
        errno = proc_error;
        return -1;
    }
    note(std::string(path) + (folder == AT_FDCWD ? " from the working folder: " : " in its folder: ") +
         describe_flags(flags));
    return real_calls.open_at(folder, path, flags);
}

// The name is then found, its links followed, and opened in its folder
// without following one, as it is: neither created nor truncated.
TEST(InPlaceFallback, WithoutProcTheLocatedNameIsOpened) {
    const std::string opened =
        "text in its folder: write only, nonblocking, no controlling terminal, no link followed\n";
    struct Arrangement {
        const char* name;
        int proc_error;
        const char* outfile;  // beside files/text, which is the infile
        std::string log;
        bool converts;
    };
    const Arrangement arrangements[] = {
        {"no /proc (ENOENT)", ENOENT, "files/text", opened, true},
        {"no /proc (ENOTDIR)", ENOTDIR, "files/text", opened, true},
        {"a link from another folder", ENOENT, "links/text", opened, true},
        {"a link to a link", ENOENT, "links/first", opened, true},
        {"/proc refusing the open for permission", EACCES, "files/text", "", false},
    };
    for (const Arrangement& arrangement : arrangements) {
        SCOPED_TRACE(arrangement.name);
        ScratchDir streams;
        ScratchDir dir;
        fs::create_directory(dir / "files");
        fs::create_directory(dir / "links");
        write_file(dir / "files" / "text", hello_lines);
        fs::create_symlink("../files/text", dir / "links" / "text");
        fs::create_symlink("second", dir / "links" / "first");
        fs::create_symlink("../files/text", dir / "links" / "second");
        Snapshot before = snapshot(dir / "files" / "text");
        call_log = streams / "calls";
        proc_error = arrangement.proc_error;
        Outcome outcome = run_in_process(streams, {dir / "files" / "text", dir / arrangement.outfile},
                                         [] { system_calls.open_at = open_noted_without_proc; });
        EXPECT_EQ(outcome.status, arrangement.converts ? 0 : 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, arrangement.converts ? "" : denied);
        EXPECT_EQ(read_file(call_log), arrangement.log);
        if (arrangement.converts) {
            EXPECT_TRUE(read_file(dir / "files" / "text") == hello_converted);
        } else {
            EXPECT_EQ(snapshot(dir / "files" / "text"), before);
        }
        EXPECT_EQ(folder_names(dir / "files"), std::vector<std::string>{"text"});
        EXPECT_EQ(folder_names(dir / "links"), (std::vector<std::string>{"first", "second", "text"}));
        EXPECT_EQ(fs::read_symlink(dir / "links" / "text"), "../files/text");
        EXPECT_EQ(fs::read_symlink(dir / "links" / "first"), "second");
    }
}

// Standard input, output and error and the input take all four: no
// descriptor is left for the write handle, nor, in a run into another
// outfile, for holding the input's file until the outfile is compared with
// it. The run fails before anything is written, also when another run holds
// the file, or a file-size limit would stop a write.
TEST(InPlaceFallback, WithFourDescriptorsTheRunFailsAndTheFileIsUntouched) {
#ifdef KELVANO_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    struct Limit {
        const char* name;
        bool in_place;
        std::optional<rlim_t> file_size_limit;
        bool held_by_another_run;
    };
    const Limit limits[] = {
        {"in place", true, std::nullopt, false},
        {"in place, a file-size limit below the original's size", true, limit_below_the_original, false},
        {"in place, another run holding the file", true, std::nullopt, true},
    };
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.name);
        ScratchDir dir;
        write_file(dir / "file", hello_lines);
        Snapshot before = snapshot(dir / "file");
        int holder = -1;
        if (limit.held_by_another_run) {
            holder = ::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(flock(holder, LOCK_EX), 0);
        }
        Launch launch;
        launch.open_files_limit = 4;
        launch.file_size_limit = limit.file_size_limit;
        fs::path outfile = limit.in_place ? dir / "file" : dir / "out";
        auto started = std::chrono::steady_clock::now();
        Outcome outcome = run_kelvano({dir / "file", outfile}, launch);
        auto took = std::chrono::steady_clock::now() - started;
        if (holder >= 0) close(holder);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "Error: Too many open files\n");
        EXPECT_EQ(snapshot(dir / "file"), before);
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"}) << "an outfile was made";
        EXPECT_LT(took, std::chrono::seconds(4)) << "the run waited for its turn";
    }
}

// Into another outfile the run needs no descriptor beyond the input's and
// then the outfile's: it converts as it always did.
TEST(InPlaceFallback, WithFourDescriptorsARunIntoAnotherOutfileConverts) {
#ifdef KELVANO_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    ScratchDir dir;
    write_file(dir / "file", hello_lines);
    Snapshot before = snapshot(dir / "file");
    Launch launch;
    launch.open_files_limit = 4;
    Outcome outcome = run_kelvano({dir / "file", dir / "out"}, launch);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(snapshot(dir / "file"), before);
    EXPECT_TRUE(read_file(dir / "out") == hello_converted);
}

TEST(InPlaceFallback, AnImmutableOrAppendOnlyFileIsRefused) {
    const std::pair<const char*, long> flags[] = {{"immutable", FS_IMMUTABLE_FL}, {"append-only", FS_APPEND_FL}};
    for (const auto& [name, flag] : flags) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        write_file(dir / "file", "AB");
        Snapshot before = snapshot(dir / "file");
        FileFlag refusing(dir / "file", flag);
        if (!refusing.set()) GTEST_SKIP() << "cannot make a file " << name << " here (needs root, and ext4 or alike)";
        Outcome outcome = run_kelvano({dir / "file", dir / "file"});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, not_permitted);
        EXPECT_EQ(snapshot(dir / "file"), before);
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file"});
    }
}

// A stand-in could be made there, but never removed again.
TEST(InPlaceFallback, AnAppendOnlyFolderGetsTheFileWrittenDirectly) {
    ScratchDir dir;
    fs::create_directory(dir / "log");
    write_file(dir / "log" / "file", hello_lines);
    ino_t inode = file_status(dir / "log" / "file").inode;
    FileFlag append_only(dir / "log", FS_APPEND_FL);
    if (!append_only.set()) GTEST_SKIP() << "cannot make a folder append-only here (needs root, and ext4 or alike)";
    Outcome outcome = run_kelvano({dir / "log" / "file", dir / "log" / "file"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_TRUE(read_file(dir / "log" / "file") == hello_converted);
    EXPECT_EQ(file_status(dir / "log" / "file").inode, inode);
    EXPECT_EQ(folder_names(dir / "log"), std::vector<std::string>{"file"});
}

// --- The direct write: nothing of the original lost, whatever stops it

// The stand-in is made, finds no room for its first write and is given up;
// the conversion then outgrows the original's blocks.
TEST(InPlaceDirect, OnAFullTmpfsALongerConversionLeavesTheOriginalWhole) {
    ScratchDir dir;
    Tmpfs disk(dir / "disk", "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    write_file(dir / "disk" / "f", hello_lines);
    fill_file_system(dir / "disk");
    ino_t inode = file_status(dir / "disk" / "f").inode;
    Outcome outcome = run_kelvano({dir / "disk" / "f", dir / "disk" / "f"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, write_error);
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(read_file(dir / "disk" / "f") == hello_lines) << "the file holds "
                                                              << read_file(dir / "disk" / "f").size() << " bytes";
    EXPECT_EQ(file_status(dir / "disk" / "f").inode, inode);
    EXPECT_EQ(folder_names(dir / "disk"), (std::vector<std::string>{"f", "filler"}));
}

enum class Failing { nothing, first_sync, cut, second_sync, close };
Failing failing;
int sync_calls;
bool cut_done;

int sync_noted(int fd) {
    ++sync_calls;
    if ((failing == Failing::first_sync && sync_calls == 1) || (failing == Failing::second_sync && sync_calls == 2)) {
        note("sync fails");
        errno = EIO;
        return -1;
    }
    note("sync");
    return real_calls.sync(fd);
}
int cut_noted(int fd, std::int64_t length) {
    if (failing == Failing::cut) {
        note("cut " + std::to_string(length) + " fails");
        errno = EIO;
        return -1;
    }
    note("cut " + std::to_string(length));
    cut_done = true;
    return real_calls.cut(fd, length);
}
// Closed all the same, as an interrupted close is.
int close_noted_after_the_cut(int fd) {
    int closed = real_calls.close(fd);
    if (!cut_done) return closed;
    if (failing == Failing::close) {
        note("close interrupted");
        errno = EINTR;
        return -1;
    }
    note("close");
    return closed;
}
ssize_t write_at_noted(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    note("write " + std::to_string(count) + " at " + std::to_string(offset));
    return real_calls.write_at(fd, bytes, count, offset);
}
ssize_t restore_write_noted(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    note("put back " + std::to_string(count) + " at " + std::to_string(offset));
    return real_calls.restore_write_at(fd, bytes, count, offset);
}
int restore_cut_noted(int fd, std::int64_t length) {
    note("put back the length " + std::to_string(length));
    return real_calls.restore_cut(fd, length);
}
int restore_sync_noted(int fd) {
    note("put back: sync");
    return real_calls.restore_sync(fd);
}

// The conversion (40000 bytes) is shorter than the original (40100): cut
// before it is durable, a crash would leave neither. Up to the cut, what
// goes back is what was written, and the file keeps its length, as nothing
// made it longer; once cut, the file holds the conversion, durable already,
// and nothing goes back, since the original might no longer fit: a failure
// then says that the file holds the conversion, so that it is not converted
// again.
TEST(InPlaceDirect, TheFileIsCutOnlyOnceTheConversionIsDurable) {
    const std::string original = std::string(40000, 'A') + std::string(100, '\x01');
    const std::string conversion(40000, 'a');
    const std::string writes = "write 16384 at 0\nwrite 16384 at 16384\nwrite 7232 at 32768\n";
    const std::string put_back_written = "put back 40000 at 0\nput back: sync\n";
    struct Order {
        const char* name;
        Failing failing;
        std::string log;
        int status;
        std::string err;
        std::string file_after;
    };
    const Order orders[] = {
        {"nothing fails", Failing::nothing, writes + "sync\ncut 40000\nsync\nclose\n", 0, "", conversion},
        {"the first sync fails", Failing::first_sync, writes + "sync fails\n" + put_back_written, 1, io_error,
         original},
        {"the cut fails", Failing::cut, writes + "sync\ncut 40000 fails\n" + put_back_written, 1, io_error,
         original},
        {"the last sync fails", Failing::second_sync, writes + "sync\ncut 40000\nsync fails\nclose\n", 1,
         converted_unsure + "Input/output error\n", conversion},
        {"the close after the cut interrupted", Failing::close, writes + "sync\ncut 40000\nsync\nclose interrupted\n",
         1, converted_unsure + "Interrupted system call\n", conversion},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", original);
        ino_t inode = file_status(dir / "in").inode;
        call_log = streams / "calls";
        failing = order.failing;
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
            without_stand_in();
            system_calls.write_at = write_at_noted;
            system_calls.sync = sync_noted;
            system_calls.cut = cut_noted;
            system_calls.close = close_noted_after_the_cut;
            cut_done = false;
            system_calls.restore_write_at = restore_write_noted;
            system_calls.restore_cut = restore_cut_noted;
            system_calls.restore_sync = restore_sync_noted;
        });
        EXPECT_EQ(outcome.status, order.status);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, order.err);
        EXPECT_EQ(read_file(call_log), order.log);
        EXPECT_TRUE(read_file(dir / "in") == order.file_after) << "the file holds " << read_file(dir / "in").size()
                                                               << " bytes";
        EXPECT_EQ(file_status(dir / "in").inode, inode);
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
    }
}

// Plain text drops control codes: two of them convert into nothing.
TEST(InPlaceDirect, AnEmptyConversionLeavesAnEmptyFile) {
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "written directly" : "through a stand-in");
        std::optional<FolderWithRoom> open;
        std::optional<FolderWithoutRoom> locked;
        fs::path file;
        Launch launch;
        if (direct) {
            locked.emplace("\x01\x02");
            file = locked->file();
            launch = locked->launch;
        } else {
            open.emplace("\x01\x02");
            file = open->file();
            launch = open->launch;
        }
        ino_t inode = file_status(file).inode;
        Outcome outcome = run_kelvano({file, file}, launch);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(read_file(file), "");
        EXPECT_EQ(fs::file_size(file), 0u);
        EXPECT_EQ(file_status(file).inode == inode, direct);
        EXPECT_EQ(folder_names(file.parent_path()), std::vector<std::string>{"file"});
    }
}

// Where writing over the file needs as much new room as a stand-in, a want
// of room at any step of the stand-in ends the run with the original
// untouched; elsewhere the file is then written directly.
long file_system_type;
int out_of_space_error;

long file_system_type_given(int) { return file_system_type; }
int make_file_out_of_space(int, const char*) {
    errno = out_of_space_error;
    return -1;
}
ssize_t write_out_of_space(int, const std::uint8_t*, std::size_t) {
    errno = out_of_space_error;
    return -1;
}
int stand_in_sync_out_of_space(int fd) {
    if (fd == stand_in_handle) {
        errno = out_of_space_error;
        return -1;
    }
    return real_calls.sync(fd);
}
int stand_in_close_out_of_space(int fd) {
    int closed = real_calls.close(fd);
    if (fd != stand_in_handle) return closed;
    stand_in_handle = -1;
    errno = out_of_space_error;
    return -1;
}
int exchange_out_of_space(int, const char*, const char*) {
    errno = out_of_space_error;
    return -1;
}

TEST(InPlaceDirect, AWantOfRoomForTheStandInEndsTheRunOnlyOnACopyOnWriteFileSystem) {
    struct Want {
        const char* name;
        int error;
        void (*prepare)();
    };
    const Want wants[] = {
        {"no room to make it", ENOSPC, [] { system_calls.make_file = make_file_out_of_space; }},
        {"no quota to make it", EDQUOT, [] { system_calls.make_file = make_file_out_of_space; }},
        {"no room for its first write", ENOSPC, [] { system_calls.write = write_out_of_space; }},
        {"no quota for its first write", EDQUOT, [] { system_calls.write = write_out_of_space; }},
        {"no room at its sync", ENOSPC, [] { system_calls.sync = stand_in_sync_out_of_space; }},
        {"no room at its close", ENOSPC, [] { system_calls.close = stand_in_close_out_of_space; }},
        {"no room to put it in place", ENOSPC, [] { system_calls.exchange = exchange_out_of_space; }},
        {"no quota to put it in place", EDQUOT, [] { system_calls.exchange = exchange_out_of_space; }},
        {"no room to rename it, without exchange", ENOSPC,
         [] {
             system_calls.exchange = exchange_failing<EINVAL>;
             system_calls.rename = exchange_out_of_space;
         }},
    };
    const std::pair<const char*, long> file_systems[] = {
        {"btrfs", 0x9123683E}, {"ZFS", 0x2FC12FC1}, {"bcachefs", 0xCA451A4E}, {"an overlay", 0x794C7630},
        {"ext4", 0xEF53}};
    for (const Want& want : wants) {
        for (const auto& [name, type] : file_systems) {
            SCOPED_TRACE(std::string(want.name) + ", on " + name);
            bool copy_on_write = type != 0xEF53;
            ScratchDir streams;
            ScratchDir dir;
            write_file(dir / "in", hello_lines);
            Snapshot before = snapshot(dir / "in");
            file_system_type = type;
            out_of_space_error = want.error;
            prepare_seam = want.prepare;
            Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
                system_calls.file_system_type = file_system_type_given;
                system_calls.make_file = make_file_noted;
                prepare_seam();
            });
            EXPECT_EQ(outcome.out, "");
            if (copy_on_write) {
                EXPECT_EQ(outcome.status, 1);
                EXPECT_EQ(outcome.err, std::string("Error: ") + std::strerror(want.error) + "\n");
                EXPECT_EQ(snapshot(dir / "in"), before);
            } else {
                EXPECT_EQ(outcome.status, 0);
                EXPECT_EQ(outcome.err, "");
                EXPECT_TRUE(read_file(dir / "in") == hello_converted);
                EXPECT_EQ(file_status(dir / "in").inode, before.inode) << "not written directly";
            }
            EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
        }
    }
}

// Where no stand-in can be put in place for any other reason, writing over
// the file would need new room too, and so would putting it back: the run
// ends with the reason, the original untouched.
bool append_only_given(int) { return true; }
int user_attribute_refused(int fd, const char* name, const void* value, std::size_t size) {
    if (std::strncmp(name, "user.", 5) == 0) {
        errno = EPERM;
        return -1;
    }
    return real_calls.set_attribute(fd, name, value, size);
}

TEST(InPlaceDirect, ACopyOnWriteFileSystemIsNeverWrittenOver) {
    struct Refusal {
        const char* name;
        std::string err;
        void (*prepare)();
    };
    const Refusal refusals[] = {
        {"a folder that takes no new file", "Error: Permission denied\n", without_stand_in},
        {"an append-only folder", "Error: Operation not permitted\n",
         [] { system_calls.append_only = append_only_given; }},
        {"an attribute the stand-in may not get", "Error: Operation not permitted\n",
         [] { system_calls.set_attribute = user_attribute_refused; }},
        {"an exchange that the folder refuses", "Error: Operation not permitted\n",
         [] { system_calls.exchange = exchange_failing<EPERM>; }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", hello_lines);
        if (setxattr((dir / "in").c_str(), "user.origin", "disk 1", 6, 0) != 0) {
            GTEST_SKIP() << "no user attributes on the file system of " << dir.path();
        }
        Snapshot before = snapshot(dir / "in");
        file_system_type = 0x9123683E;  // btrfs
        prepare_seam = refusal.prepare;
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
            system_calls.file_system_type = file_system_type_given;
            prepare_seam();
        });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, refusal.err);
        EXPECT_EQ(snapshot(dir / "in"), before);
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
    }
}

// --- Rights that a write or a new file would drop

TEST(InPlaceRights, SetIdBitsAreKeptThroughTheStandInAndWrittenDirectly) {
    for (bool direct : {false, true}) {
        for (mode_t bits : {mode_t{04755}, mode_t{02755}, mode_t{06755}}) {
            SCOPED_TRACE(std::string(direct ? "written directly, " : "through a stand-in, ") + std::to_string(bits));
            std::optional<FolderWithRoom> open;
            std::optional<FolderWithoutRoom> locked;
            fs::path file;
            Launch launch;
            if (direct) {
                locked.emplace("AB");
                file = locked->file();
                launch = locked->launch;
            } else {
                open.emplace("AB");
                file = open->file();
                launch = open->launch;
            }
            ASSERT_EQ(chmod(file.c_str(), bits), 0);
            FileStatus before = file_status(file);
            ASSERT_EQ(before.bits, bits);
            Outcome outcome = run_kelvano({file, file}, launch);
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.out + outcome.err, "");
            EXPECT_EQ(read_file(file), "ab");
            FileStatus after = file_status(file);
            EXPECT_EQ(after.bits, bits);
            EXPECT_EQ(after.owner, before.owner);
            EXPECT_EQ(after.group, before.group);
            EXPECT_EQ(after.inode == before.inode, direct);
            EXPECT_EQ(folder_names(file.parent_path()), std::vector<std::string>{"file"});
        }
    }
}

// A version 2 capability: effective, CAP_NET_BIND_SERVICE permitted.
const std::string capability = hex("01 00 00 02 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

TEST(InPlaceRights, ACapabilityIsKeptThroughTheStandInAndWrittenDirectly) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file a capability";
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "written directly, in an append-only folder" : "through a stand-in");
        ScratchDir dir;
        fs::create_directory(dir / "bin");
        write_file(dir / "bin" / "file", hello_lines);
        ASSERT_EQ(chmod((dir / "bin" / "file").c_str(), 0755), 0);
        std::string file = dir / "bin" / "file";
        if (setxattr(file.c_str(), "security.capability", capability.data(), capability.size(), 0) != 0) {
            GTEST_SKIP() << "no capabilities on the file system of " << dir.path() << ": " << std::strerror(errno);
        }
        std::optional<std::string> given = attribute(dir / "bin" / "file", "security.capability");
        ASSERT_TRUE(given.has_value());
        ino_t inode = file_status(dir / "bin" / "file").inode;
        std::optional<FileFlag> append_only;
        if (direct) {
            append_only.emplace(dir / "bin", FS_APPEND_FL);
            if (!append_only->set()) GTEST_SKIP() << "cannot make a folder append-only here";
        }
        Outcome outcome = run_kelvano({dir / "bin" / "file", dir / "bin" / "file"});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_TRUE(read_file(dir / "bin" / "file") == hello_converted);
        EXPECT_EQ(attribute(dir / "bin" / "file", "security.capability"), given);
        EXPECT_EQ(file_status(dir / "bin" / "file").bits, 0755u);
        EXPECT_EQ(file_status(dir / "bin" / "file").inode == inode, direct);
        EXPECT_EQ(folder_names(dir / "bin"), std::vector<std::string>{"file"});
    }
}

// In a set-group-ID folder the stand-in gets the file's group without a
// change of owner, but a user outside that group cannot give it the bit:
// the change of mode drops it without a word, and the stand-in is given up.
TEST(InPlaceRights, ASetGroupIdBitTheStandInCannotGetSendsTheRunToTheFileItself) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to set up a folder of a group the user is not in";
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir / "shared");
    ASSERT_EQ(chown((dir / "shared").c_str(), 0, 3001), 0);
    ASSERT_EQ(chmod((dir / "shared").c_str(), 02777), 0);
    write_file(dir / "shared" / "file", "AB");
    ASSERT_EQ(chown((dir / "shared" / "file").c_str(), 65534, 3001), 0);
    ASSERT_EQ(chmod((dir / "shared" / "file").c_str(), 02755), 0);
    FileStatus before = file_status(dir / "shared" / "file");
    Launch launch;
    launch.user = 65534;
    Outcome outcome = run_kelvano({dir / "shared" / "file", dir / "shared" / "file"}, launch);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(read_file(dir / "shared" / "file"), "ab");
    FileStatus after = file_status(dir / "shared" / "file");
    EXPECT_EQ(after.inode, before.inode) << "replaced by a stand-in without the set-group-ID bit";
    EXPECT_EQ(after.owner, 65534u);
    EXPECT_EQ(after.group, 3001u);
    EXPECT_EQ(folder_names(dir / "shared"), std::vector<std::string>{"file"});
}

// --- The stand-in's names: none while it is written, every one checked,
// and the folder durable once they change

bool is_folder(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}
std::string named(const char* name) {
    return std::string_view(name).starts_with(".in.kelvano-") ? "the stand-in's name" : name;
}
int sync_noting_folders(int fd) {
    if (is_folder(fd)) note("sync the folder");
    return real_calls.sync(fd);
}
int exchange_noted(int folder, const char* from, const char* to) {
    note("exchange " + named(from) + " and " + named(to));
    return real_calls.exchange(folder, from, to);
}
int exchange_noted_refused(int, const char* from, const char* to) {
    note("exchange " + named(from) + " and " + named(to) + " refused");
    errno = EINVAL;
    return -1;
}
int rename_noted(int folder, const char* from, const char* to) {
    note("rename " + named(from) + " to " + named(to));
    return real_calls.rename(folder, from, to);
}
int remove_noted(int folder, const char* name) {
    note("remove " + named(name));
    return real_calls.remove(folder, name);
}

// A power cut right after a run that ended well must not bring the
// original back, nor leave it beside the file: the folder goes to disk
// once the names are exchanged (or the stand-in renamed over the file) and
// once the original's old name is gone.
TEST(InPlaceNames, TheFolderIsSyncedOnceTheNamesChangeAndOnceTheOldNameIsGone) {
    struct Way {
        const char* name;
        void (*prepare)();
        std::string log;
        bool replaced;
    };
    const Way ways[] = {
        {"exchanged", [] {},
         "exchange the stand-in's name and in\nsync the folder\nremove the stand-in's name\nsync the folder\n", true},
        {"renamed, without the exchange", [] { system_calls.exchange = exchange_noted_refused; },
         "exchange the stand-in's name and in refused\nrename the stand-in's name to in\nsync the folder\n", true},
        {"written directly: no name changes", without_stand_in, "", false},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", hello_lines);
        ino_t inode = file_status(dir / "in").inode;
        call_log = streams / "calls";
        prepare_seam = way.prepare;
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
            system_calls.sync = sync_noting_folders;
            system_calls.exchange = exchange_noted;
            system_calls.rename = rename_noted;
            system_calls.remove = remove_noted;
            prepare_seam();
        });
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(read_file(call_log), way.log);
        EXPECT_TRUE(read_file(dir / "in") == hello_converted);
        EXPECT_EQ(file_status(dir / "in").inode != inode, way.replaced);
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
    }
}

template <int error>
int remove_failing(int, const char*) {
    errno = error;
    return -1;
}

// Once exchanged, the file holds the conversion, and the original its old
// name beside it until that is removed. A removal that fails (a sick disk,
// or a sandbox that refuses unlinkat) is reported, with the name, and says
// that the file holds the conversion, so that nobody converts it again.
TEST(InPlaceNames, AnOriginalThatCannotBeRemovedIsReportedWhereItIs) {
    struct Refusal {
        const char* name;
        void (*prepare)();
        std::string reason;
    };
    const Refusal refusals[] = {
        {"EIO", [] { system_calls.remove = remove_failing<EIO>; }, "Input/output error"},
        {"EPERM, from a sandbox", [] { system_calls.remove = remove_failing<EPERM>; }, "Operation not permitted"},
        {"ENOSYS, from a sandbox", [] { system_calls.remove = remove_failing<ENOSYS>; }, "Function not implemented"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", hello_lines);
        Snapshot before = snapshot(dir / "in");
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, refusal.prepare);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        std::vector<std::string> names = folder_names(dir.path());
        ASSERT_EQ(names.size(), 2u);
        ASSERT_TRUE(names[0].starts_with(".in.kelvano-")) << names[0];
        EXPECT_EQ(outcome.err, "Error: the file holds the conversion, but the original is still beside it as " +
                                   names[0] + ": " + refusal.reason + "\n");
        EXPECT_TRUE(read_file(dir / "in") == hello_converted);
        EXPECT_EQ(snapshot(dir / names[0]), before);
    }
}

// Where the new file cannot be looked at, it cannot be told from another
// file under its name later: it is given up, and nothing is left of it.
int status_at_failing_for_the_stand_in(int folder, const char* name, struct stat* status) {
    if (folder == stand_in_handle && *name == '\0') {
        errno = EIO;
        return -1;
    }
    return real_calls.status_at(folder, name, status);
}
int make_file_noted_named_only(int folder, const char* name) {
    if (name == nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return make_file_noted(folder, name);
}

TEST(InPlaceNames, AStandInThatCannotBeLookedAtIsGivenUp) {
    const std::pair<const char*, void (*)()> ways[] = {
        {"made without a name", [] { system_calls.make_file = make_file_noted; }},
        {"made under its name", [] { system_calls.make_file = make_file_noted_named_only; }},
    };
    for (const auto& [name, make_file] : ways) {
        SCOPED_TRACE(name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", hello_lines);
        ino_t inode = file_status(dir / "in").inode;
        prepare_seam = make_file;
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
            prepare_seam();
            system_calls.status_at = status_at_failing_for_the_stand_in;
        });
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_TRUE(read_file(dir / "in") == hello_converted);
        EXPECT_EQ(file_status(dir / "in").inode, inode) << "not written directly";
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
    }
}

// A sandbox that refuses statx() hides whether the folder is append-only,
// where a stand-in could never be removed: none is made.
void refuse_system_call(long number, int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        _exit(126);
    }
}

TEST(InPlaceNames, WhereStatxIsRefusedTheFileIsWrittenDirectly) {
    for (bool append_only_folder : {false, true}) {
        SCOPED_TRACE(append_only_folder ? "an append-only folder" : "a plain folder");
        ScratchDir streams;
        ScratchDir dir;
        fs::create_directory(dir / "log");
        write_file(dir / "log" / "file", hello_lines);
        ino_t inode = file_status(dir / "log" / "file").inode;
        std::optional<FileFlag> append_only;
        if (append_only_folder) {
            append_only.emplace(dir / "log", FS_APPEND_FL);
            if (!append_only->set()) GTEST_SKIP() << "cannot make a folder append-only here (needs root, and ext4 or alike)";
        }
        Outcome outcome = run_in_process(streams, {dir / "log" / "file", dir / "log" / "file"},
                                         [] { refuse_system_call(__NR_statx, EPERM); });
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_TRUE(read_file(dir / "log" / "file") == hello_converted);
        EXPECT_EQ(file_status(dir / "log" / "file").inode, inode) << "replaced through a stand-in";
        EXPECT_EQ(folder_names(dir / "log"), std::vector<std::string>{"file"});
    }
}

// SIGKILL cannot be caught: a stand-in with a name would be left behind.
// Made without one, it has none until it is whole, synced and about to be
// exchanged; where it must have one from the start, SIGKILL leaves it.
int stand_in_writes;
ssize_t write_then_sigkill(int fd, const std::uint8_t* bytes, std::size_t count) {
    ssize_t written = real_calls.write(fd, bytes, count);
    if (++stand_in_writes == 2) raise(SIGKILL);
    return written;
}
int change_mode_then_sigkill(int fd, unsigned mode) {
    real_calls.change_mode(fd, mode);
    raise(SIGKILL);
    return 0;
}
int stand_in_sync_then_sigkill(int fd) {
    int synced = real_calls.sync(fd);
    if (fd == stand_in_handle) raise(SIGKILL);
    return synced;
}
int name_file_then_sigkill(int fd, int folder, const char* name) {
    int named = real_calls.name_file(fd, folder, name);
    raise(SIGKILL);
    return named;
}

TEST(InPlaceNames, SigkillBeforeTheStandInIsNamedLeavesNothingBesideTheFile) {
    struct Kill {
        const char* name;
        void (*prepare)();
        bool leaves_stand_in;
    };
    const Kill kills[] = {
        {"as it is written", [] { system_calls.write = write_then_sigkill; }, false},
        {"as it is given its mode", [] { system_calls.change_mode = change_mode_then_sigkill; }, false},
        {"as it is synced", [] { system_calls.sync = stand_in_sync_then_sigkill; }, false},
        {"once it is named", [] { system_calls.name_file = name_file_then_sigkill; }, true},
        {"as it is written, where files are made under a name only",
         [] {
             system_calls.make_file = make_file_noted_named_only;
             system_calls.write = write_then_sigkill;
         },
         true},
    };
    for (const Kill& kill : kills) {
        SCOPED_TRACE(kill.name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", hello_lines);
        Snapshot before = snapshot(dir / "in");
        prepare_seam = kill.prepare;
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
            stand_in_writes = 0;
            system_calls.make_file = make_file_noted;
            prepare_seam();
        });
        EXPECT_EQ(outcome.signal, SIGKILL);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(snapshot(dir / "in"), before);
        std::vector<std::string> names = folder_names(dir.path());
        if (kill.leaves_stand_in) {
            ASSERT_EQ(names.size(), 2u);
            EXPECT_TRUE(names[0].starts_with(".in.kelvano-")) << names[0];
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"in"});
        }
    }
}

// --- The report of a loss: first, and whatever holds standard output

void stdout_to_closed_pipe() {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(126);
    close(ends[0]);
    close(ends[1]);
}

int failing_sync(int) {
    errno = EIO;
    return -1;
}

TEST(InPlaceLoss, TheLossIsReportedBeforeTheMessage) {
    struct Report {
        const char* name;
        void (*prepare)();
        int status;
        int signal;
        std::string err;  // standard error, and standard output where it goes there too
    };
    const Report reports[] = {
        {"a write fails, standard output a closed pipe, SIGPIPE at its default",
         [] {
             stdout_to_closed_pipe();
             std::signal(SIGPIPE, SIG_DFL);
             system_calls.write_at = second_write_at_out_of_space;
         },
         -1, SIGPIPE, loss},
        {"a write fails, standard output a closed pipe, SIGPIPE ignored",
         [] {
             stdout_to_closed_pipe();
             std::signal(SIGPIPE, SIG_IGN);
             system_calls.write_at = second_write_at_out_of_space;
         },
         1, 0, loss},
        {"a write fails, both streams into one file",
         [] {
             dup2(STDERR_FILENO, STDOUT_FILENO);
             system_calls.write_at = second_write_at_out_of_space;
         },
         1, 0, loss + write_error},
        {"the sync fails, both streams into one file",
         [] {
             dup2(STDERR_FILENO, STDOUT_FILENO);
             system_calls.sync = failing_sync;
         },
         1, 0, loss + io_error},
    };
    for (const Report& report : reports) {
        SCOPED_TRACE(report.name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", hello_lines);
        prepare_seam = report.prepare;
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
            write_at_calls = 0;
            without_stand_in();
            system_calls.restore_write_at = restore_write_fails;
            prepare_seam();
        });
        EXPECT_EQ(outcome.status, report.status);
        EXPECT_EQ(outcome.signal, report.signal);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, report.err);
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
    }
}

// Standard output a pipe that is full and never read: the message blocks
// for good. By then the original must be back, for a user who kills the run.
TEST(InPlaceLoss, AStuckStandardOutputDoesNotKeepTheOriginalFromComingBack) {
    ScratchDir streams;
    ScratchDir dir;
    write_file(dir / "in", hello_lines);
    pid_t pid = start_in_process(streams, {dir / "in", dir / "in"}, [] {
        int ends[2];
        if (pipe(ends) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) _exit(126);
        static const char block[4096] = {};
        while (write(ends[1], block, sizeof block) > 0) {
        }
        if (fcntl(ends[1], F_SETFL, 0) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(126);
        close(ends[1]);  // the reading end stays open, and unread
        write_at_calls = 0;
        without_stand_in();
        system_calls.write_at = second_write_at_out_of_space;
    });
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(milliseconds(1000));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the run did not get stuck on its message";
    kill(pid, SIGKILL);
    Outcome outcome = wait_in_process(pid, streams);
    EXPECT_EQ(outcome.signal, SIGKILL);
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(read_file(dir / "in") == hello_lines) << "the file holds " << read_file(dir / "in").size() << " bytes";
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
}

}  // namespace
}  // namespace kelvano::test
