#include "run.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/convert_buffer.h"
#include "output/writer.h"
#include "console.h"
#include "messages.h"

namespace kelvano {

RunState run_state;

namespace {

inline constexpr off_t largest_input = 65534;

// The option is judged by its first character alone; "basic" selects Basic.
bool select_mode(const char* option, ConversionMode& mode) {
    switch (option[0]) {
        case 'B': case 'b': mode = ConversionMode::Basic; return true;
        case 'S': case 's': mode = ConversionMode::SpeedScript; return true;
        default: return false;
    }
}

// The input's length, checked at full width before it is narrowed, so that a
// file of 4 GiB plus a few bytes is refused rather than read as a few bytes.
// Only a regular file has a length; a pipe, a device or a directory has none.
std::int32_t checked_input_length(int file_handle) {
    struct stat status {};
    if (fstat(file_handle, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 1 ||
        status.st_size > largest_input) {
        fail(messages::input_size);
    }
    return static_cast<std::int32_t>(status.st_size);
}

}  // namespace

int run(int argc, const char* const* argv) {
    RunState& state = run_state;
    if (argc < 3 || argc > 4) {
        print_stdout(messages::usage);
        return 1;
    }
    state.infile = argv[1];
    state.outfile = argv[2];

    state.mode = ConversionMode::Plain;
    if (argc == 4 && !select_mode(argv[3], state.mode)) fail(messages::invalid_option);

    // The input is read whole and closed before the output is created, so no
    // failure up to then touches an existing outfile, and infile and outfile
    // may be the same file.
    state.file_handle = open(state.infile, O_RDONLY | O_CLOEXEC);
    if (state.file_handle < 0) fail_system(errno);

    state.input_length = checked_input_length(state.file_handle);

    state.read_buffer = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(state.input_length)));
    if (state.read_buffer == nullptr) fail(messages::no_memory_read);
    state.write_buffer = static_cast<std::uint8_t*>(std::malloc(write_buffer_size));
    if (state.write_buffer == nullptr) fail(messages::no_memory_write);

    ssize_t got = read(state.file_handle, state.read_buffer, static_cast<std::size_t>(state.input_length));
    if (got != state.input_length) fail(messages::read_failed);

    if (close(state.file_handle) != 0) fail_system(errno);

    state.file_handle = open(state.outfile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (state.file_handle < 0) fail_system(errno);

    start_writer(state.write_buffer, state.file_handle);
    convert_buffer(state.read_buffer, state.input_length, state.mode);
    flush_output();

    // A network or quota-limited file system may report lost data only here.
    if (close(state.file_handle) != 0) fail_system(errno);
    return 0;
}

}  // namespace kelvano
