// The writer: request sizes at the buffer boundaries, last_emitted, and
// failed or short writes, which it keeps rather than reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "output/writer.h"

namespace kelvano {
namespace {

std::vector<std::size_t> requests;
std::optional<ssize_t> reported_count;  // when set, every request reports this count
// A reported_count that stands for half of the first request, then an error.
constexpr ssize_t half_then_error = -2;

std::string written;

ssize_t record(int, const std::uint8_t* bytes, std::size_t count) {
    requests.push_back(count);
    written.append(reinterpret_cast<const char*>(bytes), count);
    ssize_t reported = reported_count.value_or(static_cast<ssize_t>(count));
    if (reported == half_then_error) reported = requests.size() > 1 ? -1 : static_cast<ssize_t>(count / 2);
    // An error that is not EINTR, whatever errno held before: the writer retries EINTR.
    if (reported < 0) errno = EIO;
    return reported;
}

std::uint8_t buffer[write_buffer_size];

void start() {
    requests.clear();
    written.clear();
    reported_count.reset();
    start_writer(buffer, -1, record);
}

TEST(Writer, RequestSizesAtTheBufferBoundaries) {
    struct { std::size_t emitted; std::vector<std::size_t> expected; } cases[] = {
        {0, {}},
        {1, {1}},
        {16383, {16383}},
        {16384, {16384}},
        {16385, {16384, 1}},
        {32768, {16384, 16384}},
        {32769, {16384, 16384, 1}},
    };
    for (const auto& c : cases) {
        start();
        for (std::size_t i = 0; i < c.emitted; ++i) emit('x');
        EXPECT_EQ(flush_output(), 0);
        EXPECT_EQ(requests, c.expected) << c.emitted << " bytes";
    }
}

TEST(Writer, AFullBufferIsWrittenOnlyWhenTheNextByteArrives) {
    start();
    for (std::size_t i = 0; i < write_buffer_size; ++i) emit('x');
    EXPECT_TRUE(requests.empty());
    emit('y');
    EXPECT_EQ(requests, std::vector<std::size_t>{write_buffer_size});
}

TEST(Writer, LastEmittedFollowsEveryByteAndSurvivesTheFlush) {
    start();
    EXPECT_EQ(writer.last_emitted, 0);
    emit(0x31);
    EXPECT_EQ(writer.last_emitted, 0x31);
    emit(0x0A);
    EXPECT_EQ(writer.last_emitted, 0x0A);
    EXPECT_EQ(flush_output(), 0);
    EXPECT_EQ(writer.last_emitted, 0x0A);
}

TEST(Writer, BlocksAreEmittedAsSingleBytesWouldBe) {
    const std::uint8_t block[8] = {' ', 'G', 'O', 'S', 'U', 'B', ' ', '!'};
    for (std::size_t already : {std::size_t{0}, write_buffer_size - 9, write_buffer_size - 8, write_buffer_size - 7,
                                write_buffer_size - 2, write_buffer_size}) {
        start();
        for (std::size_t i = 0; i < already; ++i) emit('x');
        WriterState out = writer;
        emit_block<8>(out, block, 7);
        emit_block<8>(out, block, 0);
        writer = out;
        EXPECT_EQ(flush_output(), 0);
        std::size_t total = already + 7;
        std::vector<std::size_t> expected;
        if (total > write_buffer_size) expected.push_back(write_buffer_size);
        expected.push_back(total > write_buffer_size ? total - write_buffer_size : total);
        EXPECT_EQ(requests, expected) << already;
        EXPECT_EQ(written, std::string(already, 'x') + " GOSUB ") << already;
    }
}

// A pipe after a stop and continue: each request takes at most 1000 bytes,
// and every third is interrupted before it takes anything.
int interrupted_calls = 0;
ssize_t take_in_parts(int, const std::uint8_t* bytes, std::size_t count) {
    requests.push_back(count);
    if (++interrupted_calls % 3 == 0) {
        errno = EINTR;
        return -1;
    }
    std::size_t taken = std::min<std::size_t>(count, 1000);
    written.append(reinterpret_cast<const char*>(bytes), taken);
    return static_cast<ssize_t>(taken);
}

TEST(Writer, AWriteTakenInPartsOrInterruptedIsFinished) {
    start();
    start_writer(buffer, -1, take_in_parts);
    std::string expected;
    for (std::size_t i = 0; i < 40000; ++i) {
        auto byte = static_cast<std::uint8_t>('a' + i % 26);
        expected.push_back(static_cast<char>(byte));
        emit(byte);
    }
    EXPECT_EQ(flush_output(), 0);
    EXPECT_TRUE(written == expected);
    // Each retry asks for exactly what is still outstanding.
    std::vector<std::size_t> expected_requests;
    int call = 0;
    for (std::size_t outstanding : {std::size_t{16384}, std::size_t{16384}, std::size_t{40000 - 32768}}) {
        while (outstanding > 0) {
            expected_requests.push_back(outstanding);
            if (++call % 3 != 0) outstanding -= std::min<std::size_t>(outstanding, 1000);
        }
    }
    EXPECT_EQ(requests, expected_requests);
}

// A failed write is kept, and ends the output: no request follows it,
// whatever is emitted after it, and flush_output() hands back its error.
TEST(Writer, AFailedWriteOrOneThatTakesNothingStopsTheOutputAndIsHandedBack) {
    struct {
        const char* name;
        std::size_t emitted;
        ssize_t reported;
        std::vector<std::size_t> expected_requests;
    } cases[] = {
        {"an error", 10, -1, {10}},
        // 9 of 10 bytes, then 9 for the 1 byte left: a count above the
        // request is a broken report, not progress.
        {"a count above the request", 10, 9, {10, 1}},
        // A request that takes nothing would never finish.
        {"a request that takes nothing", 10, 0, {10}},
        // Half of a full buffer, then an error; the bytes emitted after it
        // are never asked to be written.
        {"half, then an error", 3 * write_buffer_size, half_then_error, {write_buffer_size, write_buffer_size / 2}},
    };
    for (const auto& c : cases) {
        start();
        reported_count = c.reported;
        for (std::size_t i = 0; i < c.emitted; ++i) emit('x');
        EXPECT_EQ(flush_output(), EIO) << c.name;
        EXPECT_EQ(requests, c.expected_requests) << c.name;
        // And it stays: a second flush writes nothing and says the same.
        EXPECT_EQ(flush_output(), EIO) << c.name;
        EXPECT_EQ(requests, c.expected_requests) << c.name;
    }
}

TEST(Writer, TheFirstErrorIsTheOneHandedBack) {
    start();
    int calls = 0;
    static int* seen = nullptr;
    seen = &calls;
    start_writer(buffer, -1, [](int, const std::uint8_t*, std::size_t) -> ssize_t {
        errno = ++*seen == 1 ? ENOSPC : EIO;
        return -1;
    });
    for (std::size_t i = 0; i < 2 * write_buffer_size + 1; ++i) emit('x');
    EXPECT_EQ(flush_output(), ENOSPC);
    EXPECT_EQ(calls, 1);
    // A new run starts clean.
    start();
    emit('x');
    EXPECT_EQ(flush_output(), 0);
}

}  // namespace
}  // namespace kelvano
