/*
 * Starts programs with their standard streams kept in files, runs the in-place conversion inside
 * the test process, and provides scratch folders and file probes. A start goes through
 * command_line() and the start_process pointer into a StartedProgram, whose finish() waits for the
 * end and collects the exit code and both streams. The in-place path shares job_state and the
 * global system_calls table between convert_in_place_at() and its callbacks, so conversions must
 * run one at a time.
 */
#include "windows/windows_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>

#include "system/in_place.h"
#include "system/system.h"
#include "system/system_calls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>

namespace kelvano::test {

namespace fs = std::filesystem;

namespace {

// Backslashes before a quote are doubled, and the quote escaped; elsewhere
// they stand as they are.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An empty argument must be quoted too, or it would vanish from the child's argument list.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean: one before a
        // quote becomes three and then the quote, while the one in `a\b c` stays single.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // The closing quote follows these, so they are doubled: `C:\my dir\` ends in `\\"`. A single
    // one would escape the closing quote.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

HANDLE inheritable(const fs::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Only the three handles made for it: the test's own standard handles are
// inheritable under Wine, and a process started from the program that
// outlived it would keep the test's output open after the test ends.
void keep_own_handles_to_the_test() {
    for (DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        // The flag stays cleared for the rest of the test process; nothing here sets it back.
        SetHandleInformation(GetStdHandle(stream), HANDLE_FLAG_INHERIT, 0);
    }
}

// The in-place job's state: its callbacks take no context.
struct JobState {
    int input = -1;
    std::vector<std::uint8_t> buffer;
    // Borrowed from the caller of convert_in_place_at(), so the string must live until the
    // conversion returns.
    const std::string* conversion = nullptr;
    void (*during)(int file_handle) = nullptr;
    InPlaceOutcome outcome;
};

JobState job_state;

// A copy of the table taken before `read` is replaced. counted_read() calls through it, since
// calling system_calls.read would lead back to itself.
SystemCalls calls_before_the_job{};

// The sequence's read of the input, counted when it is whole.
ssize_t counted_read(int file_handle, void* bytes, std::size_t count) {
    JobState& job = job_state;
    ssize_t got = calls_before_the_job.read(file_handle, bytes, count);
    // A 100-byte input read as 60 and 40 bytes counts as no read. For an empty input the size is
    // 0, so a read that returns 0 counts.
    if (file_handle == job.input && got == static_cast<ssize_t>(job.buffer.size())) ++job.outcome.reads;
    return got;
}

// Returns 0 when every request was taken in full, otherwise an errno value. It may run more than
// once in a job, and `during` is then called before each conversion.
int write_conversion(int file_handle, WriteRequest write) {
    JobState& job = job_state;
    if (job.during != nullptr) job.during(file_handle);
    job.outcome.converted = true;
    // Of the last conversion: a full disk in the stand-in leads to a second.
    job.outcome.written = true;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(job.conversion->data());
    for (std::size_t done = 0; done < job.conversion->size();) {
        // 40000 bytes go out as requests of 16384, 16384 and 7232.
        std::size_t count = std::min<std::size_t>(16384, job.conversion->size() - done);
        ssize_t written = write(file_handle, bytes + done, count);
        if (written != static_cast<ssize_t>(count)) {
            job.outcome.written = false;
            // A short count sets no errno, so it is reported as EIO; only a negative count has an
            // errno to pass on.
            return written < 0 ? errno : EIO;
        }
        done += count;
    }
    return 0;
}

}  // namespace

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
    std::wstring line;
    append_quoted(line, program);
    for (const std::wstring& arg : args) {
        line += L' ';
        append_quoted(line, arg);
    }
    return line;
}

namespace {

BOOL create_process(const wchar_t* program, wchar_t* line, STARTUPINFOW* startup, PROCESS_INFORMATION* process) {
    return CreateProcessW(program, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, startup, process);
}

}  // namespace

// Every start goes through this pointer, so a replacement stays in force for later tests until it
// is put back.
StartProcess start_process = create_process;

// A start that fails is tried again; one that keeps failing is reported as
// a start that failed, never taken for a run that did.
StartedProgram::StartedProgram(const std::wstring& program, const std::vector<std::wstring>& args,
                               const Start& start) {
    // This has to precede the start: CreateProcessW is called with handle inheritance on, which
    // passes on every inheritable handle of the process.
    keep_own_handles_to_the_test();
    HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = inheritable(streams_ / L"out", GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = inheritable(streams_ / L"err", GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    // The file is created even when the child gets no standard output, so finish() still finds one
    // to read, and it is empty.
    startup.hStdOutput = start.without_stdout ? nullptr : out;
    startup.hStdError = err;
    for (int tries = 1;; ++tries) {
        // Built anew for each try, because CreateProcessW may change the buffer it is given.
        std::wstring line = command_line(program, args);
        PROCESS_INFORMATION process{};
        if (start_process(program.c_str(), line.data(), &startup, &process)) {
            // Under Wine a program of its host gets neither handle.
            if (process.hThread != nullptr) CloseHandle(process.hThread);
            // Owned from here until finish() closes it. It can be null after a successful start
            // under Wine, so started_, not this handle, tells whether the start worked.
            process_ = process.hProcess;
            started_ = true;
            break;
        }
        start_error_ = GetLastError();
        if (tries == start_tries) {
            ADD_FAILURE() << "could not start " << fs::path(program).string() << " (error " << start_error_ << ", "
                          << start_tries << " tries): no run took place";
            break;
        }
        // Five tries have four pauses between them, so a lasting failure is reported after about
        // 400 ms of waiting.
        Sleep(100);
    }
    // The child holds its own inherited copies, so the parent's are closed whether or not the
    // start succeeded.
    CloseHandle(in);
    CloseHandle(err);
    CloseHandle(out);
}

// After an explicit finish() the handle is null, so this second call waits for nothing. streams_
// is destroyed after this body, so its files are still there to read.
StartedProgram::~StartedProgram() { finish(); }

// Without a process handle the answer is true: after a failed start, after finish(), or for a host
// program under Wine.
bool StartedProgram::ended_within(DWORD milliseconds) const {
    return process_ == nullptr || WaitForSingleObject(process_, milliseconds) == WAIT_OBJECT_0;
}

// One that has not ended by then is ended, so that no test waits for good.
Outcome StartedProgram::finish() {
    Outcome outcome;
    // Stays as the status when there is no process handle to ask; a program ended by force gets
    // the same value.
    outcome.status = 0xFFFFFFFF;
    outcome.started = started_;
    if (process_ != nullptr) {
        if (WaitForSingleObject(process_, 60000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "a started program did not end within a minute, and was ended";
            TerminateProcess(process_, 0xFFFFFFFF);
            // TerminateProcess only begins the end; without this wait the exit code could still
            // read as that of a running process.
            WaitForSingleObject(process_, 10000);
        }
        GetExitCodeProcess(process_, &outcome.status);
        CloseHandle(process_);
        process_ = nullptr;
    }
    outcome.out = read_file(streams_ / L"out");
    outcome.err = read_file(streams_ / L"err");
    return outcome;
}

Outcome run_program(const std::wstring& program, const std::vector<std::wstring>& args, const Start& start) {
    return StartedProgram(program, args, start).finish();
}

std::vector<Outcome> run_together(const std::wstring& program, const std::vector<std::wstring>& args, int count) {
    std::vector<std::unique_ptr<StartedProgram>> started;
    for (int i = 0; i < count; ++i) started.push_back(std::make_unique<StartedProgram>(program, args));
    std::vector<Outcome> outcomes;
    // All were started before the first wait, so they overlap. Outcomes stand in the order of the
    // starts, not of the ends.
    for (auto& one : started) outcomes.push_back(one->finish());
    return outcomes;
}

std::wstring kelvano_program() {
    std::wstring program = KELVANO_PROGRAM;
    std::replace(program.begin(), program.end(), L'/', L'\\');
    return program;
}

Outcome run_kelvano(const std::vector<std::wstring>& args, const Start& start) {
    return run_program(kelvano_program(), args, start);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps CR LF as two bytes. A file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::wstring> folder_names(const fs::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().wstring());
    // The iterator promises no order; sorting lets a test compare the names with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::uint64_t file_index(const fs::path& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

Outcome run_with_fault(const std::wstring& fault, const std::vector<std::wstring>& args, const Start& start) {
    std::wstring program = KELVANO_FAULTS;
    std::replace(program.begin(), program.end(), L'/', L'\\');
    std::vector<std::wstring> with_fault{fault};
    with_fault.insert(with_fault.end(), args.begin(), args.end());
    return run_program(program, with_fault, start);
}

InPlaceOutcome convert_in_place_at(const std::wstring& path, const std::string& conversion,
                                   void (*during)(int file_handle), const std::wstring& infile) {
    JobState& job = job_state;
    job = JobState{};
    job.conversion = &conversion;
    job.during = during;
    // Only the input is opened by the other name; the job below still names `path` as the file to
    // convert.
    job.input = open_input(infile.empty() ? path.c_str() : infile.c_str());
    FileIdentity identity;
    std::int64_t length = 0;
    // Returning here leaves system_calls untouched and the result at -1.
    if (job.input < 0 || !describe_input(job.input, identity, length)) {
        ADD_FAILURE() << "the input cannot be opened as a file";
        return job.outcome;
    }
    // Sized before the job is built, since the job takes the buffer's address and size, and
    // counted_read() compares against that size.
    job.buffer.resize(static_cast<std::size_t>(length));
    InPlaceJob in_place{path.c_str(), job.input, identity, job.buffer.data(), job.buffer.size(), write_conversion};
    // The copy must be taken before the replacement, and `read` is put back right after the
    // conversion so that later tests are not counted.
    calls_before_the_job = system_calls;
    system_calls.read = counted_read;
    job.outcome.result = convert_in_place(in_place);
    system_calls.read = calls_before_the_job.read;
    return job.outcome;
}

int latest_input() { return job_state.input; }

int next_descriptor() {
    // The C runtime hands out the lowest free descriptor, so opening and closing one reveals the
    // next without keeping it.
    int descriptor = _open("NUL", _O_RDONLY);
    _close(descriptor);
    return descriptor;
}

int close_descriptors_from(int first) {
    int closed = 0;
    // Looks at 64 numbers, so 5 covers 5 to 68; a gap between open descriptors does not stop the
    // search.
    for (int descriptor = first; descriptor < first + 64; ++descriptor) {
        if (_get_osfhandle(descriptor) != -1 && _close(descriptor) == 0) ++closed;
    }
    return closed;
}

void run_this_test_apart() {
    const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test.test_suite_name()) + "." + test.name();
    wchar_t self[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    ASSERT_GT(length, 0u);
    Outcome child = run_program(std::wstring(self, length),
                                {L"--kelvano-test-child", L"--gtest_filter=" + fs::path(name).wstring()});
    EXPECT_TRUE(child.started);
    EXPECT_EQ(child.status, 0u) << child.out << child.err;
    // An exit code of 0 is not enough, since a filter that matches no test can also end with 0;
    // this line shows that one test ran.
    EXPECT_NE(child.out.find("kelvano-tests: all 1 tests ran and passed"), std::string::npos)
        << "the test ended part-way in its own process:\n" << child.out << child.err;
}

bool make_symbolic_link(const fs::path& link, const fs::path& target) {
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    // Wine's own call reports success and makes nothing; Wine starts a
    // program of the system it runs on as it starts a Windows one.
    using UnixName = char* (*)(const wchar_t*);
    auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // On Windows itself kernel32.dll has no such function, so a failed CreateSymbolicLinkW ends
    // here.
    if (unix_name == nullptr) return false;
    char* unix_link = unix_name(link.c_str());
    char* unix_target = unix_name(target.c_str());
    bool made = false;
    if (unix_link != nullptr && unix_target != nullptr) {
        std::string link_bytes = unix_link;
        std::string target_bytes = unix_target;
        Outcome ln = run_program(L"Z:\\bin\\ln", {L"-s", fs::path(target_bytes).wstring(), fs::path(link_bytes).wstring()});
        // Wine gives no handle of a program of its host to wait for: what
        // it made tells, once it is there.
        for (int waited = 0; ln.started && !made && waited < 500; ++waited) {
            made = GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
            // 500 rounds of 10 ms give `ln` about five seconds to make the link.
            if (!made) Sleep(10);
        }
    }
    // Wine allocates these names on the process heap and leaves them to the caller to free; both
    // were copied into strings above.
    HeapFree(GetProcessHeap(), 0, unix_link);
    HeapFree(GetProcessHeap(), 0, unix_target);
    return made;
}

int refuse_new_file(const wchar_t* /*path*/) {
    errno = EACCES;
    return -1;
}

ScratchDir::ScratchDir() : ScratchDir(fs::temp_directory_path()) {}

ScratchDir::ScratchDir(const fs::path& parent) {
    static std::atomic<unsigned> count{0};
    for (;;) {
        path_ = parent / (L"kelvano-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(count++));
        if (CreateDirectoryW(path_.c_str(), nullptr)) return;
        // A taken name, perhaps left by an earlier process with the same id, moves on to the next
        // number. Other errors, such as a missing parent, would repeat for ever, so they abort.
        if (GetLastError() != ERROR_ALREADY_EXISTS) std::abort();
    }
}

// Through the long form, so that folders deeper than MAX_PATH go too.
static void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            // DeleteFileW refuses a read-only file, so the attributes are reset first; the test
            // below uses those the search had already fetched.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                remove_tree(child);
            } else {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &entry));
        // Closed before the folder is removed, because an open search handle would keep the folder
        // in use.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

// The `\\?\` prefix turns off path normalisation, so the path must already be absolute and use
// backslashes.
ScratchDir::~ScratchDir() { remove_tree(L"\\\\?\\" + fs::absolute(path_).make_preferred().wstring()); }

}  // namespace kelvano::test
