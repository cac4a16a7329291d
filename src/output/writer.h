// Buffered output writer: every output byte goes through emit(), and leaves
// the process in write requests of exactly write_buffer_size bytes plus one
// final shorter request from flush_output().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/types.h>

namespace kelvano {

inline constexpr std::size_t write_buffer_size = 16384;

// One write request to the output; returns the number of bytes written or -1,
// as write(2) does. Tests and the benchmark put a sink of their own here.
using WriteRequest = ssize_t (*)(int file_handle, const std::uint8_t* bytes, std::size_t count);

ssize_t write_to_file(int file_handle, const std::uint8_t* bytes, std::size_t count);

// The writer's whole state for the run. write_position is an index, so it is
// valid (0, empty) before the driver has allocated the buffer.
struct WriterState {
    std::uint8_t* write_buffer = nullptr;
    std::size_t write_position = 0;
    std::uint8_t last_emitted = 0;
    int file_handle = -1;
    WriteRequest write_request = write_to_file;
};

extern WriterState writer;

// Starts a fresh run that writes through `write_request` to `file_handle`.
void start_writer(std::uint8_t* write_buffer, int file_handle,
                  WriteRequest write_request = write_to_file);

// Writes the whole buffer; on failure prints the write error and exits 1.
void write_full_buffer();

// Kept inline: it runs once per output byte, inside the conversion loops.
inline void emit(std::uint8_t byte) {
    if (writer.write_position == write_buffer_size) [[unlikely]] {
        write_full_buffer();
    }
    writer.write_buffer[writer.write_position++] = byte;
    writer.last_emitted = byte;
}

inline constexpr std::size_t short_text_size = 8;

// Emits the first `count` (1 to short_text_size) of the short_text_size bytes
// at `text`, as that many emit() calls would. When they all fit, the whole
// block is stored at once: bytes past write_position are free, so the extra
// ones do no harm.
inline void emit_short_text(const std::uint8_t* text, std::size_t count) {
    if (write_buffer_size - writer.write_position < short_text_size) [[unlikely]] {
        for (std::size_t i = 0; i < count; ++i) emit(text[i]);
        return;
    }
    std::memcpy(writer.write_buffer + writer.write_position, text, short_text_size);
    writer.write_position += count;
    writer.last_emitted = text[count - 1];
}

// Writes what is buffered (nothing at all when the buffer is empty);
// on failure prints the write error and exits 1.
void flush_output();

}  // namespace kelvano
