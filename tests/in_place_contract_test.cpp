// What convert_in_place() promises its caller, the same on both systems:
// the sequence driven in-process through the system-call table, with one
// call at a time made to fail. A failure must not end the test process, so
// the job's steps record what went wrong where the run's would end it, and
// the test then does what the run's report does first: undoes the pending
// change, held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "system/in_place.h"
#include "system/system.h"
#include "system/system_calls.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#endif

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

// --- Files and folders, through std::filesystem alone

class Folder {
public:
    Folder() {
        std::random_device random;
        do {
            path_ = fs::temp_directory_path() / ("kelvano-contract-" + std::to_string(random()));
        } while (!fs::create_directory(path_));
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    fs::path operator/(const char* name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes that differ from position to position, so that a byte put back at
// the wrong offset shows.
std::string pattern(std::size_t length, char first, int letters) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(first + static_cast<int>(i % letters));
    return bytes;
}

const std::string original_bytes = pattern(20000, 'A', 26);
const std::string other_file = pattern(300, '0', 10);
constexpr std::size_t longer = 40000;  // three requests: the second and third go past the original
constexpr std::size_t shorter = 10000;
constexpr std::size_t request_size = 16384;

// Which file the name leads to now; nothing but the volume and the file
// number count.
FileIdentity identity_at(const fs::path& path) {
    FileIdentity identity;
    std::int64_t length = 0;
    int handle = open_input(path.c_str());
    EXPECT_GE(handle, 0) << path;
    if (handle < 0) return identity;
    EXPECT_TRUE(describe_input(handle, identity, length)) << path;
    close_file(handle);
    return identity;
}

// A sequence that returns an error leaves its handles to the end of the
// process, as the run's report does; a case closes the ones it opened, so
// that the next case starts with none of them.
constexpr int descriptors_looked_at = 256;

bool is_open(int descriptor) {
#ifdef _WIN32
    return _get_osfhandle(descriptor) != -1;
#else
    return fcntl(descriptor, F_GETFD) != -1;
#endif
}

std::vector<bool> open_descriptors() {
    std::vector<bool> open(descriptors_looked_at);
    for (int descriptor = 0; descriptor < descriptors_looked_at; ++descriptor) open[descriptor] = is_open(descriptor);
    return open;
}

void close_descriptors_opened_since(const std::vector<bool>& before) {
    for (int descriptor = 0; descriptor < descriptors_looked_at; ++descriptor) {
        if (!before[descriptor] && is_open(descriptor)) close_file(descriptor);
    }
}

// --- What the seam does wrong in one case

enum class Lock {
    free,
    busy_for_good,           // another run never lets go
    busy_then_free,          // another run lets go after a few tries
    another_file_first,      // before the lock is taken, another file is put under the name
    replaced_while_waiting,  // the other run, holding the lock, put a new file under the name
    grown_first,             // before the lock is taken, another program adds to the file
    grown_while_waiting,     // the other run, holding the lock, wrote a longer file over it
    shrunk_while_waiting,    // or cut it shorter
};

// Each count is 1-based; 0 leaves the call alone.
struct Plan {
    int make_file_error = 0;                   // the stand-in cannot be made
    int write_fails_at = 0, write_error = 0;   // a request into the stand-in
    int write_at_fails_at = 0, write_at_error = 0;  // a request of the direct write
    int sync_fails_at = 0, sync_error = 0;     // a sync of the file last converted into
    int close_error = 0;                       // the close of the file first converted into
    int cut_error = 0;
    Lock lock = Lock::free;
    int restore_write_error = 0;               // putting the original back
    bool restore_writes_nothing = false;
};

bool injects_faults(const Plan& plan) {
    return plan.make_file_error != 0 || plan.write_fails_at != 0 || plan.write_at_fails_at != 0 ||
           plan.sync_fails_at != 0 || plan.close_error != 0 || plan.cut_error != 0 || plan.lock == Lock::busy_for_good ||
           plan.lock == Lock::busy_then_free || plan.lock == Lock::replaced_while_waiting ||
           plan.lock == Lock::grown_while_waiting || plan.lock == Lock::shrunk_while_waiting ||
           plan.restore_write_error != 0 || plan.restore_writes_nothing;
}

bool moves_files(const Plan& plan) {
    return plan.lock == Lock::another_file_first || plan.lock == Lock::replaced_while_waiting;
}

// The state the seam's calls and the job's steps share: neither takes a
// context.
struct Play {
    Plan plan;
    SystemCalls real{};
    InPlaceJob* job = nullptr;
    std::string conversion;
    fs::path file, moved, other;
    int converts = 0;
    int first_converted = -1;  // the handle of the first conversion: the stand-in, or the file itself
    int last_converted = -1;
    int write_failure = 0;     // errno of the write the last conversion met, 0 when none failed
    int read_failure = 0;
    int writes = 0, writes_at = 0, syncs = 0, locks = 0;
    unsigned paused_ms = 0;    // the pauses between tries of the lock
    int faults = 0;            // faults the seam injected
    bool close_failed = false, cut_failed = false;
    bool rename_failed = false;
};
Play play;

// The sequence's read of the input, whole in one request.
ssize_t watched_read(int file_handle, void* bytes, std::size_t count) {
    ssize_t got = play.real.read(file_handle, bytes, count);
    if (got != static_cast<ssize_t>(count)) play.read_failure = got < 0 ? errno : EIO;
    return got;
}

// As the run's writer: requests of at most 16384 bytes, a short one
// followed by the rest; the first failure ends the conversion, and is
// handed back.
int convert(int file_handle, WriteRequest write) {
    if (++play.converts == 1) play.first_converted = file_handle;
    play.write_failure = 0;  // of the last conversion: a full disk in the stand-in leads to a second
    play.last_converted = file_handle;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(play.conversion.data());
    std::size_t done = 0;
    while (done < play.conversion.size()) {
        ssize_t written = write(file_handle, bytes + done, std::min(request_size, play.conversion.size() - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            play.write_failure = written < 0 ? errno : EIO;
            return play.write_failure;
        }
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

template <typename Result>
Result failing(int error, Result result) {
    ++play.faults;
    errno = error;
    return result;
}

// The stand-in's maker has another shape on each system.
template <typename... Arguments>
int faulty_make_file(Arguments... arguments) {
    if (play.plan.make_file_error != 0) return failing(play.plan.make_file_error, -1);
    return play.real.make_file(arguments...);
}

ssize_t faulty_write(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    if (++play.writes == play.plan.write_fails_at) return failing(play.plan.write_error, ssize_t{-1});
    return play.real.write(file_handle, bytes, count);
}

ssize_t faulty_write_at(int file_handle, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    if (++play.writes_at == play.plan.write_at_fails_at) return failing(play.plan.write_at_error, ssize_t{-1});
    return play.real.write_at(file_handle, bytes, count, offset);
}

int faulty_sync(int file_handle) {
    if (file_handle == play.last_converted && ++play.syncs == play.plan.sync_fails_at) {
        return failing(play.plan.sync_error, -1);
    }
    return play.real.sync(file_handle);
}

// Closed all the same, as a close that reports lost data is.
int faulty_close(int file_handle) {
    int closed = play.real.close(file_handle);
    if (play.plan.close_error != 0 && file_handle == play.first_converted && !play.close_failed) {
        play.close_failed = true;
        return failing(play.plan.close_error, -1);
    }
    return closed;
}

int faulty_cut(int file_handle, std::int64_t length) {
    if (play.plan.cut_error != 0 && !play.cut_failed) {
        play.cut_failed = true;
        return failing(play.plan.cut_error, -1);
    }
    return play.real.cut(file_handle, length);
}

// The original goes to "moved", another file to its name.
void put_another_file_under_the_name() {
    std::error_code error;
    fs::rename(play.file, play.moved, error);
    if (!error) fs::rename(play.other, play.file, error);
    if (error) play.rename_failed = true;
}

// The same file, longer than the length the run found before its turn.
const std::string grown_tail = "more";
constexpr std::size_t shrunk_length = 100;

void add_to_the_file() {
    std::ofstream out(play.file, std::ios::binary | std::ios::app);
    out << grown_tail;
}

int faulty_lock(int file_handle) {
    int call = ++play.locks;
    switch (play.plan.lock) {
        case Lock::free: break;
        case Lock::busy_for_good: return failing(EWOULDBLOCK, -1);
        case Lock::busy_then_free:
            if (call <= 3) return failing(EWOULDBLOCK, -1);
            break;
        case Lock::another_file_first:
            if (call == 1) put_another_file_under_the_name();
            break;
        case Lock::replaced_while_waiting:
            if (call == 1) {
                put_another_file_under_the_name();
                return failing(EWOULDBLOCK, -1);
            }
            break;
        case Lock::grown_first:
            if (call == 1) add_to_the_file();
            break;
        case Lock::grown_while_waiting:
            if (call == 1) {
                add_to_the_file();
                return failing(EWOULDBLOCK, -1);
            }
            break;
        case Lock::shrunk_while_waiting:
            if (call == 1) {
                fs::resize_file(play.file, shrunk_length);
                return failing(EWOULDBLOCK, -1);
            }
            break;
    }
    return play.real.lock(file_handle);
}

// A write that takes nothing leaves errno 0: a report taken from errno
// would read as success.
ssize_t faulty_restore_write_at(int file_handle, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    if (play.plan.restore_write_error != 0) return failing(play.plan.restore_write_error, ssize_t{-1});
    if (play.plan.restore_writes_nothing) return failing(0, ssize_t{0});
    return play.real.restore_write_at(file_handle, bytes, count, offset);
}

// --- One case

// What the file holds once the report has undone what was pending.
enum class Holds {
    conversion,
    original,
    grown,   // the original and what another program added to it
    shrunk,  // the start of the original, as another program cut it
    lost,   // the undo reports a loss: nothing is promised of the bytes
};

enum class Route { replaced, same_file };

constexpr int some_error = -100;  // any errno value will do

struct ContractCase {
    const char* name;
    Plan plan;
    std::size_t conversion_length;
    int result;  // of convert_in_place()
    Holds holds;
    Route route;
    int undo = 0;  // of undo_pending_change() right after
    int job_error = 0;  // what the job tells the report, where the result says it does
};

void PrintTo(const ContractCase& c, std::ostream* out) { *out << c.name; }

std::string test_name(const testing::TestParamInfo<ContractCase>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += *c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    if (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

void expect_result(int actual, int expected, const char* what) {
    if (expected == some_error) {
        EXPECT_NE(actual, 0) << what;
        EXPECT_NE(actual, in_place_start_over) << what;
    } else {
        EXPECT_EQ(actual, expected) << what;
    }
}

class InPlaceContract : public testing::TestWithParam<ContractCase> {
protected:
    void SetUp() override {
        saved_calls_ = system_calls;
        play = Play{};
        play.real = system_calls;
        system_calls.read = watched_read;
        system_calls.make_file = faulty_make_file;
        system_calls.write = faulty_write;
        system_calls.write_at = faulty_write_at;
        system_calls.sync = faulty_sync;
        system_calls.close = faulty_close;
        system_calls.cut = faulty_cut;
        system_calls.lock = faulty_lock;
        system_calls.pause = [](unsigned milliseconds) { play.paused_ms += milliseconds; };
        system_calls.restore_write_at = faulty_restore_write_at;
#ifndef _WIN32
        // Where a full disk falls back to the direct write must not depend
        // on the file system the scratch folder happens to be on.
        system_calls.file_system_type = [](int) { return 0L; };
#endif
    }
    void TearDown() override {
        system_calls = saved_calls_;
    }

    // Opens the input as the run does and hands it to the sequence; then
    // plays the report. Checks all the case promises, and whether the
    // conversion met a failed write.
    void run_case(const ContractCase& c, bool write_fails) {
        std::vector<bool> open_before = open_descriptors();
        Folder folder;
        play.plan = c.plan;
        play.file = folder / "file";
        play.moved = folder / "moved";
        play.other = folder / "other";
        play.conversion = pattern(c.conversion_length, 'a', 23);
        put_bytes(play.file, original_bytes);
        if (moves_files(c.plan)) put_bytes(play.other, other_file);
        FileIdentity before = identity_at(play.file);

        int input = open_input(play.file.c_str());
        ASSERT_GE(input, 0);
        FileIdentity identity;
        std::int64_t length = 0;
        ASSERT_TRUE(describe_input(input, identity, length));
        ASSERT_TRUE(end_nonblocking(input));
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length));
        InPlaceJob job{play.file.c_str(), input, identity, buffer.data(), buffer.size(), convert};
        play.job = &job;

        auto start = std::chrono::steady_clock::now();
        int result = convert_in_place(job);
        std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        // After a success too: once the sequence is through, nothing is left
        // to put back.
        int undo = 0;
        {
            EndingEventsHeld held;
            undo = undo_pending_change();
        }
        // Nothing of the case's own may fail once the sequence is through.
        system_calls = saved_calls_;
        close_descriptors_opened_since(open_before);

        expect_result(result, c.result, "convert_in_place()");
        expect_result(undo, c.undo, "undo_pending_change()");
        EXPECT_EQ(job.error, c.job_error) << "the error the job tells the report";
        if (injects_faults(c.plan)) {
            EXPECT_GT(play.faults, 0) << "the case's fault was never met";
        }
        EXPECT_FALSE(play.rename_failed);
        EXPECT_EQ(play.read_failure, 0);
        if (write_fails) {
            EXPECT_NE(play.write_failure, 0) << "the conversion met no failed write";
        } else {
            EXPECT_EQ(play.write_failure, 0) << "a failed write reached the conversion";
        }
        if (result == EAGAIN || result == in_place_start_over) {
            EXPECT_EQ(play.converts, 0) << "a run that does not go on writes nothing";
            EXPECT_EQ(play.writes + play.writes_at, 0);
        }
        if (c.plan.lock == Lock::busy_for_good) {
            // Five seconds: a hundred tries 50 ms apart, counted rather
            // than slept through.
            EXPECT_EQ(play.locks, 100) << "the lock is tried as often as documented";
            EXPECT_EQ(play.paused_ms, 99u * 50u) << "the tries are 50 ms apart";
            EXPECT_LT(waited.count(), 4.0) << "the turn was slept through";
        } else {
            EXPECT_LT(waited.count(), 4.0) << "waited without another run on the file";
        }

        // The original itself, wherever its name is now.
        fs::path original_file = play.file;
        if (moves_files(c.plan)) {
            original_file = play.moved;
            EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"file", "moved"}));
            EXPECT_TRUE(bytes_of(play.file) == other_file) << "the file put under the name was changed";
        } else {
            EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"file"}) << "a file was left beside";
        }
        std::string now = bytes_of(original_file);
        switch (c.holds) {
            case Holds::conversion:
                EXPECT_EQ(now.size(), play.conversion.size());
                EXPECT_TRUE(now == play.conversion) << "the file does not hold the conversion";
                break;
            case Holds::original:
                EXPECT_EQ(now.size(), original_bytes.size());
                EXPECT_TRUE(now == original_bytes) << "the original was not kept or not put back whole";
                break;
            case Holds::grown:
                EXPECT_TRUE(now == original_bytes + grown_tail) << "the file another program wrote was changed";
                break;
            case Holds::shrunk:
                EXPECT_TRUE(now == original_bytes.substr(0, shrunk_length)) << "the file another program cut was changed";
                break;
            case Holds::lost: break;
        }
        FileIdentity after = identity_at(original_file);
        if (c.route == Route::replaced) {
            EXPECT_FALSE(same_file(after, before)) << "written over rather than replaced";
        } else {
            EXPECT_TRUE(same_file(after, before)) << "replaced rather than written over";
        }
    }

private:
    SystemCalls saved_calls_{};
};

const ContractCase contract_cases[] = {
    {"replaced through a stand-in", {}, longer, 0, Holds::conversion, Route::replaced},
    {"a shorter conversion, through a stand-in", {}, shorter, 0, Holds::conversion, Route::replaced},

    // A stand-in given up: the file is written directly.
    {"the disk full at the stand-in's first write", {.write_fails_at = 1, .write_error = ENOSPC}, longer, 0,
     Holds::conversion, Route::same_file},
#ifdef EDQUOT
    {"the quota reached at the stand-in's first write", {.write_fails_at = 1, .write_error = EDQUOT}, longer, 0,
     Holds::conversion, Route::same_file},
#endif
    {"the disk full at the stand-in's last write", {.write_fails_at = 3, .write_error = ENOSPC}, longer, 0,
     Holds::conversion, Route::same_file},
    {"the disk full at the stand-in's sync", {.sync_fails_at = 1, .sync_error = ENOSPC}, longer, 0,
     Holds::conversion, Route::same_file},
    {"the disk full at the stand-in's close", {.close_error = ENOSPC}, longer, 0, Holds::conversion,
     Route::same_file},
    {"no stand-in for want of permission", {.make_file_error = EACCES}, longer, 0, Holds::conversion,
     Route::same_file},
    {"no stand-in where the system forbids it", {.make_file_error = EPERM}, longer, 0, Holds::conversion,
     Route::same_file},
    {"no stand-in in a read-only folder", {.make_file_error = EROFS}, longer, 0, Holds::conversion,
     Route::same_file},
    {"no stand-in for want of space", {.make_file_error = ENOSPC}, longer, 0, Holds::conversion, Route::same_file},

    // The direct write.
    {"direct, a shorter conversion: the file cut to it", {.make_file_error = EACCES}, shorter, 0, Holds::conversion,
     Route::same_file},
    {"direct, an empty conversion: the file emptied", {.make_file_error = EACCES}, 0, 0, Holds::conversion,
     Route::same_file},
    {"direct, a longer conversion, the first sync fails", {.make_file_error = EACCES, .sync_fails_at = 1, .sync_error = EIO},
     longer, EIO, Holds::original, Route::same_file},
    {"direct, a shorter conversion, the first sync fails",
     {.make_file_error = EACCES, .sync_fails_at = 1, .sync_error = EIO}, shorter, EIO, Holds::original,
     Route::same_file},
    // Once cut, the file holds the conversion alone, durable already: a
    // later failure is reported as such, and nothing is put back.
    {"direct, the sync after the cut fails", {.make_file_error = EACCES, .sync_fails_at = 2, .sync_error = EIO},
     shorter, in_place_converted_unsure, Holds::conversion, Route::same_file, 0, EIO},
    {"direct, the cut fails", {.make_file_error = EACCES, .cut_error = EIO}, shorter, EIO, Holds::original,
     Route::same_file},
    {"direct, the close fails", {.make_file_error = EACCES, .close_error = EIO}, shorter, in_place_converted_unsure,
     Holds::conversion, Route::same_file, 0, EIO},
    {"direct, the close after the cut interrupted", {.make_file_error = EACCES, .close_error = EINTR}, shorter,
     in_place_converted_unsure, Holds::conversion, Route::same_file, 0, EINTR},

    // A restore that fails reports its own cause.
    {"the restore's write fails",
     {.make_file_error = EACCES, .sync_fails_at = 1, .sync_error = EIO, .restore_write_error = EFBIG}, longer, EIO,
     Holds::lost, Route::same_file, EFBIG},
    {"the restore writes nothing",
     {.make_file_error = EACCES, .sync_fails_at = 1, .sync_error = EIO, .restore_writes_nothing = true}, longer,
     EIO, Holds::lost, Route::same_file, some_error},

    // Taking turns, and the name checked again once the file is the run's.
    {"another run holds the file for good", {.lock = Lock::busy_for_good}, longer, EAGAIN, Holds::original,
     Route::same_file},
    {"another run lets the file go", {.lock = Lock::busy_then_free}, longer, 0, Holds::conversion,
     Route::replaced},
    {"the name leads to another file", {.lock = Lock::another_file_first}, longer, EAGAIN, Holds::original,
     Route::same_file},
    {"the file replaced while the run waited", {.lock = Lock::replaced_while_waiting}, longer, in_place_start_over,
     Holds::original, Route::same_file},
    // The read takes the length found before the turn: a file of another
    // length is not converted in part.
    {"the file grown before the run's turn", {.lock = Lock::grown_first}, longer, EAGAIN, Holds::grown,
     Route::same_file},
    {"the file grown while the run waited", {.lock = Lock::grown_while_waiting}, longer, in_place_start_over,
     Holds::grown, Route::same_file},
    {"the file cut shorter while the run waited", {.lock = Lock::shrunk_while_waiting}, longer, in_place_start_over,
     Holds::shrunk, Route::same_file},
};

TEST_P(InPlaceContract, KeepsItsPromise) { run_case(GetParam(), false); }

INSTANTIATE_TEST_SUITE_P(, InPlaceContract, testing::ValuesIn(contract_cases), test_name);

// A write request that fails reaches the conversion, which returns; the
// sequence must then leave the change pending, for the report to undo.
class InPlaceContractFailedWrite : public InPlaceContract {};

const ContractCase failed_write_cases[] = {
    {"direct, the second request fails", {.make_file_error = EACCES, .write_at_fails_at = 2, .write_at_error = EIO},
     longer, in_place_write_failed, Holds::original, Route::same_file},
    {"direct, the last request of a longer conversion fails",
     {.make_file_error = EACCES, .write_at_fails_at = 3, .write_at_error = EIO}, longer, in_place_write_failed, Holds::original,
     Route::same_file},
    {"direct, the disk full at the second request",
     {.make_file_error = EACCES, .write_at_fails_at = 2, .write_at_error = ENOSPC}, longer, in_place_write_failed,
     Holds::original, Route::same_file},
    {"the stand-in's second request fails", {.write_fails_at = 2, .write_error = EIO}, longer, in_place_write_failed,
     Holds::original, Route::same_file},
};

TEST_P(InPlaceContractFailedWrite, LeavesTheChangeForTheReport) { run_case(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(, InPlaceContractFailedWrite, testing::ValuesIn(failed_write_cases), test_name);

}  // namespace
}  // namespace kelvano::test
