#include "run.h"

#include <cerrno>
#include <cstdint>

#include "convert/convert_buffer.h"
#include "output/writer.h"
#include "report/console.h"
#include "report/messages.h"
#include "system/in_place.h"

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

// Reads the opened input whole into the read buffer and closes it.
void read_input() {
    RunState& state = run_state;
    ssize_t got = read_file(state.file_handle, state.read_buffer, static_cast<std::size_t>(state.input_length));
    if (got != state.input_length) fail(messages::read_failed);
    if (close_file(state.file_handle) != 0) fail_system(errno);
    state.file_handle = -1;
}

// Converts the loaded input into `file_handle` and writes it all out.
void convert_into(int file_handle, WriteRequest write_request) {
    RunState& state = run_state;
    start_writer(state.write_buffer, file_handle, write_request);
    convert_buffer(state.read_buffer, state.input_length, state.mode);
    flush_output();
}

// Buffers for an input of `length` bytes; a second round on a longer file
// takes a larger read buffer.
void allocate_buffers(RunState& state, std::size_t& read_room) {
    auto length = static_cast<std::size_t>(state.input_length);
    if (state.read_buffer == nullptr || length > read_room) {
        state.read_buffer = static_cast<std::uint8_t*>(allocate(length));
        if (state.read_buffer == nullptr) fail(messages::no_memory_read);
        read_room = length;
    }
    if (state.write_buffer == nullptr) {
        state.write_buffer = static_cast<std::uint8_t*>(allocate(write_buffer_size));
        if (state.write_buffer == nullptr) fail(messages::no_memory_write);
    }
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

    // The input is read whole and closed before any output file is opened,
    // so no failure up to then touches an existing outfile. An outfile that
    // names the input is converted onto itself; the name is looked at before
    // the read, so that the write handle can come from the input's own.
    std::size_t read_room = 0;
    for (int round = 1;; ++round) {
        open_input_file(state);
        allocate_buffers(state, read_room);
        // Also when the name has come to lead elsewhere since the input was
        // opened: the in-place sequence then refuses it, where a plain
        // output would be whatever file was put under the name.
        if (!names_file(state.outfile, state.input) && !names_same_entry(state.infile, state.outfile)) break;
        // Before anything is changed, so that whatever ends the run undoes it.
        catch_ending_events(print_loss);
        InPlaceJob job{state.outfile, state.file_handle, state.input, state.read_buffer,
                       static_cast<std::size_t>(state.input_length), read_input, convert_into};
        int result = convert_in_place(job);
        if (result == 0) return 0;
        if (result != in_place_start_over) fail_system(result);
        if (round == in_place_rounds) fail_system(EAGAIN);
    }
    read_input();

    state.file_handle = create_output(state.outfile, state.input);
    if (state.file_handle < 0) fail_system(errno);
    convert_into(state.file_handle, write_to_file);
    // A network or quota-limited file system may report lost data only here.
    if (close_file(state.file_handle) != 0) fail_system(errno);
    return 0;
}

}  // namespace kelvano
