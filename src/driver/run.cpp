#include "run.h"

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "convert/convert_buffer.h"
#include "output/writer.h"
#include "report/console.h"
#include "report/messages.h"
#include "system/in_place.h"

namespace kelvano {

RunState run_state;

namespace {

inline constexpr std::int64_t largest_input = 65534;

// Why a run failed: a fixed message for standard output, or, where it has
// none, the errno value that the system error report tells. Empty while the
// run goes on.
struct Failure {
    std::string_view message;
    int error = 0;
    // A report of its own on standard error, in place of the system's:
    // "<report><name><suffix>", then the system's text for `error` if any.
    std::string_view report = {};
    std::string_view name = {};
    std::string_view suffix = {};
    explicit operator bool() const { return !message.empty() || error != 0 || !report.empty(); }
};

Failure system_failure(int error) { return Failure{{}, error != 0 ? error : EIO}; }

// The one way a failed run ends. What is pending on the user's file is
// undone first, with the ending events held so that no handler undoes it a
// second time meanwhile; a loss is told before the message, which a stuck or
// closed standard output could keep back. An ending event raised by the
// report itself (SIGPIPE) then ends the run as it would have.
[[noreturn]] void end_failed_run(const Failure& failure) {
    {
        EndingEventsHeld held;
        int restore_error = undo_pending_change();
        if (restore_error != 0) print_loss(restore_error);
    }
    if (!failure.report.empty()) {
        print_named_report(failure.report, failure.name, failure.suffix, failure.error);
    } else if (failure.message.empty()) {
        print_system_error(failure.error);
    } else {
        print_stdout(failure.message);
    }
    end_process(1);
}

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
Failure open_input_file(RunState& state) {
    state.file_handle = open_input(state.infile);
    if (state.file_handle < 0) return system_failure(errno);
    std::int64_t length = 0;
    if (!describe_input(state.file_handle, state.input, length) || length < 1 || length > largest_input) {
        return {messages::input_size};
    }
    state.input_length = static_cast<std::int32_t>(length);
    if (!end_nonblocking(state.file_handle)) return {messages::read_failed};
    return {};
}

// Reads the opened input whole into the read buffer and closes it, holding
// on to its file until the outfile has been compared with it: once gone, a
// new outfile could get its identity and be refused as the input.
Failure read_input(RunState& state) {
    ssize_t got = read_file(state.file_handle, state.read_buffer, static_cast<std::size_t>(state.input_length));
    if (got != state.input_length) return {messages::read_failed};
    // With no descriptor to spare the run goes on without the hold, as it
    // went before there was one: only a race it guards against stays open.
    state.held_input = hold_file(state.file_handle);
    if (state.held_input < 0 && errno != EMFILE) return system_failure(errno);
    int closed = close_file(state.file_handle);
    state.file_handle = -1;
    if (closed != 0) return system_failure(errno);
    return {};
}

// Converts the loaded input into `file_handle` and writes it all out: 0, or
// the error of the write that failed, after which nothing was written.
int convert_into(int file_handle, WriteRequest write_request) {
    RunState& state = run_state;
    start_writer(state.write_buffer, file_handle, write_request);
    convert_buffer(state.read_buffer, state.input_length, state.mode);
    return flush_output();
}

// Buffers for an input of `length` bytes; a second round on a longer file
// takes a larger read buffer.
Failure allocate_buffers(RunState& state, std::size_t& read_room) {
    auto length = static_cast<std::size_t>(state.input_length);
    if (state.read_buffer == nullptr || length > read_room) {
        state.read_buffer = static_cast<std::uint8_t*>(allocate(length));
        if (state.read_buffer == nullptr) return {messages::no_memory_read};
        read_room = length;
    }
    if (state.write_buffer == nullptr) {
        state.write_buffer = static_cast<std::uint8_t*>(allocate(write_buffer_size));
        if (state.write_buffer == nullptr) return {messages::no_memory_write};
    }
    return {};
}

// What the in-place sequence's result means for the run. The names it
// leaves in the job outlive the run's report.
Failure in_place_failure(int result, const InPlaceJob& job) {
    std::string_view beside = job.beside;
    switch (result) {
        case in_place_read_failed: return {messages::read_failed};
        case in_place_write_failed: return {messages::write_failed};
        case in_place_converted_unsure: return {{}, job.error, messages::converted_unsure};
        case in_place_original_beside: return {{}, job.error, messages::original_beside, beside, ": "};
        case in_place_names_crossed: return {{}, 0, messages::names_crossed, beside};
        case in_place_names_changed: return {{}, 0, messages::names_changed, beside, messages::names_changed_end};
        default: return system_failure(result);
    }
}

// From the input's name to the last write. The input is read whole and
// closed before any output file is opened, so no failure up to then touches
// an existing outfile. An outfile that names the input is converted onto
// itself; the name is looked at before the read, so that the write handle
// can come from the input's own.
Failure convert_files(RunState& state) {
    std::size_t read_room = 0;
    for (int round = 1;; ++round) {
        if (Failure failure = open_input_file(state)) return failure;
        if (Failure failure = allocate_buffers(state, read_room)) return failure;
        // Also when the name has come to lead elsewhere since the input was
        // opened: the in-place sequence then refuses it, where a plain
        // output would be whatever file was put under the name.
        if (!names_file(state.outfile, state.input) && !names_same_entry(state.infile, state.outfile)) break;
        // Before anything is changed, so that whatever ends the run undoes it.
        catch_ending_events(print_loss);
        InPlaceJob& job = state.in_place;
        job = InPlaceJob{state.outfile, state.file_handle, state.input, state.read_buffer,
                         static_cast<std::size_t>(state.input_length), convert_into};
        int result = convert_in_place(job);
        state.file_handle = -1;
        if (result == 0) return {};
        if (result != in_place_start_over) return in_place_failure(result, job);
        if (round == in_place_rounds) return system_failure(EAGAIN);
    }
    if (Failure failure = read_input(state)) return failure;

    state.file_handle = create_output(state.outfile, state.input);
    int create_error = errno;
    if (state.held_input >= 0) let_go_of_file(state.held_input);
    state.held_input = -1;
    if (state.file_handle < 0) return system_failure(create_error);
    if (convert_into(state.file_handle, write_to_file) != 0) return {messages::write_failed};
    // A network or quota-limited file system may report lost data only here.
    if (close_file(state.file_handle) != 0) return system_failure(errno);
    return {};
}

}  // namespace

int run(int argc, const PathChar* const* argv) {
    RunState& state = run_state;
    // Before any file is opened, so that no file can become a standard stream.
    if (!open_missing_standard_streams()) return 1;
    if (argc < 3 || argc > 4) {
        print_stdout(messages::usage);
        return 1;
    }
    state.infile = argv[1];
    state.outfile = argv[2];

    state.mode = ConversionMode::Plain;
    if (argc == 4 && !select_mode(argv[3], state.mode)) end_failed_run({messages::invalid_option});

    if (Failure failure = convert_files(state)) end_failed_run(failure);
    return 0;
}

}  // namespace kelvano
