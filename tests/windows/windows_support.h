// Helpers of the Windows tests: the real kelvano.exe started as cmd.exe
// would start it, the in-place sequence run in-process on a file, and
// scratch folders and files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvano::test {

struct Outcome {
    DWORD status = 0;  // the exit code
    std::string out;
    std::string err;
    bool started = true;  // false: the process could not be started, and the test was told so
};

// How the program is started, beyond its arguments.
struct Start {
    bool without_stdout = false;  // standard output missing, as a GUI parent may leave it
};

// Whether this process is the child that runs one test apart.
bool in_test_child();

// Runs the current test again, alone, in a child process of this test
// program, for a test that raises a console event: an event that no handler
// of the run's takes ends the process it is raised in, and would end the
// whole test program part-way. Fails the test unless the child ran the test
// and it passed.
void run_this_test_apart();

// How StartedProgram starts a process: CreateProcessW, or a test's own.
using StartProcess = BOOL (*)(const wchar_t* program, wchar_t* line, STARTUPINFOW* startup,
                              PROCESS_INFORMATION* process);
extern StartProcess start_process;
// How often, and how far apart, a start that fails is tried again: under
// load CreateProcessW may fail for want of memory or handles for a moment.
inline constexpr int start_tries = 5;

// The command line that hands `args` to a C runtime program unchanged.
std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args);

// Runs `program` through CreateProcessW, standard input from NUL, standard
// output and error into files, and waits for it.
Outcome run_program(const std::wstring& program, const std::vector<std::wstring>& args, const Start& start = {});
Outcome run_kelvano(const std::vector<std::wstring>& args, const Start& start = {});
// `count` runs of `program` started at once, each as run_program() starts
// one; their outcomes once all have ended.
std::vector<Outcome> run_together(const std::wstring& program, const std::vector<std::wstring>& args, int count);

std::wstring kelvano_program();

// kelvano.exe's run with one fault put into its system calls first (the
// names are in fault_run.cpp): `kelvano_faults <fault> <args>`.
Outcome run_with_fault(const std::wstring& fault, const std::vector<std::wstring>& args, const Start& start = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::vector<std::wstring> folder_names(const std::filesystem::path& folder);
// The file index: the same while a file is written in place, new when it is
// replaced by another file.
std::uint64_t file_index(const std::filesystem::path& path);

// What one in-process in-place conversion did.
struct InPlaceOutcome {
    int result = -1;        // convert_in_place()'s
    int reads = 0;          // of the input, each whole and closed
    bool written = true;    // every write request of the last conversion took all it was given
    bool converted = false; // the conversion was written at all
};

// Converts the file at `path` onto itself in-process as the run does: the
// input opened and described, then convert_in_place() with a job that reads
// the input whole and writes `conversion` in the writer's 16384-byte
// requests. `during`, where given, is called with the handle written to
// before the first request. The input is opened by `infile` where given,
// another name of the same file. Nothing is undone: a failed run leaves that to
// the report, as the program does.
InPlaceOutcome convert_in_place_at(const std::wstring& path, const std::string& conversion,
                                   void (*during)(int file_handle) = nullptr, const std::wstring& infile = L"");
// The input's handle in the latest conversion.
int latest_input();

// The lowest descriptor that the C runtime would give out next.
int next_descriptor();
// Closes every descriptor from `first` on, as the end of the process would;
// the number closed.
int close_descriptors_from(int first);

// A make_file call for the seam: the folder takes no new file.
int refuse_new_file(const wchar_t* path);

// A symbolic link at `link` to `target`: CreateSymbolicLinkW, or, under Wine,
// whose call makes none, the system's own `ln -s`. False where neither can.
bool make_symbolic_link(const std::filesystem::path& link, const std::filesystem::path& target);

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

// A program started as run_program() starts one, not waited for yet; the
// destructor waits for it.
class StartedProgram {
public:
    StartedProgram(const std::wstring& program, const std::vector<std::wstring>& args, const Start& start = {});
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    bool ended_within(DWORD milliseconds) const;
    Outcome finish();

private:
    ScratchDir streams_;
    HANDLE process_ = nullptr;
    DWORD start_error_ = 0;
    bool started_ = false;
};

}  // namespace kelvano::test
