#include "run.h"

#include <cerrno>
#include <cstdint>

#include "convert/convert_buffer.h"
#include "output/writer.h"
#include "report/console.h"
#include "report/messages.h"

namespace kelvano {

RunState run_state;

namespace {

inline constexpr std::int64_t largest_input = 65534;

// The option is judged by its first character alone; "basic" selects Basic.
bool select_mode(const PathChar* option, ConversionMode& mode) {
    switch (option[0]) {
        case 'B': case 'b': mode = ConversionMode::Basic; return true;
        case 'S': case 's': mode = ConversionMode::SpeedScript; return true;
        default: return false;
    }
}

// The input's length is checked at full width before it is narrowed, so that
// a file of 4 GiB plus a few bytes is refused rather than read as a few bytes.
void open_input_file(RunState& state) {
    state.file_handle = open_input(state.infile);
    if (state.file_handle < 0) fail_system(errno);
    std::int64_t length = 0;
    if (!describe_input(state.file_handle, state.input, length) || length < 1 || length > largest_input) {
        fail(messages::input_size);
    }
    state.input_length = static_cast<std::int32_t>(length);
    if (!end_nonblocking(state.file_handle)) fail(messages::read_failed);
}

// Converts the loaded input into `file_handle` and writes it all out.
void convert_into(RunState& state, int file_handle, WriteRequest write_request) {
    start_writer(state.write_buffer, file_handle, write_request);
    convert_buffer(state.read_buffer, state.input_length, state.mode);
    flush_output();
}

void succeed_or_fail(int error) {
    if (error != 0) fail_system(error);
}

// Written beside the file and put in its place, or else written directly and
// put back on failure, so that the original survives a failed or
// interrupted run.
void convert_in_place(RunState& state) {
    // Before anything is changed, so that whatever ends the run undoes it.
    catch_ending_events(print_system_error);
    succeed_or_fail(open_in_place({state.outfile, state.input, state.read_buffer,
                                   static_cast<std::size_t>(state.input_length)}));
    if (replacement_handle() >= 0) {
        convert_into(state, replacement_handle(), write_to_replacement);
        int replaced = finish_replacement();
        if (replaced == 0) return;
        if (replaced != replacement_refused) fail_system(replaced);
    }
    WriteRequest write = nullptr;
    succeed_or_fail(start_direct_write(state.file_handle, write));
    convert_into(state, state.file_handle, write);
    succeed_or_fail(finish_direct_write());
}

}  // namespace

int run(int argc, const PathChar* const* argv) {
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
    open_input_file(state);

    state.read_buffer = static_cast<std::uint8_t*>(system_calls.allocate(static_cast<std::size_t>(state.input_length)));
    if (state.read_buffer == nullptr) fail(messages::no_memory_read);
    state.write_buffer = static_cast<std::uint8_t*>(system_calls.allocate(write_buffer_size));
    if (state.write_buffer == nullptr) fail(messages::no_memory_write);

    ssize_t got = system_calls.read(state.file_handle, state.read_buffer, static_cast<std::size_t>(state.input_length));
    if (got != state.input_length) fail(messages::read_failed);

    if (system_calls.close(state.file_handle) != 0) fail_system(errno);

    if (names_file(state.outfile, state.input)) {
        convert_in_place(state);
        return 0;
    }

    state.file_handle = create_output(state.outfile);
    if (state.file_handle < 0) fail_system(errno);
    convert_into(state, state.file_handle, system_calls.write);
    // A network or quota-limited file system may report lost data only here.
    if (system_calls.close(state.file_handle) != 0) fail_system(errno);
    return 0;
}

}  // namespace kelvano
