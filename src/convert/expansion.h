// What one byte of text becomes: up to eight output bytes, in two versions,
// one for when the last byte written was a space and one for when it was
// not. That one comparison is all the space rules need at run time: a space
// outside quotes vanishes after a space, and a keyword that begins with a
// letter gets a space in front after anything else.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <string_view>

#include "output/writer.h"

namespace kelvano {

struct alignas(32) Expansion {
    // Indexed by whether the last byte written was a space: [0] no, [1] yes.
    std::array<std::array<std::uint8_t, short_text_size>, 2> bytes{};
    std::array<std::uint8_t, 2> length{};
    std::array<std::uint8_t, 2> last{};  // the last byte of each version, 0 when it is empty
    // Bit n: whether the last byte written is a space after version n.
    std::uint8_t ends_in_space = 0;
};

namespace expansion {

inline constexpr int after_other = 0;
inline constexpr int after_space = 1;

// Fills in what follows from the bytes and lengths.
constexpr Expansion finished(Expansion result) {
    result.ends_in_space = 0;
    for (int after : {after_other, after_space}) {
        int length = result.length[after];
        result.last[after] = length != 0 ? result.bytes[after][length - 1] : 0;
        bool space = length != 0 ? result.last[after] == ' ' : after == after_space;
        result.ends_in_space |= static_cast<std::uint8_t>(space << after);
    }
    return result;
}

constexpr Expansion nothing() { return finished({}); }

constexpr Expansion text(std::string_view text) {
    Expansion result;
    for (int after : {after_other, after_space}) {
        for (std::size_t i = 0; i < text.size(); ++i) result.bytes[after][i] = static_cast<std::uint8_t>(text[i]);
        result.length[after] = static_cast<std::uint8_t>(text.size());
    }
    return finished(result);
}

constexpr Expansion byte(std::uint8_t value) {
    Expansion result;
    result.bytes[after_other][0] = result.bytes[after_space][0] = value;
    result.length[after_other] = result.length[after_space] = 1;
    return finished(result);
}

// A space outside quotes: one space of a run.
constexpr Expansion collapsing_space() {
    Expansion result = byte(' ');
    result.length[after_space] = 0;
    return finished(result);
}

// `keyword` as it stands after a space, with a space in front otherwise.
constexpr Expansion spaced_after_other(std::string_view keyword) {
    Expansion result = text(keyword);
    result.bytes[after_other][0] = ' ';
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        result.bytes[after_other][i + 1] = static_cast<std::uint8_t>(keyword[i]);
    }
    result.length[after_other] = static_cast<std::uint8_t>(keyword.size() + 1);
    return finished(result);
}

}  // namespace expansion

// Emits the version that follows what was written last. `after_space` is
// out.last_emitted == 0x20, kept apart by the caller and updated here from
// the table: worked out from last_emitted, it would chain every byte to the
// one before through two memory loads.
inline void emit_expansion(WriterState& out, const Expansion& expansion, bool& after_space) {
    int after = after_space ? expansion::after_space : expansion::after_other;
    after_space = (expansion.ends_in_space >> after) & 1;
    const std::uint8_t* text = expansion.bytes[after].data();
    std::size_t count = expansion.length[after];
    if (write_buffer_size - out.write_position < short_text_size) [[unlikely]] {
        for (std::size_t i = 0; i < count; ++i) emit(out, text[i]);
        return;
    }
    // Bytes past write_position are free, so the whole block is stored at once.
    std::memcpy(out.write_buffer + out.write_position, text, short_text_size);
    out.write_position += count;
    out.last_emitted = count != 0 ? expansion.last[after] : out.last_emitted;
}

}  // namespace kelvano
