// Helpers of the Windows tests: the real kelvano.exe started as cmd.exe
// would start it, and scratch folders and files.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kelvano::test {

struct Outcome {
    DWORD status = 0;  // the exit code
    std::string out;
    std::string err;
};

// How the program is started, beyond its arguments.
struct Start {
    bool without_stdout = false;  // standard output missing, as a GUI parent may leave it
};

// The command line that hands `args` to a C runtime program unchanged.
std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args);

// Runs `program` through CreateProcessW, standard input from NUL, standard
// output and error into files, and waits for it.
Outcome run_program(const std::wstring& program, const std::vector<std::wstring>& args, const Start& start = {});
Outcome run_kelvano(const std::vector<std::wstring>& args, const Start& start = {});

std::wstring kelvano_program();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::vector<std::wstring> folder_names(const std::filesystem::path& folder);

// Opens the input at `path` and starts the in-place steps on it, as the run
// does, with `original` as the read buffer. Both must outlive the steps.
// False, with the failure reported, when that fails.
bool start_in_place(const std::wstring& path, const std::string& original);

// A make_file call for the seam: the folder takes no new file.
int refuse_new_file(const wchar_t* path);

// A fresh folder for one test, removed afterwards.
class ScratchDir {
public:
    ScratchDir();
    explicit ScratchDir(const std::filesystem::path& parent);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path operator/(const std::wstring& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace kelvano::test
