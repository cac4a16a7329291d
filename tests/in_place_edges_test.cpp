// Edges of converting a file onto itself that a row of the run table cannot
// set up: a name changed at one exact call, a file of another owner, a
// stand-in born with an attribute, two runs on one file, a real
// copy-on-write mount, a stand-in given up or left where an exact call
// fails, a system without /dev/null, a plain outfile that cannot be
// emptied, and the fault handler's own stack.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "fault_shim.h"
#include "in_place_support.h"
#include "sweep_scenarios.h"
#include "system/system_calls.h"
#include "test_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

const std::string busy = "Error: Resource temporarily unavailable\n";
const std::string loss = "Error: the original could not be put back: Input/output error\n";
const std::string input = "HELLO\r";
const std::string converted = "hello\r\n";

// The calls as the program has them, for seams of a test's own.
const SystemCalls real_calls = system_calls;

// The folder of the test's files, set before the fork, for the steps that
// the child takes at a call.
fs::path scene;

void exchange_names(const char* a, const char* b) {
    std::string from = scene / a;
    std::string to = scene / b;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) _exit(125);
}

void move_name(const char* a, const char* b) {
    if (std::rename((scene / a).c_str(), (scene / b).c_str()) != 0) _exit(125);
}

void shim_or_end(const std::string& plan) {
    if (!shim_calls(plan)) _exit(125);
}

// The calls a run made, one a line as the shim traces them ("sync = EIO"
// where it failed one), without their faults.
std::vector<std::string> calls_traced(const fs::path& trace) {
    std::vector<std::string> calls;
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);) calls.push_back(line.substr(0, line.find(' ')));
    return calls;
}

long times_traced(const fs::path& trace, const std::string& call) {
    std::vector<std::string> calls = calls_traced(trace);
    return std::count(calls.begin(), calls.end(), call);
}

// The stand-in's name in the test's folder, or "" where there is none.
std::string stand_in_name() {
    for (const std::string& name : folder_names(scene)) {
        if (name.starts_with(".in.kelvano-")) return name;
    }
    return "";
}

// "in" and "other", of one length, each with a second name ("kept",
// "other-kept") that tells where its bytes went.
void lay_out_two_files(const ScratchDir& dir) {
    write_file(dir / "in", input);
    write_file(dir / "other", "WORLD\r");
    fs::create_hard_link(dir / "in", dir / "kept");
    fs::create_hard_link(dir / "other", dir / "other-kept");
}

// --- Names and links

// Without /proc the name is opened: another file swapped in for that open
// alone, and swapped back before the lock, must be found out by the open's
// own handle, or the direct write would go into it.
TEST(InPlaceEdges, WithoutProcAFileSwappedInAsTheNameIsOpenedIsNeverWritten) {
    ScratchDir streams;
    ScratchDir dir;
    lay_out_two_files(dir);
    scene = dir.path();
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
        // The first open is the one through /proc; no stand-in, so that
        // only a direct write could follow.
        shim_or_end("open_at#1=ENOENT,make_file=EACCES");
        before_call("open_at", 2, [] { exchange_names("in", "other"); });
        before_call("lock", 1, [] { exchange_names("in", "other"); });
    });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, busy);
    EXPECT_EQ(read_file(dir / "kept"), input);
    EXPECT_EQ(read_file(dir / "other-kept"), "WORLD\r") << "the file swapped in was written";
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in", "kept", "other", "other-kept"}));
}

// "/in" and "//in" are one entry of the root folder: the run is in place,
// and a file put under the name after the input was opened is refused, not
// made the outfile. In a root of the test's own.
TEST(InPlaceEdges, TheRootFoldersNameWithOneSlashOrTwoIsOneEntry) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, for a root folder of the test's own (chroot)";
    for (const auto& [infile, outfile] : {std::pair{"/in", "//in"}, std::pair{"//in", "/in"}}) {
        SCOPED_TRACE(std::string(infile) + " onto " + outfile);
        ScratchDir streams;
        ScratchDir dir;
        lay_out_two_files(dir);
        std::string root = dir.path();
        Outcome outcome = run_in_process(streams, {infile, outfile}, [root] {
            if (chroot(root.c_str()) != 0 || chdir("/") != 0) _exit(125);
            scene = "/";
            shim_or_end("");
            // Once the input is open, before its outfile's name is looked at.
            before_call("allocate", 1, [] { exchange_names("in", "other"); });
        });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, busy);
        EXPECT_EQ(read_file(dir / "kept"), input);
        EXPECT_EQ(read_file(dir / "other-kept"), "WORLD\r") << "the file put under the name was written";
        EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in", "kept", "other", "other-kept"}));
    }
}

// A link to the input itself, put under the name just before the
// exchange, is not the input: the link stays, and the input is unchanged.
TEST(InPlaceEdges, ALinkToTheInputPutUnderTheNameBeforeTheExchangeIsLeftAlone) {
    ScratchDir streams;
    ScratchDir dir;
    write_file(dir / "in", input);
    fs::create_hard_link(dir / "in", dir / "kept");
    scene = dir.path();
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
        shim_or_end("");
        before_call("exchange", 1, [] {
            move_name("in", "moved");
            if (symlink("kept", (scene / "in").c_str()) != 0) _exit(125);
        });
    });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, busy);
    EXPECT_TRUE(fs::is_symlink(dir / "in")) << "the link was replaced";
    EXPECT_EQ(fs::read_symlink(dir / "in"), "kept");
    EXPECT_EQ(read_file(dir / "kept"), input);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in", "kept", "moved"}));
}

// Bytes added while the file is read are not in what was read: the file
// is left as it is now, not replaced by the conversion of its first part.
TEST(InPlaceEdges, AFileThatGrowsWhileItIsReadIsLeftAsItIs) {
    ScratchDir streams;
    ScratchDir dir;
    write_file(dir / "in", input);
    scene = dir.path();
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
        shim_or_end("");
        before_call("read", 1, [] { std::ofstream(scene / "in", std::ios::app | std::ios::binary) << "MORE\r"; });
    });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, busy);
    EXPECT_EQ(read_file(dir / "in"), input + "MORE\r");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
}

// Where the name has come to lead to another file by the time its folder
// is looked for, no stand-in can go there: the input, open through /proc,
// is written directly, and the other file is left as it was.
TEST(InPlaceEdges, ANameThatLeadsElsewhereWhenItsFolderIsLocatedGetsTheInputWrittenDirectly) {
    ScratchDir streams;
    ScratchDir dir;
    lay_out_two_files(dir);
    ino_t inode = file_status(dir / "in").inode;
    scene = dir.path();
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
        shim_or_end("");
        before_call("read_link", 1, [] { exchange_names("in", "other"); });
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(read_file(dir / "kept"), converted);
    EXPECT_EQ(file_status(dir / "kept").inode, inode) << "the input was replaced, not written";
    EXPECT_EQ(read_file(dir / "other-kept"), "WORLD\r") << "the other file was written";
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in", "kept", "other", "other-kept"}));
}

// Without /proc the located name is all the run can open: one that cannot
// be located (a link to nothing), or that leads to another file, ends the
// run with EAGAIN, and nothing is written.
TEST(InPlaceEdges, WithoutProcANameThatCannotBeLocatedOrLeadsElsewhereGivesEagain) {
    struct Change {
        const char* name;
        void (*step)();
        std::vector<std::string> names;
    };
    const Change changes[] = {
        {"another file", [] { exchange_names("in", "other"); }, {"in", "kept", "other", "other-kept"}},
        {"a link to nothing",
         [] {
             move_name("in", "moved");
             if (symlink("missing", (scene / "in").c_str()) != 0) _exit(125);
         },
         {"in", "kept", "moved", "other", "other-kept"}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ScratchDir streams;
        ScratchDir dir;
        lay_out_two_files(dir);
        scene = dir.path();
        void (*step)() = change.step;
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [step] {
            shim_or_end("open_at#1=ENOENT");
            before_call("read_link", 1, step);
        });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, busy);
        EXPECT_EQ(read_file(dir / "kept"), input);
        EXPECT_EQ(read_file(dir / "other-kept"), "WORLD\r");
        EXPECT_EQ(folder_names(dir.path()), change.names) << "a stray file was left";
    }
}

// Another file system's file with the stand-in's inode number (a mount put
// over the stand-in's name) is not the stand-in: the names are not
// exchanged, and the original stays as it is.
int status_at_of_another_file_system(int folder, const char* name, struct stat* status) {
    int result = real_calls.status_at(folder, name, status);
    if (result == 0 && std::strstr(name, ".kelvano-") != nullptr) status->st_dev += 1;
    return result;
}

TEST(InPlaceEdges, AFileOfAnotherFileSystemWithTheStandInsInodeIsNotTakenForIt) {
    ScratchDir streams;
    ScratchDir dir;
    ScratchDir trace;
    write_file(dir / "in", input);
    ino_t inode = file_status(dir / "in").inode;
    std::string trace_path = trace / "calls";
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [trace_path] {
        shim_or_end("");
        trace_calls_to(trace_path);
        system_calls.status_at = status_at_of_another_file_system;
    });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, busy);
    EXPECT_EQ(times_traced(trace / "calls", "exchange"), 0) << "the names were exchanged";
    EXPECT_EQ(read_file(dir / "in"), input);
    EXPECT_EQ(file_status(dir / "in").inode, inode);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
}

// --- Rights and attributes

// A change of owner that reports success without making it (as some
// network and FUSE file systems do) leaves a stand-in of the wrong owner:
// it is found out, and the file is written directly, keeping both.
TEST(InPlaceEdges, AChangeOfOwnerThatReportsSuccessButDidNothingGetsTheFileWrittenDirectly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to another user";
    ScratchDir streams;
    ScratchDir dir;
    write_file(dir / "in", input);
    ASSERT_EQ(chown((dir / "in").c_str(), 2001, 2002), 0);
    ino_t inode = file_status(dir / "in").inode;
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] { shim_or_end("change_owner=0"); });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(read_file(dir / "in"), converted);
    FileStatus now = file_status(dir / "in");
    EXPECT_EQ(now.inode, inode) << "a stand-in of the wrong owner was put in place";
    EXPECT_EQ(now.owner, 2001u);
    EXPECT_EQ(now.group, 2002u);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
}

// trusted.* and security.* attributes are the system's and its
// administrator's: one that the stand-in cannot be given is left behind,
// and the file still gets its stand-in.
TEST(InPlaceEdges, ATrustedOrSecurityAttributeTheStandInCannotGetIsLeftBehind) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to set trusted.* and security.* attributes";
    for (const char* name : {"trusted.kelvano-test", "security.kelvano-test"}) {
        SCOPED_TRACE(name);
        ScratchDir streams;
        ScratchDir dir;
        write_file(dir / "in", input);
        if (setxattr((dir / "in").c_str(), name, "x", 1, 0) != 0) {
            GTEST_SKIP() << "this file system keeps no " << name << " attribute";
        }
        ino_t inode = file_status(dir / "in").inode;
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] { shim_or_end("set_attribute=EPERM"); });
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(read_file(dir / "in"), converted);
        EXPECT_NE(file_status(dir / "in").inode, inode) << "written directly";
        EXPECT_EQ(attribute(dir / "in", name), std::nullopt);
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
    }
}

// A security module labels each new file: the stand-in is born with the
// attribute, and takes the original's value of it all the same.
int make_file_born_labelled(int folder, const char* name) {
    int made = real_calls.make_file(folder, name);
    if (made >= 0 && fsetxattr(made, "security.kelvano-test", "born", 4, 0) != 0) _exit(125);
    return made;
}

TEST(InPlaceEdges, AnAttributeTheStandInIsBornWithTakesTheOriginalsValue) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to set security.* attributes";
    ScratchDir streams;
    ScratchDir dir;
    write_file(dir / "in", input);
    if (setxattr((dir / "in").c_str(), "security.kelvano-test", "original", 8, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no security.* attribute";
    }
    ino_t inode = file_status(dir / "in").inode;
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
        shim_or_end("");
        system_calls.make_file = make_file_born_labelled;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(read_file(dir / "in"), converted);
    EXPECT_NE(file_status(dir / "in").inode, inode) << "written directly";
    EXPECT_EQ(attribute(dir / "in", "security.kelvano-test"), std::optional<std::string>("original"));
}

// --- Turns

int first_run_waits = -1;   // the first run reads here before it exchanges
int second_run_waits = -1;  // the second run writes here once it finds the lock taken
int first_run_ready = -1;   // the first run writes here once it holds the lock

// Two runs on one file, the second started while the first holds the turn
// and let go on only once it found the turn taken: both succeed, and the
// file holds what two runs one after the other give.
TEST(InPlaceEdges, TwoRunsOnOneFileTakeTurnsAndBothSucceed) {
    ScratchDir first_streams;
    ScratchDir second_streams;
    ScratchDir dir;
    write_file(dir / "in", input);
    int hold[2];
    int ready[2];
    ASSERT_EQ(pipe(hold), 0);
    ASSERT_EQ(pipe(ready), 0);
    first_run_waits = hold[0];
    second_run_waits = hold[1];
    first_run_ready = ready[1];
    std::vector<std::string> args{dir / "in", dir / "in"};
    pid_t first = start_in_process(first_streams, args, [] {
        shim_or_end("");
        // Bounded, since the ending signals (the alarm among them) are held
        // here: where the second run never finds the turn taken, the first
        // goes on after 5 s, and the file shows it.
        before_call("exchange", 1, [] {
            if (write(first_run_ready, "r", 1) != 1) _exit(125);
            pollfd go{first_run_waits, POLLIN, 0};
            poll(&go, 1, 5000);
        });
    });
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the first run never got to its exchange";
    pid_t second = start_in_process(second_streams, args, [] {
        shim_or_end("");
        // The pause after a try that found the lock taken.
        before_call("pause", 1, [] {
            if (write(second_run_waits, "g", 1) != 1) _exit(125);
        });
    });
    close(hold[0]);
    close(hold[1]);
    close(ready[0]);
    Outcome first_outcome = wait_in_process(first, first_streams);
    Outcome second_outcome = wait_in_process(second, second_streams);
    EXPECT_EQ(first_outcome.status, 0) << "the first run ended by signal " << first_outcome.signal;
    EXPECT_EQ(first_outcome.out + first_outcome.err, "");
    EXPECT_EQ(second_outcome.status, 0);
    EXPECT_EQ(second_outcome.out + second_outcome.err, "");
    ScratchDir once;
    write_file(once / "in", converted);
    Outcome again = run_kelvano({once / "in", once / "twice"});
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(read_file(dir / "in"), read_file(once / "twice"));
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
}

// Each allocation ends where a page that may not be touched begins, so
// that a read past a buffer ends the run in the release build too.
void* allocate_before_a_guard_page(std::size_t size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t room = (size + page - 1) / page * page;
    void* mapped = mmap(nullptr, room + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* start = static_cast<char*>(mapped);
    if (mprotect(start + room, page, PROT_NONE) != 0) return nullptr;
    return start + room - size;
}

// The file replaced by a longer one while the run waits for its turn: the
// run starts over, and reads the longer file into a buffer of its size.
TEST(InPlaceEdges, ARunThatStartsOverOnALongerFileConvertsItExactly) {
    ScratchDir streams;
    ScratchDir dir;
    write_file(dir / "in", "AB");
    std::string longer;
    std::string longer_converted;
    for (int line = 0; line < 10000; ++line) {
        longer += "HELLO\r";
        longer_converted += "hello\r\n";
    }
    write_file(dir / "longer", longer);
    scene = dir.path();
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [] {
        shim_or_end("lock#1=EAGAIN,pause=0");
        system_calls.allocate = allocate_before_a_guard_page;
        before_call("lock", 1, [] { move_name("longer", "in"); });
    });
    EXPECT_EQ(outcome.status, 0) << "ended by signal " << outcome.signal;
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_TRUE(read_file(dir / "in") == longer_converted) << "the file holds " << read_file(dir / "in").size() << " bytes";
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
}

// --- Copy-on-write file systems, mounted for real

// A mount for one test, taken down again afterwards.
class Mount {
public:
    explicit Mount(fs::path where) : where_(std::move(where)) {}
    ~Mount() {
        if (mounted) umount2(where_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted = false;

private:
    fs::path where_;
};

// A file there that cannot get a stand-in is refused: writing over it, and
// putting it back, would need as much new room as a new file.
void expect_never_written_over(const fs::path& folder) {
    ScratchDir streams;
    write_file(folder / "in", input);
    Outcome outcome = run_in_process(streams, {folder / "in", folder / "in"}, [] { shim_or_end("make_file=EACCES"); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: Permission denied\n");
    EXPECT_EQ(read_file(folder / "in"), input) << "the file was written over";
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"in"});
}

TEST(InPlaceEdges, OnARealOverlayAFileThatCannotGetAStandInIsNeverWrittenOver) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount an overlay";
    ScratchDir dir;
    Mount lower_layers(dir.path());
    lower_layers.mounted = mount("kelvano-test", dir.path().c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!lower_layers.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    for (const char* name : {"lower", "upper", "work", "merged"}) fs::create_directory(dir / name);
    Mount overlay(dir / "merged");
    std::string options = "lowerdir=" + (dir / "lower").string() + ",upperdir=" + (dir / "upper").string() +
                          ",workdir=" + (dir / "work").string();
    overlay.mounted = mount("kelvano-test", (dir / "merged").c_str(), "overlay", 0, options.c_str()) == 0;
    if (!overlay.mounted) GTEST_SKIP() << "this kernel mounts no overlay here";
    expect_never_written_over(dir / "merged");
}

TEST(InPlaceEdges, OnARealBtrfsAFileThatCannotGetAStandInIsNeverWrittenOver) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a btrfs";
    if (std::system("command -v mkfs.btrfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mkfs.btrfs (btrfs-progs)";
    ScratchDir dir;
    std::string image = dir / "btrfs.img";
    // The smallest btrfs that mkfs makes is a little over 100 MiB; sparse.
    std::string make = "truncate -s 120M '" + image + "' && mkfs.btrfs -q '" + image + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    fs::create_directory(dir / "disk");
    Mount disk(dir / "disk");
    disk.mounted = std::system(("mount -o loop '" + image + "' '" + (dir / "disk").string() + "' 2>/dev/null").c_str()) == 0;
    if (!disk.mounted) GTEST_SKIP() << "cannot loop-mount a btrfs here (no loop device, or no btrfs in this kernel)";
    expect_never_written_over(dir / "disk");
}

// --- The stand-in's life

// A file system that makes no file without a name (EOPNOTSUPP, which is
// ENOTSUP on Linux): the stand-in has one from the start. Given up for a
// full disk, it is removed under the hold, so that an ending signal then
// comes only once the name is gone.
TEST(InPlaceEdges, AnEndingSignalWhileAGivenUpNamedStandInIsRemovedLeavesNothing) {
    ScratchDir streams;
    ScratchDir dir;
    ScratchDir trace;
    write_file(dir / "in", input);
    ino_t inode = file_status(dir / "in").inode;
    std::string trace_path = trace / "calls";
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [trace_path] {
        shim_or_end("make_file#1=ENOTSUP,write#1=ENOSPC");
        trace_calls_to(trace_path);
        before_call("remove", 1, [] { raise(SIGTERM); });
    });
    EXPECT_EQ(outcome.signal, SIGTERM);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(times_traced(trace / "calls", "make_file"), 2) << "the stand-in was made without a name";
    EXPECT_EQ(times_traced(trace / "calls", "remove"), 1) << "the stand-in was not given up";
    EXPECT_EQ(read_file(dir / "in"), input);
    EXPECT_EQ(file_status(dir / "in").inode, inode);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"}) << "the stand-in was left";
}

// Where the names cannot be swapped back, either may be another program's
// file by now: nothing is removed, and the stand-in's name keeps what it
// holds, whether that is the original (the names crossed) or the
// conversion (another program swapped them back meanwhile).
TEST(InPlaceEdges, WhereTheNamesCannotBeSwappedBackTheStandInsNameIsLeftAsItIs) {
    struct Swap {
        const char* name;
        const char* plan;
        void (*step)();  // just before the names are checked after the exchange
        bool crossed;    // the file holds the conversion, the stand-in's name the original
    };
    const Swap swaps[] = {
        {"the check fails", "exchange#2=EIO,status_at#4=EIO", [] {}, true},
        {"swapped back by another program", "exchange#2=EIO",
         [] { exchange_names("in", stand_in_name().c_str()); }, false},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.name);
        ScratchDir streams;
        ScratchDir dir;
        ScratchDir trace;
        write_file(dir / "in", input);
        Snapshot before = snapshot(dir / "in");
        scene = dir.path();
        std::string trace_path = trace / "calls";
        std::string plan = swap.plan;
        void (*step)() = swap.step;
        Outcome outcome = run_in_process(streams, {dir / "in", dir / "in"}, [trace_path, plan, step] {
            shim_or_end(plan);
            trace_calls_to(trace_path);
            before_call("status_at", 4, step);
        });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(times_traced(trace / "calls", "exchange"), 2);
        EXPECT_EQ(times_traced(trace / "calls", "remove"), 0) << "a name was removed";
        std::string beside = stand_in_name();
        ASSERT_NE(beside, "") << "the stand-in's name is gone";
        EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{beside, "in"}));
        if (swap.crossed) {
            EXPECT_EQ(outcome.err,
                      loss + "Error: the file holds the conversion, and the original is beside it as " + beside + "\n");
            EXPECT_EQ(snapshot(dir / beside), before);
            EXPECT_EQ(read_file(dir / "in"), converted);
        } else {
            // The original is back under its name: no loss to report.
            EXPECT_EQ(outcome.err, "Error: another program changed the names: the file and " + beside +
                                       " beside it are left as they are\n");
            EXPECT_EQ(snapshot(dir / "in"), before);
            EXPECT_EQ(read_file(dir / beside), converted);
        }
    }
}

// --- Streams and plain outfiles

// A closed standard stream is filled from /dev/null before anything else;
// where there is no /dev/null (an empty /dev, in a mount namespace of the
// test's own) the run ends with status 1 and opens no file.
TEST(InPlaceEdges, AClosedStreamThatDevNullCannotFillEndsTheRunBeforeAnyFileIsOpened) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, for a mount namespace without /dev/null";
    ScratchDir dir;
    write_file(dir / "in", input);
    std::string program = kelvano_path();
    std::string infile = dir / "in";
    std::string outfile = dir / "out";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) signal(signal_number, SIG_DFL);
        alarm(10);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("kelvano-test", "/dev", "tmpfs", 0, "size=4k") != 0) {
            _exit(125);
        }
        close(1);
        execl(program.c_str(), program.c_str(), infile.c_str(), outfile.c_str(), static_cast<char*>(nullptr));
        _exit(126);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "cannot make a mount namespace with an empty /dev here";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(fs::exists(dir / "out")) << "the outfile was opened";
}

// An outfile that cannot be emptied keeps what it held: the run reports
// why, and writes nothing into it.
TEST(InPlaceEdges, APlainOutfileThatCannotBeEmptiedIsReportedAndNotWritten) {
    ScratchDir streams;
    ScratchDir dir;
    write_file(dir / "in", input);
    write_file(dir / "out", "the old output, longer than the conversion");
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "out"}, [] { shim_or_end("cut#1=EPERM"); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: Operation not permitted\n");
    EXPECT_EQ(read_file(dir / "out"), "the old output, longer than the conversion");
    EXPECT_EQ(read_file(dir / "in"), input);
}

// --- The fault handler's stack

// What the handler itself may need beyond the system's signal frame: the
// undo's calls, the loss report and a raise().
constexpr std::size_t handler_use = 16384;

std::size_t signal_frame_size() {
    unsigned long frame = getauxval(AT_MINSIGSTKSZ);
    return frame != 0 ? static_cast<std::size_t>(frame) : static_cast<std::size_t>(MINSIGSTKSZ);
}

// In a direct write, the file half written: the stack is used up, and the
// handler, on a stack of its own, puts the original back before the fault
// ends the run. The stack given to it is at least the system's signal
// frame (which grows with the processor's registers) and the handler's use.
// Deeper until the stack is gone; `stack_deeper` is never set, so that the
// compiler cannot see an end.
volatile bool stack_deeper = true;
[[gnu::noinline]] int use_up_the_stack(int depth) {
    volatile char room[4096];
    room[0] = static_cast<char>(depth);
    return stack_deeper ? use_up_the_stack(depth + 1) + room[0] : room[0];
}

TEST(InPlaceEdges, TheFaultHandlersStackHoldsTheSignalFrameAndTheHandler) {
    ScratchDir streams;
    ScratchDir dir;
    // Converted in several requests, the first of which is written.
    const std::string longer = longer_input();
    write_file(dir / "in", longer);
    call_log = dir / "stack";
    Outcome outcome = run_in_process(streams, {dir / "in", dir / "in", "S"}, [] {
        shim_or_end("make_file=EACCES");
        before_call("write_at", 2, [] {
            stack_t stack{};
            if (sigaltstack(nullptr, &stack) != 0) _exit(125);
            note(std::to_string(stack.ss_size));
            use_up_the_stack(0);
        });
    });
    EXPECT_EQ(outcome.signal, SIGSEGV);
    EXPECT_EQ(read_file(dir / "in"), longer) << "the original was not put back";
    std::size_t size = std::stoul(read_file(dir / "stack"));
    EXPECT_GE(size, signal_frame_size() + handler_use) << "the system's signal frame takes " << signal_frame_size();
    std::remove((dir / "stack").c_str());
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in"});
}

}  // namespace
}  // namespace kelvano::test
