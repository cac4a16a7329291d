// Buffered output writer: every output byte goes through emit(), and leaves
// the process in write requests of exactly write_buffer_size bytes plus one
// final shorter request from flush_output(). A failed write is kept, not
// reported: the writer writes nothing after it, and flush_output() hands it
// back for the program to report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/types.h>

#include "system/write_request.h"

namespace kelvano {

inline constexpr std::size_t write_buffer_size = 16384;

// Output goes out through a WriteRequest (system/write_request.h): the system's write,
// or, in tests and the benchmark, a sink of their own.

// The writer's state that the conversion loops carry. write_position is an
// index, so it is valid (0, empty) before the driver has allocated the
// buffer. The first write error is kept apart (writer.cpp), out of the copy
// that the loops hold in registers.
struct WriterState {
    std::uint8_t* write_buffer = nullptr;
    std::size_t write_position = 0;
    std::uint8_t last_emitted = 0;
    int file_handle = -1;
    WriteRequest write_request = nullptr;
};

extern WriterState writer;

// Starts a fresh run that writes through `write_request` to `file_handle`.
void start_writer(std::uint8_t* write_buffer, int file_handle, WriteRequest write_request);

// Writes the whole buffer of `writer`, or drops it once a write has failed.
void write_full_buffer();

// The operations below take the state to work on. The conversion loops hand
// them a local copy of `writer`, which the compiler can keep in registers,
// where the global would be reloaded after every byte stored; the copy goes
// back into `writer` before anything else looks at it.

inline void write_full_buffer(WriterState& state) {
    writer = state;
    write_full_buffer();
    state = writer;
}

// Kept inline: it runs once per output byte, inside the conversion loops.
inline void emit(WriterState& state, std::uint8_t byte) {
    if (state.write_position == write_buffer_size) [[unlikely]] {
        write_full_buffer(state);
    }
    state.write_buffer[state.write_position++] = byte;
    state.last_emitted = byte;
}

inline void emit(std::uint8_t byte) { emit(writer, byte); }

// Emits the first `count` of the N bytes at `text`, as that many emit()
// calls would, storing all N at once where they fit: bytes past
// write_position are free, so the extra ones do no harm.
template <std::size_t N>
inline void emit_block(WriterState& out, const std::uint8_t* text, std::size_t count) {
    if (out.write_position > write_buffer_size - N) [[unlikely]] {
        for (std::size_t i = 0; i < count; ++i) emit(out, text[i]);
        return;
    }
    std::memcpy(out.write_buffer + out.write_position, text, N);
    out.write_position += count;
}

// Writes what is buffered (nothing at all when the buffer is empty).
// Returns 0 when every byte emitted since start_writer() was written, or
// the error of the first write that failed.
[[nodiscard]] int flush_output();

}  // namespace kelvano
