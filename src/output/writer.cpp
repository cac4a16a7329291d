#include "writer.h"

#include <unistd.h>

#include "driver/console.h"
#include "driver/messages.h"

namespace kelvano {

WriterState writer;

ssize_t write_to_file(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    return ::write(file_handle, bytes, count);
}

void start_writer(std::uint8_t* write_buffer, int file_handle, WriteRequest write_request) {
    writer = WriterState{write_buffer, 0, 0, file_handle, write_request};
}

namespace {

// One request for the buffered bytes; anything but a complete write ends the
// run. No retry: a short count on a regular file means the disk is full or
// the file system failed.
void write_step(std::size_t count) {
    ssize_t written = writer.write_request(writer.file_handle, writer.write_buffer, count);
    if (written < 0 || static_cast<std::size_t>(written) != count) {
        fail(messages::write_failed);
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
