// kelvano.exe as a cmd.exe user runs it: exact standard output, standard
// error, exit code and output file for each case.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_line_cases.h"
#include "engine_support.h"
#include "expected_texts.h"
#include "system/system.h"
#include "system/system_calls.h"
#include "windows/windows_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* absent = "\x01(no file)";  // the outfile does not exist afterwards

struct Case {
    const char* name;
    std::vector<std::wstring> args;  // "in", "out", "dir" and "ro" stand for files of the case
    std::string input;               // the infile's bytes, when there is one
    DWORD status;
    std::string out;
    std::string err;
    std::string outfile;             // the outfile's bytes afterwards, or `absent`
};

const std::string old_output = "old output";

// The runs that differ from POSIX: NUL, the read-only attribute, and a folder
// as outfile. The others are in command_line_cases.h.
std::vector<Case> cases() {
    return {
        {"NUL as infile", {L"NUL", L"out"}, "", 1, size_message, "", old_output},
        {"a read-only outfile is refused", {L"in", L"ro"}, text_input, 1, "", "Error: Permission denied\n",
         "read-only"},
        // Windows refuses to open a folder for writing as access denied,
        // where POSIX says "Is a directory".
        {"a folder as outfile", {L"in", L"dir"}, text_input, 1, "", "Error: Permission denied\n", absent},
        {"NUL as outfile takes the output", {L"in", L"NUL"}, text_input, 0, "", "", absent},
    };
}

// IN, OUT, DIR and MISSING/OUT of the shared cases, in the case's folder.
std::wstring shared_argument(const std::string& arg, const ScratchDir& dir) {
    if (arg == "IN") return (dir / L"in").wstring();
    if (arg == "OUT") return (dir / L"out").wstring();
    if (arg == "DIR") return (dir / L"dir").wstring();
    if (arg == "MISSING/OUT") return (dir / L"missing" / L"out").wstring();
    return std::wstring(arg.begin(), arg.end());  // the other arguments are ASCII
}

class CommandLineTable : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, ExactStreamsStatusAndOutfile) {
    const CommandLineCase& c = GetParam();
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    CreateDirectoryW((dir / L"dir").c_str(), nullptr);
    if (c.input) write_file(dir / L"in", *c.input);
    if (c.outfile_before) write_file(dir / L"out", *c.outfile_before);
    std::vector<std::wstring> args;
    for (const std::string& arg : c.args) args.push_back(shared_argument(arg, dir));

    Outcome outcome = run_kelvano(args);
    EXPECT_EQ(outcome.status, static_cast<DWORD>(c.status));
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    if (c.outfile_after) {
        EXPECT_EQ(to_hex(read_file(dir / L"out")), to_hex(*c.outfile_after));
    } else {
        EXPECT_FALSE(fs::exists(dir / L"out"));
    }
}

INSTANTIATE_TEST_SUITE_P(Program, CommandLineTable, testing::ValuesIn(command_line_cases),
                         [](const testing::TestParamInfo<CommandLineCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

class ProgramTable : public testing::TestWithParam<Case> {};

TEST_P(ProgramTable, ExactStreamsStatusAndOutfile) {
    const Case& c = GetParam();
    ScratchDir dir;
    if (!c.input.empty() || std::find(c.args.begin(), c.args.end(), L"in") != c.args.end()) {
        write_file(dir / L"in", c.input);
    }
    write_file(dir / L"out", old_output);
    write_file(dir / L"ro", "read-only");
    SetFileAttributesW((dir / L"ro").c_str(), FILE_ATTRIBUTE_READONLY);
    CreateDirectoryW((dir / L"dir").c_str(), nullptr);
    std::vector<std::wstring> args;
    for (const std::wstring& arg : c.args) {
        bool local = arg == L"in" || arg == L"out" || arg == L"ro" || arg == L"dir" || arg == L"missing";
        args.push_back(local ? (dir / arg).wstring() : arg);
    }
    if (c.args.size() >= 2 && c.args[1] == L"out") fs::remove(dir / L"out");
    if (c.outfile == old_output) write_file(dir / L"out", old_output);

    Outcome outcome = run_kelvano(args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    if (c.args.size() >= 2 && c.args[1] != L"dir" && c.args[1] != L"NUL") {
        fs::path outfile = dir / c.args[1];
        if (c.outfile == absent) {
            EXPECT_FALSE(fs::exists(outfile));
        } else {
            EXPECT_EQ(to_hex(read_file(outfile)), to_hex(c.outfile));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramTable, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) { return "case" + std::to_string(param.index); });

TEST(Program, TheUpperCaseNameRunsTheSameProgram) {
    std::wstring upper = kelvano_program();
    std::size_t name = upper.rfind(L'\\') + 1;
    upper.replace(name, std::wstring::npos, L"KELVANO.EXE");
    Outcome outcome = run_program(upper, {});
    EXPECT_EQ(outcome.status, 1u);
    EXPECT_EQ(outcome.out, usage);
}

TEST(Program, APipeAsInfileGetsTheSizeMessage) {
    ScratchDir dir;
    std::wstring pipe = L"\\\\.\\pipe\\kelvano-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    Outcome outcome = run_kelvano({pipe, (dir / L"out").wstring()});
    CloseHandle(server);
    EXPECT_EQ(outcome.status, 1u);
    EXPECT_EQ(outcome.out, size_message);
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(fs::exists(dir / L"out"));
}

// A length past 32 bits must be seen whole: its low 32 bits alone would say
// 6, and the run would read six bytes and write them out. Sparse where the
// file system has sparse files, so that the test needs no 4 GiB of disk.
TEST(Program, AnInputOf4GiBAndSixBytesGetsTheSizeMessage) {
    ScratchDir dir;
    fs::path huge = dir / L"huge.seq";
    const std::uint64_t length = (std::uint64_t{1} << 32) + 6;
    HANDLE file = CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);  // refused by some: no matter
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!sized) GTEST_SKIP() << "the file system refuses a file of 4 GiB and 6 bytes here (error " << error << ")";
    ASSERT_EQ(fs::file_size(huge), length);
    write_file(dir / L"out", old_output);

    Outcome outcome = run_kelvano({huge.wstring(), (dir / L"out").wstring()});
    EXPECT_EQ(outcome.status, 1u);
    EXPECT_EQ(outcome.out, size_message);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(read_file(dir / L"out"), old_output);
}

// The names a user may give beyond the plain ones: the device namespace
// (\\.\), the long form (\\?\), and a folder chain past MAX_PATH, which
// Windows takes only in the long form. Each case runs to another file, then
// in place, the infile and the outfile spelled as the case says: two
// spellings of one file are still that file.
enum class Spelling { plain, device, long_form };

struct NameCase {
    const char* name;
    Spelling infile;
    Spelling outfile;
    bool deep;  // the folder's full path longer than MAX_PATH
};

const NameCase name_cases[] = {
    {"device namespace", Spelling::device, Spelling::device, false},
    {"long form", Spelling::long_form, Spelling::long_form, false},
    {"device namespace in, long form out", Spelling::device, Spelling::long_form, false},
    {"plain in, device namespace out", Spelling::plain, Spelling::device, false},
    {"deep, plain", Spelling::plain, Spelling::plain, true},
    {"deep, long form in, plain out", Spelling::long_form, Spelling::plain, true},
    {"deep, plain in, long form out", Spelling::plain, Spelling::long_form, true},
    {"deep, device namespace", Spelling::device, Spelling::device, true},
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

std::wstring spelled(Spelling spelling, const fs::path& path) {
    std::wstring full = fs::absolute(path).make_preferred().wstring();
    switch (spelling) {
        case Spelling::device: return L"\\\\.\\" + full;
        case Spelling::long_form: return L"\\\\?\\" + full;
        case Spelling::plain: break;
    }
    return full;
}

// Made and read through the long form, which every depth takes.
fs::path folder_chain_past_max_path(const fs::path& top) {
    fs::path deep = top;
    while (deep.wstring().size() <= 300) {
        deep /= std::wstring(40, L'd');
        if (!CreateDirectoryW(spelled(Spelling::long_form, deep).c_str(), nullptr)) return {};
    }
    return deep;
}

// The names in `folder`, through FindFirstFileW: std::filesystem's listing
// here, given the long form of a folder past MAX_PATH, lists the current
// folder instead.
std::vector<std::wstring> names_in(const fs::path& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((spelled(Spelling::long_form, folder) + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

class NameTable : public testing::TestWithParam<NameCase> {};

TEST_P(NameTable, TheFilesAreReachedToAnotherFileAndInPlace) {
    const NameCase& c = GetParam();
    ScratchDir dir;
    fs::path folder = c.deep ? folder_chain_past_max_path(dir.path()) : dir.path();
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(folder.wstring().size() > MAX_PATH, c.deep);
    fs::path in = folder / L"in.seq";
    fs::path out = folder / L"out.txt";
    write_file(spelled(Spelling::long_form, in), text_input);
    write_file(spelled(Spelling::long_form, out), old_output);

    Outcome outcome = run_kelvano({spelled(c.infile, in), spelled(c.outfile, out)});
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(to_hex(read_file(spelled(Spelling::long_form, out))), to_hex(text_output));
    EXPECT_EQ(read_file(spelled(Spelling::long_form, in)), text_input);

    std::uint64_t index = file_index(spelled(Spelling::long_form, in));
    outcome = run_kelvano({spelled(c.infile, in), spelled(c.outfile, in)});
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(to_hex(read_file(spelled(Spelling::long_form, in))), to_hex(text_output));
    EXPECT_NE(file_index(spelled(Spelling::long_form, in)), index);  // replaced through the stand-in
    EXPECT_EQ(names_in(folder), (std::vector<std::wstring>{L"in.seq", L"out.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Program, NameTable, testing::ValuesIn(name_cases),
                         [](const testing::TestParamInfo<NameCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

// A link whose target's full path is MAX_PATH or longer, where Wine gives
// no final path: the target is what is replaced, and the link stays a link
// to it. Were the link's own name taken for the file, the conversion would
// take the link's place and the target, moved to the backup name through
// the link, would be deleted.
TEST(Program, InPlaceThroughALinkToADeepFileConvertsTheTarget) {
    ScratchDir dir;
    fs::path folder = folder_chain_past_max_path(dir.path());
    ASSERT_FALSE(folder.empty());
    fs::path target = folder / L"target.seq";
    write_file(spelled(Spelling::long_form, target), text_input);
    fs::path link = dir / L"link.seq";
    if (!make_symbolic_link(link, spelled(Spelling::long_form, target))) GTEST_SKIP() << "no symbolic link can be made here";
    ASSERT_EQ(read_file(link), text_input);

    Outcome outcome = run_kelvano({link.wstring(), link.wstring()});
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(to_hex(read_file(spelled(Spelling::long_form, target))), to_hex(text_output));
    EXPECT_EQ(names_in(folder), std::vector<std::wstring>{L"target.seq"});
    // Still the link: a file written in the target's place shows through it.
    write_file(spelled(Spelling::long_form, target), old_output);
    EXPECT_EQ(read_file(link), old_output);
}

TEST(Program, NamesWithNonAsciiLettersReachTheFiles) {
    ScratchDir dir;
    fs::path in = dir / L"Gr\u00FC\u00DFe \u65E5\u672C.seq";
    fs::path out = dir / L"\u0421\u043B\u043E\u0432\u043E.txt";
    write_file(in, text_input);
    Outcome outcome = run_kelvano({in.wstring(), out.wstring()});
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(to_hex(read_file(out)), to_hex(text_output));
}

TEST(Program, PathsLongerThanMaxPathWork) {
    ScratchDir dir;
    fs::path deep = dir.path();
    while (deep.wstring().size() < 300) {
        deep /= std::wstring(40, L'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep.wstring()).c_str(), nullptr));
    }
    fs::path in = deep / L"in.seq";
    fs::path out = deep / L"out.txt";
    HANDLE file = CreateFileW((L"\\\\?\\" + in.wstring()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text_input.data(), static_cast<DWORD>(text_input.size()), &written, nullptr);
    CloseHandle(file);

    Outcome outcome = run_kelvano({in.wstring(), out.wstring()});
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(to_hex(read_file(L"\\\\?\\" + out.wstring())), to_hex(text_output));
    // In place too: the new file and the replacement take long paths.
    outcome = run_kelvano({in.wstring(), in.wstring()});
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(to_hex(read_file(L"\\\\?\\" + in.wstring())), to_hex(text_output));
}

TEST(Program, WithoutStandardOutputTheMessageIsDroppedAndNoFileTakesItsPlace) {
    ScratchDir dir;
    write_file(dir / L"in", text_input);
    Outcome outcome = run_kelvano({(dir / L"in").wstring(), (dir / L"out").wstring(), L"X"}, {.without_stdout = true});
    EXPECT_EQ(outcome.status, 1u);
    EXPECT_FALSE(fs::exists(dir / L"out"));
    outcome = run_kelvano({(dir / L"in").wstring(), (dir / L"out").wstring()}, {.without_stdout = true});
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(to_hex(read_file(dir / L"out")), to_hex(text_output));
}

// A standard output that the process did not have at its start, whose
// place a file the run opens later may take: missing altogether, or a
// handle value not open at the start that the outfile is then given. The
// write failure's message is dropped rather than written into the outfile,
// which keeps only what the run wrote to it, nothing. The same run with
// standard output there shows that the message is printed at all.
struct MissingOutputCase {
    const char* name;
    const wchar_t* fault;  // as fault_run.cpp names it
    Start start;
};

const MissingOutputCase missing_output_cases[] = {
    {"no standard output", L"output write fails", {.without_stdout = true}},
    {"standard output a handle the outfile takes", L"output write fails, standard output taken by the next file",
     {}},
};

TEST(Program, AStandardOutputMissingAtTheStartGetsNoMessageOnceAFileIsOpened) {
    ScratchDir dir;
    write_file(dir / L"in", text_input);
    Outcome shown = run_with_fault(L"output write fails", {(dir / L"in").wstring(), (dir / L"out").wstring()});
    EXPECT_EQ(shown.status, 1u);
    EXPECT_EQ(shown.out, write_error);
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(to_hex(read_file(dir / L"out")), "");
    for (const MissingOutputCase& c : missing_output_cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / L"out", old_output);
        Outcome outcome = run_with_fault(c.fault, {(dir / L"in").wstring(), (dir / L"out").wstring()}, c.start);
        EXPECT_EQ(outcome.status, 1u);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(to_hex(read_file(dir / L"out")), "");
    }
}

TEST(Program, InPlaceReplacesTheFileAndLeavesNothingElse) {
    ScratchDir dir;
    fs::path file = dir / L"letter.seq";
    write_file(file, text_input);
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    std::uint64_t index = file_index(file);
    // Another spelling of the same name: the file system ignores case.
    Outcome outcome = run_kelvano({file.wstring(), (dir / L"LETTER.SEQ").wstring()});
    EXPECT_NE(file_index(file), index);  // replaced, not written over
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(to_hex(read_file(file)), to_hex(text_output));
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"letter.seq"});
    EXPECT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// A virus scanner or an indexer may hold the file open without sharing its
// deletion, an editor may hold it open for writing: the file cannot be
// replaced, and is written directly, its other handle still working.
TEST(Program, InPlaceOnAFileHeldOpenByAnotherProgramIsWrittenDirectly) {
    for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}, DWORD{GENERIC_READ | GENERIC_WRITE}}) {
        SCOPED_TRACE(access);
        ScratchDir dir;
        fs::path file = dir / L"letter.seq";
        write_file(file, text_input);
        HANDLE held = CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        std::uint64_t index = file_index(file);
        Outcome outcome = run_kelvano({file.wstring(), file.wstring()});
        BY_HANDLE_FILE_INFORMATION information{};
        EXPECT_TRUE(GetFileInformationByHandle(held, &information));
        EXPECT_EQ(information.nFileSizeLow, text_output.size());
        CloseHandle(held);
        EXPECT_EQ(file_index(file), index);
        EXPECT_EQ(outcome.status, 0u);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(to_hex(read_file(file)), to_hex(text_output));
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"letter.seq"});
    }
}

// Runs on one file take turns by a lock on a byte far past the data, which
// a run that another holds waits for, and then gives up, the file untouched.
TEST(Program, InPlaceOnAFileAnotherRunHoldsGivesUpAfterAWait) {
    ScratchDir dir;
    fs::path file = dir / L"letter.seq";
    write_file(file, text_input);
    int other_run = open_input(file.c_str());
    ASSERT_GE(other_run, 0);
    ASSERT_EQ(system_calls.lock(other_run), 0);
    ULONGLONG start = GetTickCount64();
    Outcome outcome = run_kelvano({file.wstring(), file.wstring()});
    ULONGLONG waited = GetTickCount64() - start;
    system_calls.close(other_run);
    EXPECT_EQ(outcome.status, 1u);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: Resource temporarily unavailable\n");
    EXPECT_GE(waited, 4000u);
    EXPECT_EQ(read_file(file), text_input);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"letter.seq"});
    // The lock taken, the file is free again.
    outcome = run_kelvano({file.wstring(), file.wstring()});
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(to_hex(read_file(file)), to_hex(text_output));
}

// Ten runs at once on one file: each converts the file it finds once it has
// its turn, or gives up, or finds the name between ReplaceFileW's two
// renames (Wine makes them apart) and fails as it would on any missing or
// busy file. Afterwards the file holds the conversion repeated at most as
// often as runs succeeded, and nothing lies beside it: no stand-in, no
// backup of the original.
TEST(Program, TenRunsAtOnceOnOneFileLeaveOneFileConverted) {
    const std::vector<std::string> allowed_errors = {
        "", "Error: Resource temporarily unavailable\n", "Error: No such file or directory\n",
        "Error: Permission denied\n"};
    std::vector<std::string> repeated{text_input};
    for (int times = 1; times <= 10; ++times) repeated.push_back(convert(repeated.back(), ConversionMode::Plain));
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(trial);
        ScratchDir dir;
        fs::path file = dir / L"f.seq";
        write_file(file, text_input);
        std::vector<Outcome> outcomes = run_together(kelvano_program(), {file.wstring(), file.wstring()}, 10);
        std::size_t succeeded = 0;
        for (const Outcome& outcome : outcomes) {
            if (!outcome.started) continue;  // reported as such: no run to count
            EXPECT_EQ(outcome.out, "");
            EXPECT_NE(std::find(allowed_errors.begin(), allowed_errors.end(), outcome.err), allowed_errors.end())
                << outcome.err;
            EXPECT_EQ(outcome.status, outcome.err.empty() ? 0u : 1u);
            if (outcome.status == 0) ++succeeded;
        }
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"f.seq"});
        std::string left = read_file(file);
        auto found = std::find(repeated.begin() + 1, repeated.begin() + 1 + static_cast<std::ptrdiff_t>(succeeded), left);
        EXPECT_GE(succeeded, 1u);
        EXPECT_NE(found, repeated.begin() + 1 + static_cast<std::ptrdiff_t>(succeeded)) << to_hex(left);
    }
}

TEST(Program, InPlaceOnAReadOnlyFileIsRefused) {
    ScratchDir dir;
    fs::path file = dir / L"letter.seq";
    write_file(file, text_input);
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    Outcome outcome = run_kelvano({file.wstring(), file.wstring()});
    EXPECT_EQ(outcome.status, 1u);
    EXPECT_EQ(outcome.err, "Error: Permission denied\n");
    EXPECT_EQ(read_file(file), text_input);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"letter.seq"});
}

// Characters that Windows forbids in a name, in the infile's name or the
// outfile's: the file cannot be there, as for a name that is missing.
TEST(Program, ANameWithACharacterWindowsForbidsIsNoSuchFile) {
    ScratchDir dir;
    write_file(dir / L"in.seq", text_input);
    write_file(dir / L"out.txt", old_output);
    for (const wchar_t* name : {L"a<b", L"a>b", L"a|b", L"a\"b", L"a?b", L"a*b"}) {
        SCOPED_TRACE(fs::path(name).string());
        std::wstring forbidden = (dir.path() / L"x").wstring();
        forbidden.replace(forbidden.size() - 1, 1, name);
        Outcome outcome = run_kelvano({forbidden, (dir / L"out.txt").wstring()});
        EXPECT_EQ(outcome.status, 1u);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, no_such_file);
        EXPECT_EQ(read_file(dir / L"out.txt"), old_output);
        outcome = run_kelvano({(dir / L"in.seq").wstring(), forbidden});
        EXPECT_EQ(outcome.status, 1u);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, no_such_file);
    }
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::wstring>{L"in.seq", L"out.txt"}));
}

// A viewer that has the outfile open for reading, sharing its writing,
// does not keep the run from converting into it.
TEST(Program, AnOutfileAnotherProgramHasOpenForReadingIsConvertedInto) {
    ScratchDir dir;
    write_file(dir / L"in.seq", text_input);
    write_file(dir / L"out.txt", old_output);
    HANDLE viewer = CreateFileW((dir / L"out.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    Outcome outcome = run_kelvano({(dir / L"in.seq").wstring(), (dir / L"out.txt").wstring()});
    CloseHandle(viewer);
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(to_hex(read_file(dir / L"out.txt")), to_hex(text_output));
}

// The system and archive attributes (and the hidden one) stay with the
// file, whether it is replaced or, held open by another program, written
// directly. (Wine gives every file the archive attribute, so that one
// whose archive attribute is clear cannot be tried here.)
TEST(Program, InPlaceKeepsTheSystemAndArchiveAttributesOnBothPaths) {
    constexpr DWORD kept = FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN;
    for (DWORD attributes : {DWORD{FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE}, kept}) {
        for (bool held : {false, true}) {
            SCOPED_TRACE(testing::Message() << attributes << (held ? " held, written directly" : " replaced"));
            ScratchDir dir;
            fs::path file = dir / L"letter.seq";
            write_file(file, text_input);
            ASSERT_TRUE(SetFileAttributesW(file.c_str(), attributes));
            HANDLE other = INVALID_HANDLE_VALUE;
            if (held) {
                other = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                ASSERT_NE(other, INVALID_HANDLE_VALUE);
            }
            std::uint64_t index = file_index(file);
            Outcome outcome = run_kelvano({file.wstring(), file.wstring()});
            if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
            EXPECT_EQ(outcome.status, 0u);
            EXPECT_EQ(outcome.out + outcome.err, "");
            EXPECT_EQ(file_index(file) == index, held);
            EXPECT_EQ(to_hex(read_file(file)), to_hex(text_output));
            EXPECT_EQ(GetFileAttributesW(file.c_str()) & kept, attributes);
        }
    }
}

// Ten runs at once on a file another program holds open: each replacement
// is refused, and each run then writes the file directly in its own turn,
// so that no run's bytes are mixed with another's. A run that started over
// let go of the input, its turn and its write handle: none of the ten is
// kept waiting until it gives up, as a run alone on the file never is.
TEST(Program, TenRunsAtOnceOnAHeldFileTakeTurnsWritingItDirectly) {
    std::vector<std::string> repeated{text_input};
    for (int times = 1; times <= 10; ++times) repeated.push_back(convert(repeated.back(), ConversionMode::Plain));
    ScratchDir dir;
    fs::path file = dir / L"f.seq";
    write_file(file, text_input);
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::uint64_t index = file_index(file);
    std::vector<Outcome> outcomes = run_together(kelvano_program(), {file.wstring(), file.wstring()}, 10);
    CloseHandle(held);
    std::size_t succeeded = 0;
    for (const Outcome& outcome : outcomes) {
        if (!outcome.started) continue;  // reported as such: no run to count
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(outcome.status, 0u);
        if (outcome.status == 0) ++succeeded;
    }
    EXPECT_EQ(file_index(file), index);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"f.seq"});
    EXPECT_EQ(to_hex(read_file(file)), to_hex(repeated[succeeded]));
}

// Two small tmpfs volumes, mounted for the run where it may be: Wine gives
// both the volume serial 0, and each numbers its files from the same start,
// so that a file on one can have the identity of a file on the other. Two
// such files are two files: the outfile is written, the infile left alone,
// also where the outfile is held open, which would send an in-place run to
// write the file directly.
fs::path volume(const wchar_t* name) { return fs::path(KELVANO_VOLUMES) / name; }

// Files made on both until two have one identity; empty where none did.
std::pair<fs::path, fs::path> files_of_one_identity(const ScratchDir& a, const ScratchDir& b) {
    fs::path in = a / L"in0.seq";
    fs::path out = b / L"out0.txt";
    write_file(in, text_input);
    write_file(out, old_output);
    for (int made = 1; made < 200 && file_index(in) != file_index(out); ++made) {
        bool behind = file_index(in) < file_index(out);
        fs::path& next = behind ? in : out;
        next = (behind ? a : b) / ((behind ? L"in" : L"out") + std::to_wstring(made) + (behind ? L".seq" : L".txt"));
        write_file(next, behind ? text_input : old_output);
    }
    if (file_index(in) != file_index(out)) return {};
    return {in, out};
}

std::uint32_t volume_serial(const fs::path& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return information.dwVolumeSerialNumber;
}

TEST(Program, TwoFilesOfOneIdentityOnTwoVolumesAreTwoFiles) {
    if (!fs::exists(volume(L"a") / L".mounted") || !fs::exists(volume(L"b") / L".mounted")) {
        GTEST_SKIP() << "no two tmpfs volumes for this run (they need root)";
    }
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "outfile held open" : "outfile not held");
        ScratchDir a(volume(L"a"));
        ScratchDir b(volume(L"b"));
        auto [in, out] = files_of_one_identity(a, b);
        ASSERT_FALSE(in.empty()) << "no two files of one identity were made";
        if (volume_serial(in) != volume_serial(out)) GTEST_SKIP() << "the volumes have serials of their own here";
        HANDLE other = INVALID_HANDLE_VALUE;
        if (held) {
            other = CreateFileW(out.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(other, INVALID_HANDLE_VALUE);
        }
        std::uint64_t index = file_index(out);
        Outcome outcome = run_kelvano({in.wstring(), out.wstring()});
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
        EXPECT_EQ(outcome.status, 0u);
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(read_file(in), text_input);
        EXPECT_EQ(to_hex(read_file(out)), to_hex(text_output));
        EXPECT_EQ(file_index(out), index);  // written as an outfile is, not replaced
        for (const ScratchDir* folder : {&a, &b}) {
            for (const std::wstring& name : folder_names(folder->path())) EXPECT_NE(name[0], L'.');  // no stand-in
        }
    }
}

// Under load CreateProcessW may fail for a moment: a run that could not be
// started is started again, and one that never starts is reported as such,
// not taken for a run that failed (whose status the test would then read
// as 0xFFFFFFFF).
int refused_starts = 0;
int starts_to_refuse = 0;
BOOL start_after_refusals(const wchar_t* program, wchar_t* line, STARTUPINFOW* startup, PROCESS_INFORMATION* process) {
    if (++refused_starts <= starts_to_refuse) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return CreateProcessW(program, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, startup, process);
}

struct ProgramStartTest : testing::Test {
    void TearDown() override { start_process = saved; }
    StartProcess saved = start_process;
};

TEST_F(ProgramStartTest, AStartThatFailsIsTriedAgain) {
    refused_starts = 0;
    starts_to_refuse = start_tries - 1;
    start_process = start_after_refusals;
    Outcome outcome = run_kelvano({});
    EXPECT_TRUE(outcome.started);
    EXPECT_EQ(refused_starts, start_tries);
    EXPECT_EQ(outcome.status, 1u);
    EXPECT_EQ(outcome.out, usage);
}

TEST_F(ProgramStartTest, AStartThatNeverGoesThroughIsReportedAsSuch) {
    refused_starts = 0;
    starts_to_refuse = start_tries;
    start_process = start_after_refusals;
    Outcome outcome;
    EXPECT_NONFATAL_FAILURE(outcome = run_kelvano({}), "no run took place");
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(refused_starts, start_tries);
}

// A 32 KiB tmpfs, mounted for the run where it may be, reached through Z:.
// The new file cannot be written whole, nor can the longer conversion
// directly: the original is put back.
TEST(Program, OnAFullDiskTheOriginalIsKept) {
    fs::path disk = KELVANO_FULL_DISK;
    if (!fs::exists(disk / L".mounted")) GTEST_SKIP() << "no full-disk tmpfs for this run (it needs root)";
    ScratchDir dir(disk);
    fs::path file = dir / L"lines.seq";
    std::string input(20000, '\x0D');  // 20000 bytes that become 40000
    write_file(file, input);
    ASSERT_EQ(read_file(file).size(), input.size());
    Outcome outcome = run_kelvano({file.wstring(), file.wstring()});
    EXPECT_EQ(outcome.status, 1u);
    EXPECT_EQ(outcome.out, write_error);
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(read_file(file) == input);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"lines.seq"});
}

}  // namespace
}  // namespace kelvano::test
