// The Windows system layer in-process: its error table and texts, the names
// it hands the file calls, and how it opens the input and the output.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <io.h>
#include <cwchar>
#include <string>

#include "system/system.h"
#include "system/system_calls.h"
#include "system/win32_support.h"
#include "windows/windows_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

struct ErrorCase {
    DWORD win32;
    int posix;
    const char* text;
};

// The texts are the C runtime's, as the reports show them.
constexpr ErrorCase error_cases[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, ENOENT, "No such file or directory"},
    {ERROR_ACCESS_DENIED, EACCES, "Permission denied"},
    {ERROR_SHARING_VIOLATION, EACCES, "Permission denied"},
    {ERROR_WRITE_PROTECT, EACCES, "Permission denied"},
    {ERROR_DISK_FULL, ENOSPC, "No space left on device"},
    {ERROR_HANDLE_DISK_FULL, ENOSPC, "No space left on device"},
    {1295, ENOSPC, "No space left on device"},  // ERROR_DISK_QUOTA_EXCEEDED: the new file is given up
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE, "Too many open files"},
    {ERROR_FILE_EXISTS, EEXIST, "File exists"},
    {ERROR_INVALID_HANDLE, EBADF, "Bad file descriptor"},
    {ERROR_NOT_SUPPORTED, ENOSYS, "Function not implemented"},
    {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS, "Function not implemented"},  // ReOpenFile missing: opened by name
    {ERROR_CRC, EIO, "Input/output error"},
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, EIO, "Input/output error"},  // no counterpart
};

TEST(SystemLayer, Win32ErrorsBecomeTheErrnoValuesOfTheSameCause) {
    for (const ErrorCase& c : error_cases) {
        EXPECT_EQ(errno_from_win32(c.win32), c.posix) << c.win32;
        EXPECT_EQ(error_text(c.posix), c.text) << c.win32;
    }
}

TEST(SystemLayer, OnlyALongPathGetsTheLongForm) {
    wchar_t out[path_room];
    for (const wchar_t* kept : {L"in.seq", L"NUL", L"C:\\x\\in.seq", L"\\\\?\\C:\\x", L"\\\\.\\NUL"}) {
        ASSERT_TRUE(system_path(kept, out, path_room));
        EXPECT_EQ(std::wstring(out), kept);
    }
    std::wstring long_path = L"C:\\" + std::wstring(300, L'a') + L"\\in.seq";
    ASSERT_TRUE(system_path(long_path.c_str(), out, path_room));
    EXPECT_EQ(std::wstring(out), L"\\\\?\\" + long_path);
    std::wstring long_share = L"\\\\server\\share\\" + std::wstring(300, L'b');
    ASSERT_TRUE(system_path(long_share.c_str(), out, path_room));
    EXPECT_EQ(std::wstring(out), L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'b'));
    EXPECT_FALSE(system_path(long_path.c_str(), out, 100));
}

// A name of `length` units under `top`: folders of at most 200 units, so
// that no single name is longer than a file system keeps.
std::wstring name_of_length(std::wstring top, std::size_t length) {
    while (top.size() < length) {
        if (!top.empty() && top.back() != L'\\') top += L'\\';
        top.append(std::min<std::size_t>(200, length - top.size()), L'n');
    }
    return top;
}

// The limit is on the full path, MAX_PATH units and more, whatever the
// length of the name as given: a relative name is judged with the current
// folder before it.
TEST(SystemLayer, AFullPathOfMaxPathGetsTheLongFormAndOneUnitLessDoesNot) {
    wchar_t folder[path_room];
    DWORD folder_length = GetCurrentDirectoryW(path_room, folder);
    ASSERT_GT(folder_length, 0u);
    ASSERT_LT(folder_length + 20, std::size_t{MAX_PATH});
    std::wstring current(folder, folder_length);
    if (current.back() != L'\\') current += L'\\';
    for (std::size_t full_length : {std::size_t{MAX_PATH} - 1, std::size_t{MAX_PATH}, std::size_t{MAX_PATH} + 1}) {
        std::wstring absolute = name_of_length(L"C:\\", full_length);
        std::wstring relative = name_of_length(current, full_length).substr(current.size());
        for (const std::wstring& name : {absolute, relative}) {
            SCOPED_TRACE(testing::Message() << full_length << (name == absolute ? " absolute" : " relative"));
            wchar_t full[path_room];
            ASSERT_EQ(GetFullPathNameW(name.c_str(), path_room, full, nullptr), full_length);
            wchar_t out[path_room];
            ASSERT_TRUE(system_path(name.c_str(), out, path_room));
            EXPECT_EQ(std::wstring(out), full_length < MAX_PATH ? name : L"\\\\?\\" + std::wstring(full));
        }
    }
}

TEST(SystemLayer, OnlyARegularFileIsAnInputWithALength) {
    ScratchDir dir;
    write_file(dir / L"in", "12345");
    int file = open_input((dir / L"in").c_str());
    ASSERT_GE(file, 0);
    FileIdentity identity;
    std::int64_t length = 0;
    EXPECT_TRUE(describe_input(file, identity, length));
    EXPECT_EQ(length, 5);
    EXPECT_TRUE(names_file((dir / L"IN").c_str(), identity));
    EXPECT_FALSE(names_file((dir / L"other").c_str(), identity));
    _close(file);
    for (const std::wstring& not_regular : {dir.path().wstring(), std::wstring(L"NUL")}) {
        file = open_input(not_regular.c_str());
        ASSERT_GE(file, 0) << not_regular;
        EXPECT_FALSE(describe_input(file, identity, length)) << not_regular;
        _close(file);
    }
    errno = 0;
    EXPECT_EQ(open_input((dir / L"missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

// File indexes are unique on one volume only: a file of another volume
// with the input's index is another file.
TEST(SystemLayer, TheSameFileIsTheSameIndexOnTheSameVolume) {
    struct Pair {
        FileIdentity other;
        bool same;
    };
    const FileIdentity input{7, 42, FILE_ATTRIBUTE_ARCHIVE};
    const Pair pairs[] = {
        {{7, 42, FILE_ATTRIBUTE_ARCHIVE}, true},
        {{7, 42, FILE_ATTRIBUTE_HIDDEN}, true},  // attributes say nothing of which file it is
        {{8, 42, FILE_ATTRIBUTE_ARCHIVE}, false},
        {{7, 43, FILE_ATTRIBUTE_ARCHIVE}, false},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(testing::Message() << pair.other.volume << ":" << pair.other.file);
        EXPECT_EQ(same_file(input, pair.other), pair.same);
        EXPECT_EQ(same_file(pair.other, input), pair.same);
    }

    // The real file, and its index with another volume's serial.
    ScratchDir dir;
    write_file(dir / L"in", "the input");
    int file = open_input((dir / L"in").c_str());
    ASSERT_GE(file, 0);
    FileIdentity identity;
    std::int64_t length = 0;
    ASSERT_TRUE(describe_input(file, identity, length));
    close_file(file);
    FileIdentity elsewhere = identity;
    elsewhere.volume ^= 1;
    EXPECT_TRUE(names_file((dir / L"in").c_str(), identity));
    EXPECT_FALSE(names_file((dir / L"in").c_str(), elsewhere));
    // Taken for another file, it is emptied as an outfile, where the input
    // itself is left alone.
    errno = 0;
    EXPECT_EQ(create_output((dir / L"in").c_str(), identity), -1);
    EXPECT_EQ(errno, EAGAIN);
    int output = create_output((dir / L"in").c_str(), elsewhere);
    ASSERT_GE(output, 0);
    EXPECT_EQ(system_calls.close(output), 0);
    EXPECT_EQ(read_file(dir / L"in"), "");
}

// The identity is the volume's serial number and the whole 64-bit file
// index: ReFS and large NTFS volumes give indexes past 32 bits, and two
// files whose low halves agree are still two.
TEST(SystemLayer, TheIdentityIsTheVolumeSerialAndTheWholeFileIndex) {
    BY_HANDLE_FILE_INFORMATION information{};
    information.dwVolumeSerialNumber = 0x8765'4321u;
    information.nFileIndexHigh = 0x0001'0002u;
    information.nFileIndexLow = 0x0003'0004u;
    information.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    FileIdentity identity = identity_of(information);
    EXPECT_EQ(identity.volume, 0x8765'4321u);
    EXPECT_EQ(identity.file, 0x0001'0002'0003'0004u);
    EXPECT_EQ(identity.mode, static_cast<std::uint32_t>(FILE_ATTRIBUTE_ARCHIVE));
    BY_HANDLE_FILE_INFORMATION other = information;
    other.nFileIndexHigh = 0x0001'0003u;
    EXPECT_FALSE(same_file(identity_of(other), identity));
    other = information;
    other.dwVolumeSerialNumber = 0x8765'4322u;
    EXPECT_FALSE(same_file(identity_of(other), identity));
}

TEST(SystemLayer, TheOutputIsEmptiedAndKeepsItsAttributesButAReadOnlyOneIsRefused) {
    ScratchDir dir;
    fs::path hidden = dir / L"hidden";
    write_file(hidden, "old contents");
    SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);
    const FileIdentity another_input{1, 2};
    int file = create_output(hidden.c_str(), another_input);
    ASSERT_GE(file, 0);
    EXPECT_EQ(system_calls.write(file, reinterpret_cast<const std::uint8_t*>("new"), 3), 3);
    EXPECT_EQ(system_calls.close(file), 0);
    EXPECT_EQ(read_file(hidden), "new");
    EXPECT_NE(GetFileAttributesW(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);

    fs::path read_only = dir / L"read-only";
    write_file(read_only, "kept");
    SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY);
    errno = 0;
    EXPECT_EQ(create_output(read_only.c_str(), another_input), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(read_file(read_only), "kept");

    // The input itself, come under the outfile's name: left as it is.
    fs::path input = dir / L"input";
    write_file(input, "the input");
    int opened = open_input(input.c_str());
    ASSERT_GE(opened, 0);
    FileIdentity identity;
    std::int64_t length = 0;
    ASSERT_TRUE(describe_input(opened, identity, length));
    close_file(opened);
    errno = 0;
    EXPECT_EQ(create_output(input.c_str(), identity), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(read_file(input), "the input");
}

// An input given by its short (8.3) name and an outfile by its long one
// are one file: the final paths compared are the normalized ones, which
// Windows gives alike whatever name a handle was opened by. Asked for the
// name as opened (FILE_NAME_OPENED) it gives the short one for the input;
// Wine gives the normalized path either way, so the seam answers as Windows.
SystemCalls calls_before;
HANDLE opened_by_short_name = nullptr;
std::wstring short_name;
long final_path_as_windows(void* file, wchar_t* out, std::size_t room, unsigned long flags) {
    if ((flags & FILE_NAME_OPENED) == 0 || file != opened_by_short_name) {
        return calls_before.final_path(file, out, room, flags);
    }
    std::wstring path = L"\\\\?\\" + short_name;
    if (path.size() >= room) return -1;
    std::wmemcpy(out, path.c_str(), path.size() + 1);
    return static_cast<long>(path.size());
}

TEST(SystemLayer, AFileGivenByItsShortNameIsTheFileItsLongNameNames) {
    ScratchDir dir;
    fs::path long_name = dir / L"a long file name.seq";
    write_file(long_name, "the input");
    wchar_t spelled[MAX_PATH];
    DWORD length = GetShortPathNameW(long_name.c_str(), spelled, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    short_name.assign(spelled, length);
    ASSERT_NE(fs::path(short_name).filename(), long_name.filename());

    calls_before = system_calls;
    system_calls.final_path = final_path_as_windows;
    int input = open_input(short_name.c_str());
    ASSERT_GE(input, 0);
    opened_by_short_name = handle_of(input);
    FileIdentity identity;
    std::int64_t input_length = 0;
    bool described = describe_input(input, identity, input_length);
    bool named = names_file(long_name.c_str(), identity);
    errno = 0;
    int output = create_output(long_name.c_str(), identity);
    int output_error = errno;
    if (output >= 0) close_file(output);
    close_file(input);
    system_calls = calls_before;
    opened_by_short_name = nullptr;
    EXPECT_TRUE(described);
    EXPECT_TRUE(named);
    EXPECT_EQ(output, -1);
    EXPECT_EQ(output_error, EAGAIN);
    EXPECT_EQ(read_file(long_name), "the input");
}

TEST(SystemLayer, OneNameInOneFolderIsTheSameEntryWhateverItsCase) {
    ScratchDir dir;
    fs::create_directory(dir / L"sub");
    const std::wstring file = (dir / L"file.seq").wstring();
    EXPECT_TRUE(names_same_entry(file.c_str(), file.c_str()));
    EXPECT_TRUE(names_same_entry(file.c_str(), (dir / L"FILE.SEQ").wstring().c_str()));
    EXPECT_TRUE(names_same_entry(file.c_str(), (dir / L"sub" / L".." / L"file.seq").wstring().c_str()));
    EXPECT_FALSE(names_same_entry(file.c_str(), (dir / L"sub" / L"file.seq").wstring().c_str()));
    EXPECT_FALSE(names_same_entry(file.c_str(), (dir / L"file.txt").wstring().c_str()));
}

// The calls of a direct write: the input opened again for writing, writes
// at offsets that leave the handle's position alone, a cut to a length.
TEST(SystemLayer, TheInputOpensAgainForWritingAtOffsetsAndCuts) {
    ScratchDir dir;
    write_file(dir / L"file", "0123456789");
    int input = open_input((dir / L"file").c_str());
    ASSERT_GE(input, 0);
    int file = system_calls.reopen(input, GENERIC_WRITE);
    ASSERT_GE(file, 0);
    EXPECT_EQ(system_calls.write_at(file, reinterpret_cast<const std::uint8_t*>("ab"), 2, 4), 2);
    EXPECT_EQ(system_calls.write(file, reinterpret_cast<const std::uint8_t*>("xy"), 2), 2);  // from the start still
    EXPECT_EQ(system_calls.cut(file, 7), 0);
    EXPECT_EQ(system_calls.sync(file), 0);
    EXPECT_EQ(system_calls.close(file), 0);
    char bytes[16] = {};
    EXPECT_EQ(system_calls.read(input, bytes, sizeof bytes), 7);
    EXPECT_EQ(std::string(bytes, 7), "xy23ab6");
    EXPECT_EQ(system_calls.close(input), 0);
}

// The turn lock: a second handle of the file is refused it, as another
// run's would be, while both read and write the contents freely.
TEST(SystemLayer, TheTurnLockKeepsOutAnotherHandleButNoReadOrWrite) {
    ScratchDir dir;
    write_file(dir / L"file", "contents");
    int first = open_input((dir / L"file").c_str());
    int second = open_input((dir / L"file").c_str());
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(system_calls.lock(first), 0);
    errno = 0;
    EXPECT_EQ(system_calls.lock(second), -1);
    EXPECT_EQ(errno, EAGAIN);
    int writer = system_calls.reopen(second, GENERIC_WRITE);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(system_calls.write_at(writer, reinterpret_cast<const std::uint8_t*>("C"), 1, 0), 1);
    char bytes[16] = {};
    EXPECT_EQ(system_calls.read(second, bytes, sizeof bytes), 8);
    EXPECT_EQ(std::string(bytes, 8), "Contents");
    EXPECT_EQ(system_calls.close(writer), 0);
    EXPECT_EQ(system_calls.close(first), 0);
    EXPECT_EQ(system_calls.lock(second), 0);  // free once its holder is closed
    EXPECT_EQ(system_calls.close(second), 0);
}

}  // namespace
}  // namespace kelvano::test
