#include "writer.h"

#include <cerrno>

#include "report/console.h"
#include "report/messages.h"

namespace kelvano {

WriterState writer;

void start_writer(std::uint8_t* write_buffer, int file_handle, WriteRequest write_request) {
    writer = WriterState{write_buffer, 0, 0, file_handle, write_request};
}

namespace {

// Writes the buffered bytes, normally in one request. A pipe may take part
// of a request when the process is stopped and continued, or a signal
// arrives: the rest goes in a further request. Only an error or a request
// that takes nothing ends the run.
void write_step(std::size_t count) {
    const std::uint8_t* bytes = writer.write_buffer;
    while (count > 0) {
        ssize_t written = writer.write_request(writer.file_handle, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0 || static_cast<std::size_t>(written) > count) fail(messages::write_failed);
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    writer.write_position = 0;
}

}  // namespace

void write_full_buffer() { write_step(write_buffer_size); }

void flush_output() {
    if (writer.write_position == 0) return;  // an empty run writes nothing
    write_step(writer.write_position);
}

}  // namespace kelvano
