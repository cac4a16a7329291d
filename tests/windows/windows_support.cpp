#include "windows/windows_support.h"

#include <gtest/gtest.h>
#include <io.h>

#include "system/system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kelvano::test {

namespace fs = std::filesystem;

namespace {

// Backslashes before a quote are doubled, and the quote escaped; elsewhere
// they stand as they are.
void append_quoted(std::wstring& line, const std::wstring& arg) {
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
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

HANDLE inheritable(const fs::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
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

Outcome run_program(const std::wstring& program, const std::vector<std::wstring>& args, const Start& start) {
    ScratchDir streams;
    HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = inheritable(streams / L"out", GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = inheritable(streams / L"err", GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = start.without_stdout ? nullptr : out;
    startup.hStdError = err;
    std::wstring line = command_line(program, args);
    PROCESS_INFORMATION process{};
    Outcome outcome;
    outcome.status = 0xFFFFFFFF;
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
        WaitForSingleObject(process.hProcess, 30000);
        GetExitCodeProcess(process.hProcess, &outcome.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    outcome.out = read_file(streams / L"out");
    outcome.err = read_file(streams / L"err");
    return outcome;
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
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::wstring> folder_names(const fs::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

bool start_in_place(const std::wstring& path, const std::string& original) {
    int input = open_input(path.c_str());
    EXPECT_GE(input, 0);
    if (input < 0) return false;
    FileIdentity identity;
    std::int64_t length = 0;
    bool regular = describe_input(input, identity, length);
    _close(input);
    EXPECT_TRUE(regular);
    int opened = open_in_place(
        {path.c_str(), identity, reinterpret_cast<const std::uint8_t*>(original.data()), original.size()});
    EXPECT_EQ(opened, 0);
    return regular && opened == 0;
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
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                remove_tree(child);
            } else {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

ScratchDir::~ScratchDir() { remove_tree(L"\\\\?\\" + fs::absolute(path_).make_preferred().wstring()); }

}  // namespace kelvano::test
