// The in-place sequence on the Windows layer: in-process, with the seam's
// calls failing where a disk, a file system or another program would; and
// through the run itself, in a process of its own, where a failure ends it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "system/in_place.h"
#include "system/system.h"
#include "engine_support.h"
#include "system/system_calls.h"
#include "system/win32_support.h"
#include "windows/windows_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

const std::string original(40000, 'o');
const std::string conversion(50000, 'c');  // longer, so that a failed write would leave a mix
const std::string shorter_conversion(30000, 'c');  // for the cases where the file must be cut
const std::string someone_elses = "someone else's file";

// The system's own calls; the calls with the case's faults in them, which
// the tracing calls of the fixture go through.
SystemCalls os_calls;
SystemCalls faulty;

// Every write that took bytes, every sync and every close of the run, in
// order, by descriptor.
enum class Kind { write, sync, close };
struct Call {
    Kind kind;
    int file_handle;
};
std::vector<Call> calls;
std::vector<int> reopened_from;  // what ReOpenFile was asked to open again
int stand_in = -1;               // the latest new file
int direct_handle = -1;          // the latest handle written at an offset
int make_file_calls = 0;
int locks = 0;
int failing_calls = 0;  // for the fakes that fail the n-th call
std::size_t names_during = 0;  // the folder's entries while the conversion is written
fs::path folder;

ssize_t traced_write(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    ssize_t written = faulty.write(file_handle, bytes, count);
    if (written > 0) calls.push_back({Kind::write, file_handle});
    return written;
}
ssize_t traced_write_at(int file_handle, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    direct_handle = file_handle;
    ssize_t written = faulty.write_at(file_handle, bytes, count, offset);
    if (written > 0) calls.push_back({Kind::write, file_handle});
    return written;
}
int traced_sync(int file_handle) {
    calls.push_back({Kind::sync, file_handle});
    return faulty.sync(file_handle);
}
int traced_close(int file_handle) {
    calls.push_back({Kind::close, file_handle});
    return faulty.close(file_handle);
}
int traced_make_file(const wchar_t* path) {
    ++make_file_calls;
    int file = faulty.make_file(path);
    if (file >= 0) stand_in = file;
    return file;
}
// The rights a handle was opened with, as the system keeps them for it
// (NtQueryObject's ObjectBasicInformation). Wine checks fewer of them than
// Windows, which refuses GetFileInformationByHandle() on a handle without
// FILE_READ_ATTRIBUTES and LockFileEx() on one without read or write
// access: the seam checks them here instead.
ACCESS_MASK granted_access(int file_handle) {
    using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    struct {
        ULONG attributes;
        ACCESS_MASK granted;
        ULONG rest[20];
    } basic{};
    ULONG needed = 0;
    if (query == nullptr || query(handle_of(file_handle), 0, &basic, sizeof basic, &needed) != 0) return 0;
    return basic.granted;
}
std::vector<ACCESS_MASK> reopened_access;  // of each handle the reopen gave
std::vector<ACCESS_MASK> locked_access;    // of each handle the turn was taken on
// The rights the run asked for, which the seam checks as Windows would
// check them: Wine grants a reopened handle FILE_READ_ATTRIBUTES unasked.
std::vector<unsigned long> reopen_asked;  // by each reopen
std::map<int, unsigned long> asked_for;   // by each handle reopened or duplicated
std::vector<unsigned long> lock_asked;    // for each handle the turn was taken on
// Whether a handle asked `asked` may do `right`: generic rights stand for
// the file rights they are mapped to.
bool grants(unsigned long asked, unsigned long right) {
    if ((asked & GENERIC_READ) != 0) asked |= FILE_GENERIC_READ;
    if ((asked & GENERIC_WRITE) != 0) asked |= FILE_GENERIC_WRITE;
    if ((asked & GENERIC_ALL) != 0) asked |= FILE_ALL_ACCESS;
    return (asked & right) == right;
}
int traced_reopen(int file_handle, unsigned long access) {
    reopened_from.push_back(file_handle);
    reopen_asked.push_back(access);
    int file = faulty.reopen(file_handle, access);
    if (file >= 0) {
        reopened_access.push_back(granted_access(file));
        asked_for[file] = access;
    }
    return file;
}
int traced_duplicate(int file_handle, unsigned long access) {
    int file = faulty.duplicate(file_handle, access);
    if (file >= 0) asked_for[file] = access;
    return file;
}
int traced_lock(int file_handle) {
    ++locks;
    locked_access.push_back(granted_access(file_handle));
    auto asked = asked_for.find(file_handle);
    lock_asked.push_back(asked != asked_for.end() ? asked->second : GENERIC_READ);  // else the input's own
    return faulty.lock(file_handle);
}
// Each move's flags; the first `moves_refused` are refused as a name that
// another program holds open is.
std::vector<unsigned long> move_flags;
int moves_refused = 0;
int traced_move(const wchar_t* from, const wchar_t* to, unsigned long flags) {
    move_flags.push_back(flags);
    if (static_cast<int>(move_flags.size()) <= moves_refused) {
        errno = EACCES;
        return -1;
    }
    return faulty.move(from, to, flags);
}
bool every_move_written_through() {
    return std::all_of(move_flags.begin(), move_flags.end(),
                       [](unsigned long flags) { return (flags & MOVEFILE_WRITE_THROUGH) != 0; });
}
int traced_cut(int file_handle, std::int64_t length) { return faulty.cut(file_handle, length); }
unsigned long traced_replace(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    return faulty.replace(replaced, replacement, backup);
}

bool nothing_written() {
    return std::none_of(calls.begin(), calls.end(), [](const Call& call) { return call.kind == Kind::write; });
}

// Whether every descriptor written to was made durable after its last
// write, before it was closed, and closed.
testing::AssertionResult written_files_made_durable() {
    std::map<int, bool> durable;  // the descriptors written to since they were opened
    int closed = 0;
    for (const Call& call : calls) {
        auto written = durable.find(call.file_handle);
        if (call.kind == Kind::write) durable[call.file_handle] = false;
        if (written == durable.end()) continue;
        if (call.kind == Kind::sync) written->second = true;
        if (call.kind == Kind::close) {
            if (!written->second) return testing::AssertionFailure() << call.file_handle << " closed before made durable";
            durable.erase(written);
            ++closed;
        }
    }
    if (!durable.empty()) return testing::AssertionFailure() << durable.begin()->first << " written and left open";
    if (closed == 0) return testing::AssertionFailure() << "nothing written";
    return testing::AssertionSuccess();
}

template <int error>
int failing_sync(int) {
    errno = error;
    return -1;
}
int failing_cut(int, std::int64_t) {
    errno = EIO;
    return -1;
}
int close_failing_for_stand_in(int file_handle) {
    int closed = os_calls.close(file_handle);
    if (file_handle != stand_in) return closed;
    errno = EIO;
    return -1;
}
int close_failing_for_direct_write(int file_handle) {
    int closed = os_calls.close(file_handle);
    if (file_handle != direct_handle) return closed;
    errno = EIO;
    return -1;
}
ssize_t first_write_out_of_space(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    if (++failing_calls == 1) {
        errno = ENOSPC;
        return -1;
    }
    return os_calls.write(file_handle, bytes, count);
}
// As if earlier runs had left new files under the first three names tried.
int three_names_taken(const wchar_t* path) {
    if (++failing_calls <= 3) {
        errno = EEXIST;
        return -1;
    }
    return os_calls.make_file(path);
}
template <int error>
int failing_lock(int) {
    errno = error;
    return -1;
}
template <int error>
int failing_reopen(int, unsigned long) {
    errno = error;
    return -1;
}

unsigned long refused(const wchar_t*, const wchar_t*, const wchar_t*) { return ERROR_ACCESS_DENIED; }
// The refusals that Wine's ReplaceFileW never gives, after which both files
// are still under their own names.
template <unsigned long error>
unsigned long refused_with(const wchar_t*, const wchar_t*, const wchar_t*) {
    return error;
}
unsigned long device_fails(const wchar_t*, const wchar_t*, const wchar_t*) { return ERROR_GEN_FAILURE; }
// ReplaceFileW's worst case: it moved the original to the backup name and
// then could not move the new file in.
unsigned long moved_original_away(const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
    return MoveFileExW(replaced, backup, 0) ? ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 : GetLastError();
}
// The same, with another program's file put under the name meanwhile.
unsigned long moved_away_and_name_taken(const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
    if (!MoveFileExW(replaced, backup, 0)) return GetLastError();
    write_file(replaced, someone_elses);
    return ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
}
// Another handle of the file cannot take the turn while ReplaceFileW runs.
bool turn_held = false;
unsigned long replace_checking_the_turn(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    int other = open_input(replaced);
    turn_held = other >= 0 && os_calls.lock(other) != 0 && errno == EAGAIN;
    if (other >= 0) os_calls.close(other);
    return os_calls.replace(replaced, replacement, backup);
}

// A symbolic link put under the name as Windows opens one: with
// FILE_FLAG_OPEN_REPARSE_POINT the link itself, which is no file of the
// run's, and otherwise the file it leads to. (Wine opens what a link leads
// to whatever the flags say.) The original goes to another folder, and the
// link under its name leads there.
enum class LinkWhen { never, at_stand_in_sync, once_located };
LinkWhen link_when = LinkWhen::never;
bool linked = false;
std::unique_ptr<ScratchDir> elsewhere;  // the original once moved, and what stands for the link itself
fs::path link_name;

void put_link_under_the_name() {
    linked = true;
    fs::path moved = elsewhere->path() / L"moved.seq";
    ASSERT_TRUE(MoveFileExW(link_name.c_str(), moved.c_str(), 0));
    ASSERT_TRUE(make_symbolic_link(link_name, moved));
}
bool names_the_link(const wchar_t* path) {
    std::wstring given = path;
    std::wstring name = L"\\" + link_name.filename().wstring();
    return linked && given.size() >= name.size() - 1 && given.ends_with(name.substr(1));
}
void* open_name_as_windows(const wchar_t* path, unsigned long access, unsigned long flags) {
    if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 && names_the_link(path)) {
        return os_calls.open_name((elsewhere->path() / L"the link itself").c_str(), access, flags);
    }
    void* file = os_calls.open_name(path, access, flags);
    if (link_when == LinkWhen::once_located && !linked && (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0) {
        put_link_under_the_name();
    }
    return file;
}
int sync_then_link(int file_handle) {
    int synced = os_calls.sync(file_handle);
    if (link_when == LinkWhen::at_stand_in_sync && !linked && file_handle == stand_in) put_link_under_the_name();
    return synced;
}
void link_put(const fs::path& file, LinkWhen when) {
    elsewhere = std::make_unique<ScratchDir>();
    write_file(elsewhere->path() / L"the link itself", "");
    link_name = file;
    link_when = when;
    faulty.open_name = open_name_as_windows;
    faulty.sync = sync_then_link;
}
// The original, untouched where the link leads, and the link still under
// the name.
void link_left_alone() {
    ASSERT_TRUE(linked);
    fs::path moved = elsewhere->path() / L"moved.seq";
    EXPECT_TRUE(read_file(moved) == original);
    EXPECT_EQ(file_index(link_name), file_index(moved));
    EXPECT_EQ(read_file(elsewhere->path() / L"the link itself"), "");
}

HANDLE other_program = INVALID_HANDLE_VALUE;
void held_open_for_writing(const fs::path& file) {
    other_program = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void note_folder(int /*file_handle*/) { names_during = folder_names(folder).size(); }

enum class Left { the_original, the_conversion };
enum class Index { kept, replaced };

struct SequenceCase {
    const char* name;
    void (*prepare)(const fs::path& file);  // the faults, and the file's state before it is opened
    int result;                             // convert_in_place()'s
    Left left;                              // under the name, once a failure is undone
    Index index;
    void (*verify)();
    int reads = 1;  // of the input: none where the run gives up before it has the file
    bool shorter = false;  // a conversion shorter than the original
};

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

void nothing(const fs::path&) {}
void no_more() {}

const SequenceCase sequence_cases[] = {
    {"a stand-in is put in place", nothing, 0, Left::the_conversion, Index::replaced,
     [] {
         EXPECT_GE(stand_in, 0);
         EXPECT_EQ(names_during, 2u);  // the file and its stand-in
         EXPECT_EQ(lock_asked.size(), 1u);
     }},
    {"the folder takes no new file: written directly", [](const fs::path&) { faulty.make_file = refuse_new_file; }, 0,
     Left::the_conversion, Index::kept, [] { EXPECT_EQ(names_during, 1u); }},
    {"names of earlier stand-ins are passed over", [](const fs::path&) { faulty.make_file = three_names_taken; }, 0,
     Left::the_conversion, Index::replaced, [] { EXPECT_EQ(make_file_calls, 4); }},
    {"ReplaceFileW refused: written directly", [](const fs::path&) { faulty.replace = refused; }, 0,
     Left::the_conversion, Index::kept, no_more},
    {"ReplaceFileW: a lock violation", [](const fs::path&) { faulty.replace = refused_with<ERROR_LOCK_VIOLATION>; }, 0,
     Left::the_conversion, Index::kept, no_more},
    {"ReplaceFileW: the original cannot be removed",
     [](const fs::path&) { faulty.replace = refused_with<ERROR_UNABLE_TO_REMOVE_REPLACED>; }, 0, Left::the_conversion,
     Index::kept, no_more},
    {"ReplaceFileW: the stand-in cannot be moved",
     [](const fs::path&) { faulty.replace = refused_with<ERROR_UNABLE_TO_MOVE_REPLACEMENT>; }, 0, Left::the_conversion,
     Index::kept, no_more},
    {"ReplaceFileW: another device", [](const fs::path&) { faulty.replace = refused_with<ERROR_NOT_SAME_DEVICE>; }, 0,
     Left::the_conversion, Index::kept, no_more},
    {"ReplaceFileW: a full disk", [](const fs::path&) { faulty.replace = refused_with<ERROR_DISK_FULL>; }, 0,
     Left::the_conversion, Index::kept, no_more},
    {"ReplaceFileW: not supported", [](const fs::path&) { faulty.replace = refused_with<ERROR_NOT_SUPPORTED>; }, 0,
     Left::the_conversion, Index::kept, no_more},
    {"ReplaceFileW stopped with the original moved away: it goes back, and is written directly",
     [](const fs::path&) { faulty.replace = moved_original_away; }, 0, Left::the_conversion, Index::kept, no_more},
    {"ReplaceFileW stopped with the original moved away, its name held a while: the move back is tried again",
     [](const fs::path&) {
         faulty.replace = moved_original_away;
         moves_refused = 2;
     },
     0, Left::the_conversion, Index::kept,
     [] {
         EXPECT_EQ(move_flags.size(), 3u);
         EXPECT_TRUE(every_move_written_through());
     }},
    {"ReplaceFileW stopped with the original moved away, its name held throughout: the undo moves it back",
     [](const fs::path&) {
         faulty.replace = moved_original_away;
         moves_refused = 20;
     },
     EACCES, Left::the_original, Index::kept,
     [] {
         EXPECT_EQ(move_flags.size(), 21u);
         EXPECT_TRUE(every_move_written_through());
     }},
    {"a link put under the name while the stand-in is written is left as it is",
     [](const fs::path& file) { link_put(file, LinkWhen::at_stand_in_sync); }, EAGAIN, Left::the_original, Index::kept,
     link_left_alone},
    // With a second name the file is not told from another by its path: the
    // link must be opened itself for the run to see that it is not the file.
    {"a link put under the name once it was located is not written through",
     [](const fs::path& file) {
         link_put(file, LinkWhen::once_located);
         ASSERT_TRUE(CreateHardLinkW((elsewhere->path() / L"second name.seq").c_str(), file.c_str(), nullptr));
         faulty.reopen = failing_reopen<ENOSYS>;
     },
     EAGAIN, Left::the_original, Index::kept,
     [] {
         link_left_alone();
         EXPECT_TRUE(read_file(elsewhere->path() / L"second name.seq") == original);
         EXPECT_TRUE(nothing_written());
     },
     0},
    {"ReplaceFileW fails otherwise", [](const fs::path&) { faulty.replace = device_fails; }, EIO, Left::the_original,
     Index::kept, no_more},
    {"the turn is held across ReplaceFileW", [](const fs::path&) { faulty.replace = replace_checking_the_turn; }, 0,
     Left::the_conversion, Index::replaced, [] { EXPECT_TRUE(turn_held); }},
    {"the stand-in cannot be made durable", [](const fs::path&) { faulty.sync = failing_sync<EIO>; }, EIO,
     Left::the_original, Index::kept, no_more},
    {"the stand-in's close fails", [](const fs::path&) { faulty.close = close_failing_for_stand_in; }, EIO,
     Left::the_original, Index::kept, no_more},
    {"the stand-in finds the disk full: written directly",
     [](const fs::path&) { faulty.write = first_write_out_of_space; }, 0, Left::the_conversion, Index::kept, no_more},
    {"the direct write cannot be made durable",
     [](const fs::path&) {
         faulty.make_file = refuse_new_file;
         faulty.sync = failing_sync<EIO>;
     },
     EIO, Left::the_original, Index::kept, no_more},
    {"the direct write cannot be cut to its length",
     [](const fs::path&) {
         faulty.make_file = refuse_new_file;
         faulty.cut = failing_cut;
     },
     EIO, Left::the_original, Index::kept, no_more, 1, true},
    // Once cut, the file holds the conversion, durable already: the failure
    // is reported as such, and nothing is put back.
    {"the direct write's close fails",
     [](const fs::path&) {
         faulty.make_file = refuse_new_file;
         faulty.close = close_failing_for_direct_write;
     },
     in_place_converted_unsure, Left::the_conversion, Index::kept, no_more},
    {"a file system that keeps no locks", [](const fs::path&) { faulty.lock = failing_lock<ENOLCK>; }, 0,
     Left::the_conversion, Index::replaced, no_more},
    {"another run keeps the turn: given up after the bounded wait",
     [](const fs::path&) { faulty.lock = failing_lock<EAGAIN>; }, EAGAIN, Left::the_original, Index::kept,
     [] { EXPECT_EQ(locks, 100); }, 0},
    {"ReOpenFile not supported: opened by the name", [](const fs::path&) { faulty.reopen = failing_reopen<ENOSYS>; },
     0, Left::the_conversion, Index::replaced, no_more},
    {"no descriptor left for the write handle: the run fails, the file untouched",
     [](const fs::path&) { faulty.reopen = failing_reopen<EMFILE>; }, EMFILE, Left::the_original, Index::kept,
     [] { EXPECT_TRUE(nothing_written()); }, 0},
    {"a read-only file is refused, even where ReOpenFile would open it",
     [](const fs::path& file) { SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY); }, EACCES, Left::the_original,
     Index::kept, [] { EXPECT_TRUE(nothing_written()); }, 0},
    {"another program holds the file open for writing: written directly", held_open_for_writing, 0, Left::the_conversion,
     Index::kept,
     [] {
         EXPECT_NE(other_program, INVALID_HANDLE_VALUE);
         CloseHandle(other_program);
     }},
};

// Puts the tracing calls in the seam, over the system's own, and the
// system's back after each test.
class InPlaceSequence : public testing::Test {
protected:
    void SetUp() override {
        os_calls = system_calls;
        faulty = os_calls;
        calls.clear();
        reopened_from.clear();
        reopened_access.clear();
        locked_access.clear();
        reopen_asked.clear();
        asked_for.clear();
        lock_asked.clear();
        move_flags.clear();
        moves_refused = 0;
        link_when = LinkWhen::never;
        linked = false;
        stand_in = direct_handle = -1;
        make_file_calls = locks = failing_calls = 0;
        names_during = 0;
        turn_held = false;
        other_program = INVALID_HANDLE_VALUE;
        system_calls.write = traced_write;
        system_calls.write_at = traced_write_at;
        system_calls.sync = traced_sync;
        system_calls.close = traced_close;
        system_calls.make_file = traced_make_file;
        system_calls.reopen = traced_reopen;
        system_calls.lock = traced_lock;
        system_calls.cut = traced_cut;
        system_calls.replace = traced_replace;
        system_calls.duplicate = traced_duplicate;
        system_calls.move = traced_move;
        system_calls.open_name = [](const wchar_t* path, unsigned long access, unsigned long flags) {
            return faulty.open_name(path, access, flags);
        };
    }
    void TearDown() override {
        system_calls = os_calls;
        elsewhere.reset();
    }
};

class InPlaceSequenceTable : public InPlaceSequence, public testing::WithParamInterface<SequenceCase> {};

TEST_P(InPlaceSequenceTable, EndsWithTheOriginalOrTheConversionUnderTheNameAndNothingBeside) {
    const SequenceCase& c = GetParam();
    ScratchDir dir;
    folder = dir.path();
    fs::path file = dir / L"file.seq";
    write_file(file, original);
    std::uint64_t index = file_index(file);
    c.prepare(file);
    int first = next_descriptor();

    const std::string& converted = c.shorter ? shorter_conversion : conversion;
    InPlaceOutcome outcome = convert_in_place_at(file.wstring(), converted, note_folder);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.reads, c.reads);
    EXPECT_TRUE(outcome.written);
    ASSERT_FALSE(reopened_from.empty());
    EXPECT_EQ(reopened_from.front(), latest_input());  // the write handle from the input's own
    if (outcome.result == 0) {
        EXPECT_TRUE(written_files_made_durable());
        EXPECT_EQ(close_descriptors_from(first), 0) << "a handle left open";
    } else {
        // What the report does first; the end of the process closes the rest.
        EndingEventsHeld held;
        EXPECT_EQ(undo_pending_change(), 0);
    }
    close_descriptors_from(first);
    for (ACCESS_MASK access : reopened_access) {
        EXPECT_EQ(access & (FILE_WRITE_DATA | FILE_READ_ATTRIBUTES), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES) << access;
    }
    for (ACCESS_MASK access : locked_access) EXPECT_NE(access & (FILE_READ_DATA | FILE_WRITE_DATA), 0u) << access;
    ASSERT_FALSE(reopen_asked.empty());
    for (unsigned long access : reopen_asked) {
        EXPECT_TRUE(grants(access, FILE_WRITE_DATA) && grants(access, FILE_READ_ATTRIBUTES)) << access;
    }
    for (unsigned long access : lock_asked) {
        EXPECT_TRUE(grants(access, FILE_READ_DATA) || grants(access, FILE_WRITE_DATA)) << access;
    }
    c.verify();
    EXPECT_TRUE(read_file(file) == (c.left == Left::the_original ? original : converted));
    EXPECT_EQ(file_index(file) == index, c.index == Index::kept);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"file.seq"});
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceSequenceTable, testing::ValuesIn(sequence_cases),
                         [](const testing::TestParamInfo<SequenceCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

// ReplaceFileW stopped with the original under the backup name, and another
// program's file took the name meanwhile: that file is its own and stays as
// it is; the original stays whole under the backup name, and the undo says
// that it is not back, for the loss line.
TEST_F(InPlaceSequence, AFileThatTookTheNameMeanwhileIsLeftAndTheOriginalKeptBeside) {
    ScratchDir dir;
    folder = dir.path();
    fs::path file = dir / L"file.seq";
    write_file(file, original);
    faulty.replace = moved_away_and_name_taken;
    InPlaceOutcome outcome = convert_in_place_at(file.wstring(), conversion, note_folder);
    EXPECT_EQ(outcome.result, EEXIST);
    int undo = 0;
    {
        EndingEventsHeld held;
        undo = undo_pending_change();
    }
    EXPECT_EQ(undo, EEXIST);
    EXPECT_EQ(read_file(file), someone_elses);
    std::vector<std::wstring> names = folder_names(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], L"file.seq");
    EXPECT_EQ(names[0].substr(0, 18), L".file.seq.kelvano-");
    EXPECT_EQ(names[0].substr(names[0].size() - 4), L".old");
    EXPECT_TRUE(read_file(dir / names[0]) == original);
}

// The stand-in is never hidden, even beside a hidden file: should the run
// stop part-way, no file of the user's is left hidden. The replacement
// then gives the file its attributes back.
DWORD stand_in_attributes = INVALID_FILE_ATTRIBUTES;
void note_stand_in_attributes(int /*file_handle*/) {
    for (const std::wstring& name : folder_names(folder)) {
        if (name.find(L".kelvano-") != std::wstring::npos) stand_in_attributes = GetFileAttributesW((folder / name).c_str());
    }
}

TEST_F(InPlaceSequence, TheStandInIsNeverHidden) {
    ScratchDir dir;
    folder = dir.path();
    fs::path file = dir / L"file.seq";
    write_file(file, original);
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    stand_in_attributes = INVALID_FILE_ATTRIBUTES;
    InPlaceOutcome outcome = convert_in_place_at(file.wstring(), conversion, note_stand_in_attributes);
    EXPECT_EQ(outcome.result, 0);
    ASSERT_NE(stand_in_attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(stand_in_attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_TRUE(read_file(file) == conversion);
}

// ReOpenFile opens the file the input's handle has, wherever it is now;
// under Wine it opens the handle's name again, and finds another file there
// once the name was swapped. Either way that file is not written: the run
// gives up where the outfile's name no longer leads to the input, and goes
// by the outfile's name where only the infile's was swapped.
int swaps = 0;
int swap_then_reopen(int file_handle, unsigned long access) {
    fs::path infile = folder / L"in.seq";
    if (swaps++ == 0 && MoveFileExW(infile.c_str(), (folder / L"moved").c_str(), 0)) write_file(infile, someone_elses);
    return os_calls.reopen(file_handle, access);
}

struct SwapCase {
    const wchar_t* outfile;  // the infile is "in.seq"; "link.seq" is another name of it
    int result;
    const char* left;        // under the outfile's name afterwards: "original" or "conversion"
};

const SwapCase swap_cases[] = {
    {L"in.seq", EAGAIN, "original"},
    {L"link.seq", 0, "conversion"},
};

TEST_F(InPlaceSequence, AFileSwappedInUnderTheInfilesNameIsNotWritten) {
    for (const SwapCase& c : swap_cases) {
        SCOPED_TRACE(fs::path(c.outfile).string());
        ScratchDir dir;
        folder = dir.path();
        write_file(dir / L"in.seq", original);
        ASSERT_TRUE(CreateHardLinkW((dir / L"link.seq").c_str(), (dir / L"in.seq").c_str(), nullptr));
        swaps = 0;
        faulty.reopen = swap_then_reopen;
        faulty.make_file = refuse_new_file;  // so that the run would write whatever it opened
        int first = next_descriptor();
        InPlaceOutcome outcome =
            convert_in_place_at((dir / c.outfile).wstring(), conversion, nullptr, (dir / L"in.seq").wstring());
        EXPECT_EQ(outcome.result, c.result);
        ASSERT_FALSE(reopened_from.empty());
        EXPECT_EQ(reopened_from.front(), latest_input());
        if (outcome.result != 0) {
            EndingEventsHeld held;
            EXPECT_EQ(undo_pending_change(), 0);
        }
        close_descriptors_from(first);
        EXPECT_EQ(read_file(dir / L"in.seq"), someone_elses);
        const std::string& left = std::string(c.left) == "original" ? original : conversion;
        EXPECT_TRUE(read_file(dir / L"moved") == left);
        EXPECT_TRUE(read_file(dir / L"link.seq") == left);
        EXPECT_EQ(folder_names(dir.path()), (std::vector<std::wstring>{L"in.seq", L"link.seq", L"moved"}));
    }
}

// Another run on the file waits while a direct write is under way, though
// the run's read handle, which held the turn, is closed by then.
std::unique_ptr<StartedProgram> other_run;
bool other_run_waited = false;
void start_other_run(int /*file_handle*/) {
    std::wstring file = (folder / L"file.seq").wstring();
    other_run = std::make_unique<StartedProgram>(kelvano_program(), std::vector<std::wstring>{file, file});
    other_run_waited = !other_run->ended_within(1000);
}

TEST_F(InPlaceSequence, ADirectWriteKeepsTheTurnUntilItIsDone) {
    ScratchDir dir;
    folder = dir.path();
    fs::path file = dir / L"file.seq";
    write_file(file, original);
    const std::string same_length(original.size(), 'c');  // what the other run reads is as long as it measured
    faulty.make_file = refuse_new_file;
    InPlaceOutcome outcome = convert_in_place_at(file.wstring(), same_length, start_other_run);
    EXPECT_EQ(outcome.result, 0);
    ASSERT_NE(other_run, nullptr);
    Outcome other = other_run->finish();
    other_run.reset();
    EXPECT_TRUE(other_run_waited);
    EXPECT_EQ(other.status, 0u);
    EXPECT_EQ(other.out + other.err, "");
    EXPECT_TRUE(read_file(file) == convert(same_length, ConversionMode::Plain));  // converted again, whole
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"file.seq"});
}

// The stand-in's name and the backup's after it must fit into 255 UTF-16
// units: a long name is cut, never between the two halves of a surrogate
// pair. (Under Wine a name is also held to 255 bytes of UTF-8, which leaves
// no room for a pair just before the cut.)
struct LongName {
    std::wstring name;
    std::size_t kept;  // of the name, in the stand-in's
};

const LongName long_names[] = {
    {std::wstring(200, L'a'), 200},
    {std::wstring(235, L'a'), 235},
    {std::wstring(236, L'a'), 235},
    {std::wstring(255, L'a'), 235},
    {std::wstring(234, L'a') + L"\U0001F600" + std::wstring(10, L'b'), 234},  // the pair at the cut
    {std::wstring(200, L'a') + L"\U0001F600" + std::wstring(10, L'b'), 212},  // a pair kept whole
};

std::vector<std::wstring> names_while_converting;
void list_folder(int /*file_handle*/) { names_while_converting = folder_names(folder); }

bool has_lone_surrogate(const std::wstring& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        bool high = name[i] >= 0xD800 && name[i] <= 0xDBFF;
        bool low = name[i] >= 0xDC00 && name[i] <= 0xDFFF;
        bool next_low = i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF;
        if (low || (high && !next_low)) return true;
        if (high) ++i;
    }
    return false;
}

TEST_F(InPlaceSequence, ALongNameGetsAStandInNameThatFits) {
    for (const LongName& c : long_names) {
        SCOPED_TRACE(c.name.size());
        ScratchDir dir;
        folder = dir.path();
        fs::path file = dir / c.name;
        write_file(file, original);
        ASSERT_TRUE(fs::exists(file));
        std::uint64_t index = file_index(file);
        names_while_converting.clear();
        InPlaceOutcome outcome = convert_in_place_at(file.wstring(), conversion, list_folder);
        EXPECT_EQ(outcome.result, 0);
        ASSERT_EQ(names_while_converting.size(), 2u);
        const std::wstring& made = names_while_converting[0] == c.name ? names_while_converting[1]
                                                                       : names_while_converting[0];
        std::wstring expected_start = L"." + c.name.substr(0, c.kept) + L".kelvano-";
        EXPECT_TRUE(made.starts_with(expected_start));
        EXPECT_EQ(made.size(), expected_start.size() + 6);
        EXPECT_LE(made.size() + 4, 255u);  // with ".old"
        EXPECT_FALSE(has_lone_surrogate(made));
        EXPECT_NE(file_index(file), index);
        EXPECT_TRUE(read_file(file) == conversion);
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{c.name});
    }
}

// The run itself, with the fault put into it: a failure ends the process,
// the change undone first, and a loss told in words.
const std::string long_input(40000, 'A');  // converts in three requests
const std::string loss_report = "Error: the original could not be put back: Input/output error\n";
const std::string write_error = "Error writing output file.\n";

struct RunCase {
    const wchar_t* fault;  // as fault_run.cpp names it
    DWORD status;
    std::string out;
    std::string err;
    bool original_kept;    // else it is lost, and the report says so
};

const RunCase run_cases[] = {
    {L"direct write fails", 1, write_error, "", true},
    {L"direct write and restore fail", 1, write_error, loss_report, false},
    {L"stand-in write fails", 1, write_error, "", true},
    // FlushFileBuffers refused: the run says so, and the original stays.
    {L"stand-in flush fails", 1, "", "Error: Input/output error\n", true},
    {L"direct write flush fails", 1, "", "Error: Input/output error\n", true},
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << fs::path(c.fault).string(); }

class InPlaceRunTable : public testing::TestWithParam<RunCase> {};

TEST_P(InPlaceRunTable, ExactStreamsStatusAndFile) {
    const RunCase& c = GetParam();
    ScratchDir dir;
    fs::path file = dir / L"file.seq";
    write_file(file, long_input);
    Outcome outcome = run_with_fault(c.fault, {file.wstring(), file.wstring()});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    if (c.original_kept) {
        EXPECT_TRUE(read_file(file) == long_input);
    }
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"file.seq"});
}

INSTANTIATE_TEST_SUITE_P(Faults, InPlaceRunTable, testing::ValuesIn(run_cases),
                         [](const testing::TestParamInfo<RunCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

}  // namespace
}  // namespace kelvano::test
