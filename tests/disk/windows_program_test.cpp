// kelvano-disk.exe as cmd.exe starts it, under Wine: its streams, status
// and files for a loose file and a PC64 container, wide names, CREATE_NEW
// against a file that is there, and an image's folder in the way. The
// images themselves are compared with the POSIX build's folders by
// tests/disk/compare-under-wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "windows/windows_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

std::wstring disk_program() {
    std::wstring program = KELVANO_DISK_PROGRAM;
    std::replace(program.begin(), program.end(), L'/', L'\\');
    return program;
}

Outcome run_disk(const std::vector<std::wstring>& args) { return run_program(disk_program(), args); }

std::string example(const char* name) { return read_file(fs::path(KELVANO_EXAMPLES) / name); }

TEST(DiskProgram, HelpAndUsageError) {
    Outcome help = run_disk({L"--help"});
    EXPECT_EQ(help.status, 0u);
    EXPECT_EQ(help.out.rfind("Usage: kelvano-disk [OPTION]... IMAGE [FOLDER]\n", 0), 0u) << help.out;
    Outcome wrong = run_disk({L"--bogus"});
    EXPECT_EQ(wrong.status, 1u);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "kelvano-disk: unrecognized option '--bogus'\nTry 'kelvano-disk --help' for more information.\n");
}

// A drop onto the .exe hands it the file's full path: its text goes beside it.
TEST(DiskProgram, LooseFileBesideItWithAWideName) {
    ScratchDir dir;
    const std::wstring input = L"\u00dcbung \u043f\u0438\u0441\u044c\u043c\u043e.seq";
    const std::wstring output = L"\u00dcbung \u043f\u0438\u0441\u044c\u043c\u043e.txt";
    write_file(dir / input, example("letter.seq"));
    Outcome outcome = run_disk({(dir / input).wstring()});
    EXPECT_EQ(outcome.status, 0u) << outcome.err;
    EXPECT_EQ(read_file(dir / output), example("expected/letter.txt"));
    // CREATE_NEW: run again, the text is there and stays as it is.
    write_file(dir / output, "mine");
    outcome = run_disk({(dir / input).wstring()});
    EXPECT_EQ(outcome.status, 1u);
    EXPECT_NE(outcome.err.find(": File exists; not overwritten\n"), std::string::npos) << outcome.err;
    EXPECT_EQ(read_file(dir / output), "mine");
}

TEST(DiskProgram, ContainerIntoAFolder) {
    ScratchDir dir;
    std::string header(26, '\0');
    header.replace(0, 7, "C64File");
    header.replace(8, 9, "COUNTDOWN");
    write_file(dir / L"COUNTDOW.P00", header + example("countdown.prg"));
    Outcome outcome = run_disk({(dir / L"COUNTDOW.P00").wstring(), (dir / L"texts").wstring()});
    EXPECT_EQ(outcome.status, 0u) << outcome.err;
    EXPECT_EQ(folder_names(dir / L"texts"), std::vector<std::wstring>{L"countdown.txt"});
    EXPECT_EQ(read_file(dir / L"texts" / L"countdown.txt"), example("expected/countdown.txt"));
}

TEST(DiskProgram, FolderInTheWay) {
    ScratchDir dir;
    std::string image(174848, '\0');
    image[91392] = 18;  // the BAM at 18/0 links to the directory at 18/1
    image[91393] = 1;
    image[91394] = 0x41;
    image[91392 + 256 + 1] = static_cast<char>(0xFF);
    write_file(dir / L"disk.d64", image);
    fs::create_directory(dir / L"disk");
    write_file(dir / L"disk" / L"keep", "kept");
    Outcome outcome = run_disk({(dir / L"disk.d64").wstring()});
    EXPECT_EQ(outcome.status, 1u);
    EXPECT_NE(outcome.err.find(": not empty; nothing written\n"), std::string::npos) << outcome.err;
    EXPECT_EQ(folder_names(dir / L"disk"), std::vector<std::wstring>{L"keep"});
}

}  // namespace
}  // namespace kelvano::test
