// kelvano.exe as a cmd.exe user runs it: exact standard output, standard
// error, exit code and output file for each case.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_support.h"
#include "expected_texts.h"
#include "windows/windows_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

// "HELLO", CR, LF, 0x1A (the DOS end of file), "H", CR: Plain mode drops the
// LF and the 0x1A, and ends each line with CR LF. Read or written as text,
// the 0x1A would end the input and each LF would gain a CR.
const std::string text_input = "\xC8\xC5\xCC\xCC\xCF\x0D\x0A\x1A\xC8\x0D";
const std::string text_output = "HELLO\r\nH\r\n";
// In a SpeedScript document the same bytes are the screen codes of z, j
// and m: each must reach the conversion as it is.
const std::string document_input = "\x08\x1A\x0A\x0D\x0D\x0A\x1A\x09\x1F";
const std::string document_output = "hzjmmjzi\r\n";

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

std::vector<Case> cases() {
    return {
        {"no arguments: the usage text", {}, "", 1, usage, "", absent},
        {"one argument", {L"in"}, text_input, 1, usage, "", absent},
        {"five arguments", {L"in", L"out", L"B", L"x"}, text_input, 1, usage, "", absent},
        {"an unknown option: the output is not touched", {L"in", L"out", L"X"}, text_input, 1, invalid_option,
         "", old_output},
        {"Plain: CR LF line ends, no LF or 0x1A of the input", {L"in", L"out"}, text_input, 0, "", "", text_output},
        {"SpeedScript: 0x1A, LF and CR read as bytes", {L"in", L"out", L"s"}, document_input, 0, "", "",
         document_output},
        {"lower-case b selects BASIC", {L"in", L"out", L"basic"}, hex("01 08 0C 08 0A 00 99 20 22 48 49 22 00 00 00"),
         0, "", "", "10 PRINT \"hi\"\r\n"},
        {"S selects SpeedScript", {L"in", L"out", L"S"}, hex("08 09 1F"), 0, "", "", "hi\r\n"},
        {"a missing infile", {L"missing", L"out"}, "", 1, "", "Error: No such file or directory\n", old_output},
        {"an empty infile", {L"in", L"out"}, "", 1, size_message, "", old_output},
        {"65535 bytes is too large", {L"in", L"out"}, std::string(65535, 'A'), 1, size_message, "", old_output},
        {"65534 bytes converts", {L"in", L"out"}, std::string(65534, '\x41'), 0, "", "", std::string(65534, 'a')},
        {"a folder as infile", {L"dir", L"out"}, "", 1, size_message, "", old_output},
        {"NUL as infile", {L"NUL", L"out"}, "", 1, size_message, "", old_output},
        {"a read-only outfile is refused", {L"in", L"ro"}, text_input, 1, "", "Error: Permission denied\n",
         "read-only"},
        // Windows refuses to open a folder for writing as access denied,
        // where POSIX says "Is a directory".
        {"a folder as outfile", {L"in", L"dir"}, text_input, 1, "", "Error: Permission denied\n", absent},
        {"NUL as outfile takes the output", {L"in", L"NUL"}, text_input, 0, "", "", absent},
    };
}

// The file index: the same while a file is written in place, new when it
// is replaced by another file.
std::uint64_t file_index(const fs::path& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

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
// deletion: the file cannot be replaced, and is written directly.
TEST(Program, InPlaceOnAFileHeldOpenByAnotherProgramIsWrittenDirectly) {
    ScratchDir dir;
    fs::path file = dir / L"letter.seq";
    write_file(file, text_input);
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::uint64_t index = file_index(file);
    Outcome outcome = run_kelvano({file.wstring(), file.wstring()});
    CloseHandle(held);
    EXPECT_EQ(file_index(file), index);
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(to_hex(read_file(file)), to_hex(text_output));
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"letter.seq"});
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
