// The in-place steps of the Windows layer in-process, with the seam's calls
// failing where a real disk or file system would.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <io.h>
#include <string>

#include "system/system.h"
#include "windows/windows_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

const std::string original(40000, 'o');
const std::string converted(50000, 'c');  // longer, so a failed write leaves a mix

// Sets the seam back to the system's calls after each test.
class InPlaceLayer : public testing::Test {
protected:
    void SetUp() override { saved = system_calls; }
    void TearDown() override { system_calls = saved; }

    // Opens the file as the run does, and starts the in-place steps.
    bool open(const fs::path& file) {
        path = file.wstring();
        return start_in_place(path, original);
    }

    // Writes all of `bytes` as the writer does, in 16384-byte requests;
    // false at the first failed request.
    static bool write_all(WriteRequest write, int file_handle, const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            std::size_t count = std::min<std::size_t>(16384, bytes.size() - done);
            ssize_t written = write(file_handle, reinterpret_cast<const std::uint8_t*>(bytes.data()) + done, count);
            if (written <= 0) return false;
            done += static_cast<std::size_t>(written);
        }
        return true;
    }

    SystemCalls saved{};
    std::wstring path;
};

int requests = 0;
WriteRequest saved_write = nullptr;
ssize_t second_request_fails(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    if (++requests == 2) {
        errno = ENOSPC;
        return -1;
    }
    return saved_write(file_handle, bytes, count);
}

TEST_F(InPlaceLayer, AReplacedFileHasTheConversionAndNothingIsLeftBeside) {
    ScratchDir dir;
    write_file(dir / L"file", original);
    ASSERT_TRUE(open(dir / L"file"));
    int replacement = replacement_handle();
    ASSERT_GE(replacement, 0);
    EXPECT_EQ(folder_names(dir.path()).size(), 2u);  // the file and its new file
    ASSERT_TRUE(write_all(write_to_replacement, replacement, converted));
    EXPECT_EQ(finish_replacement(), 0);
    EXPECT_TRUE(read_file(dir / L"file") == converted);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"file"});
}

TEST_F(InPlaceLayer, ADirectWriteThatFailsPartWayPutsTheOriginalBack) {
    ScratchDir dir;
    write_file(dir / L"file", original);
    system_calls.make_file = refuse_new_file;
    saved_write = saved.write;
    requests = 0;
    system_calls.write = second_request_fails;
    ASSERT_TRUE(open(dir / L"file"));
    ASSERT_EQ(replacement_handle(), -1);
    int file_handle = -1;
    WriteRequest write = nullptr;
    ASSERT_EQ(start_direct_write(file_handle, write), 0);
    EXPECT_FALSE(write_all(write, file_handle, converted));
    EXPECT_EQ(read_file(dir / L"file").size(), 16384u);  // what the failed run left
    // What a failure does first, before it reports.
    EventHold held = hold_ending_events();
    EXPECT_EQ(undo_pending_change(), 0);
    release_ending_events(held);
    EXPECT_TRUE(read_file(dir / L"file") == original);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"file"});
    _close(file_handle);
}

// ReplaceFileW's worst case: it moved the original to the backup name and
// then could not move the new file in.
unsigned long moved_original_away(const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
    return MoveFileExW(replaced, backup, 0) ? ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 : GetLastError();
}

unsigned long refused(const wchar_t*, const wchar_t*, const wchar_t*) { return ERROR_ACCESS_DENIED; }

unsigned long no_such_device(const wchar_t*, const wchar_t*, const wchar_t*) { return ERROR_GEN_FAILURE; }

struct ReplaceCase {
    const char* name;
    unsigned long (*replace)(const wchar_t*, const wchar_t*, const wchar_t*);
    int finished;  // what finish_replacement() returns
};

class ReplaceFailures : public InPlaceLayer, public testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceFailures, LeaveTheOriginalUnderItsNameAndNoNewFile) {
    ScratchDir dir;
    write_file(dir / L"file", original);
    system_calls.replace = GetParam().replace;
    ASSERT_TRUE(open(dir / L"file"));
    ASSERT_GE(replacement_handle(), 0);
    ASSERT_TRUE(write_all(write_to_replacement, replacement_handle(), converted));
    int finished = finish_replacement();
    EXPECT_EQ(finished, GetParam().finished);
    if (finished > 0) {  // the run then fails, and undoes first
        EventHold held = hold_ending_events();
        undo_pending_change();
        release_ending_events(held);
    }
    EXPECT_TRUE(read_file(dir / L"file") == original);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::wstring>{L"file"});
    if (finished == replacement_refused) {  // written directly instead
        int file_handle = -1;
        WriteRequest write = nullptr;
        ASSERT_EQ(start_direct_write(file_handle, write), 0);
        ASSERT_TRUE(write_all(write, file_handle, converted));
        EXPECT_EQ(finish_direct_write(), 0);
        EXPECT_TRUE(read_file(dir / L"file") == converted);
    }
}

INSTANTIATE_TEST_SUITE_P(InPlaceLayer, ReplaceFailures,
                         testing::Values(ReplaceCase{"moved away", moved_original_away, replacement_refused},
                                         ReplaceCase{"refused", refused, replacement_refused},
                                         ReplaceCase{"failed", no_such_device, EIO}),
                         [](const testing::TestParamInfo<ReplaceCase>& param) {
                             return std::string(param.param.name) == "moved away" ? std::string("MovedAway")
                                                                               : std::string(param.param.name);
                         });

}  // namespace
}  // namespace kelvano::test
