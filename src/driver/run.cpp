#include "run.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/convert_buffer.h"
#include "output/writer.h"
#include "in_place.h"
#include "report/console.h"
#include "report/messages.h"
#include "standard_streams.h"

namespace kelvano {

RunState run_state;
SystemCalls system_calls = {::read,         ::close,          ::fsync,           std::malloc,
                            write_to_file, make_new_file, rename_in_folder, set_file_attribute};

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

// The input is opened without waiting, so that a FIFO with no writer is
// refused at once rather than hanging the run in open().
void open_input(RunState& state) {
    state.file_handle = open(state.infile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (state.file_handle < 0) fail_system(errno);
}

// The input's length, checked at full width before it is narrowed, so that a
// file of 4 GiB plus a few bytes is refused rather than read as a few bytes.
// Only a regular file has a length; a pipe, a device or a directory has none.
void check_input(RunState& state) {
    struct stat status {};
    if (fstat(state.file_handle, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 1 ||
        status.st_size > largest_input) {
        fail(messages::input_size);
    }
    state.input_length = static_cast<std::int32_t>(status.st_size);
    state.input = {status.st_dev, status.st_ino, status.st_mode, status.st_uid, status.st_gid};
    // A regular file never blocks; O_NONBLOCK, the only status flag set,
    // goes so that the read is a plain one.
    if (fcntl(state.file_handle, F_SETFL, 0) != 0) fail(messages::read_failed);
}

bool outfile_is_infile(const RunState& state) {
    struct stat status {};
    return stat(state.outfile, &status) == 0 && is_input_file(status, state.input);
}

// Converts the loaded input into `file_handle` and writes it all out.
void convert_into(RunState& state, int file_handle, WriteRequest write_request) {
    start_writer(state.write_buffer, file_handle, write_request);
    convert_buffer(state.read_buffer, state.input_length, state.mode);
    flush_output();
}

// Written beside the file and renamed over it, or else written directly and
// put back on failure, so that the original survives a failed or
// interrupted run.
void convert_in_place(RunState& state) {
    open_in_place(state);
    if (state.in_place.replacement >= 0) {
        convert_into(state, state.in_place.replacement, write_to_replacement);
        if (finish_replacement(state)) return;
    }
    start_direct_write(state);
    convert_into(state, state.file_handle, system_calls.write);
    finish_direct_write(state);
}

}  // namespace

int run(int argc, const char* const* argv) {
    RunState& state = run_state;
    // Before any file is opened, so that no file can become a standard stream.
    open_missing_standard_streams();
    if (argc < 3 || argc > 4) {
        print_stdout(messages::usage);
        return 1;
    }
    state.infile = argv[1];
    state.outfile = argv[2];

    state.mode = ConversionMode::Plain;
    if (argc == 4 && !select_mode(argv[3], state.mode)) fail(messages::invalid_option);

    // The input is read whole and closed before the output is opened, so no
    // failure up to then touches an existing outfile, and infile and outfile
    // may be the same file.
    open_input(state);
    check_input(state);

    state.read_buffer = static_cast<std::uint8_t*>(system_calls.allocate(static_cast<std::size_t>(state.input_length)));
    if (state.read_buffer == nullptr) fail(messages::no_memory_read);
    state.write_buffer = static_cast<std::uint8_t*>(system_calls.allocate(write_buffer_size));
    if (state.write_buffer == nullptr) fail(messages::no_memory_write);

    ssize_t got = system_calls.read(state.file_handle, state.read_buffer, static_cast<std::size_t>(state.input_length));
    if (got != state.input_length) fail(messages::read_failed);

    if (system_calls.close(state.file_handle) != 0) fail_system(errno);

    if (outfile_is_infile(state)) {
        convert_in_place(state);
        return 0;
    }

    state.file_handle = open(state.outfile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (state.file_handle < 0) fail_system(errno);
    convert_into(state, state.file_handle, system_calls.write);
    // A network or quota-limited file system may report lost data only here.
    if (system_calls.close(state.file_handle) != 0) fail_system(errno);
    return 0;
}

}  // namespace kelvano
