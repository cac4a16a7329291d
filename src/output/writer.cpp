#include "writer.h"

#include <cerrno>

namespace kelvano {

WriterState writer;

namespace {

// The errno value of the run's first write that failed (EIO for one that
// took nothing); 0 while every write has been whole.
int write_error = 0;

// Writes the buffered bytes, normally in one request. A pipe may take part
// of a request when the process is stopped and continued, or a signal
// arrives: the rest goes in a further request. Only an error or a request
// that takes nothing (or claims more than it was given) stops the output,
// and then for good: bytes after a gap would be a garbled file.
void write_step(std::size_t count) {
    const std::uint8_t* bytes = writer.write_buffer;
    while (count > 0 && write_error == 0) {
        ssize_t written = writer.write_request(writer.file_handle, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            write_error = errno != 0 ? errno : EIO;
        } else if (written == 0 || static_cast<std::size_t>(written) > count) {
            write_error = EIO;
        } else {
            bytes += written;
            count -= static_cast<std::size_t>(written);
        }
    }
    writer.write_position = 0;
}

}  // namespace

void start_writer(std::uint8_t* write_buffer, int file_handle, WriteRequest write_request) {
    writer = WriterState{write_buffer, 0, 0, file_handle, write_request};
    write_error = 0;
}

void write_full_buffer() { write_step(write_buffer_size); }

int flush_output() {
    if (writer.write_position != 0) write_step(writer.write_position);  // an empty run writes nothing
    return write_error;
}

}  // namespace kelvano
