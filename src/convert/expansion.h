// What one byte of text becomes: up to N output bytes, in two versions, one
// for when the last byte written was a space and one for when it was not.
// That one bit is all the space rules need at run time: a space outside
// quotes vanishes after a space, and a keyword that begins with a letter gets
// a space in front after anything else.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "output/writer.h"

namespace kelvano {

// The longest result of one byte: a keyword with the space before it.
inline constexpr std::size_t short_text_size = 8;

// N is 2 for text, whose longest result is CR LF, and short_text_size for
// BASIC, whose keywords take up to eight bytes with the space in front.
template <std::size_t N>
struct alignas(N == 2 ? 8 : 32) Expansion {
    // Indexed by whether the last byte written was a space: [0] no, [1] yes.
    std::array<std::array<std::uint8_t, N>, 2> bytes{};
    std::array<std::uint8_t, 2> length{};
    // Whether the last byte written is a space afterwards (1) or not (0);
    // 0 as well for an empty result, which keeps what was so before.
    std::uint8_t ends_in_space = 0;
    std::uint8_t flags = 0;
};

// Expansion::flags
inline constexpr std::uint8_t keeps_space_state = 1;  // the result is empty
inline constexpr std::uint8_t toggles_quotes = 2;     // 0x22 of text
inline constexpr std::uint8_t ends_line = 4;          // 0x00 of text
inline constexpr std::uint8_t changes_state = toggles_quotes | ends_line;

using TextExpansion = Expansion<2>;
using BasicExpansion = Expansion<short_text_size>;

namespace expansion {

inline constexpr int after_other = 0;
inline constexpr int after_space = 1;

// `text` in both versions; a result that is empty leaves the space bit as it was.
template <std::size_t N>
constexpr Expansion<N> text(std::string_view text) {
    Expansion<N> result;
    for (int after : {after_other, after_space}) {
        for (std::size_t i = 0; i < text.size(); ++i) result.bytes[after][i] = static_cast<std::uint8_t>(text[i]);
        result.length[after] = static_cast<std::uint8_t>(text.size());
    }
    result.flags = text.empty() ? keeps_space_state : 0;
    result.ends_in_space = !text.empty() && text.back() == ' ';
    return result;
}

template <std::size_t N>
constexpr Expansion<N> nothing() { return text<N>(""); }

template <std::size_t N>
constexpr Expansion<N> byte(std::uint8_t value) {
    char c = static_cast<char>(value);
    return text<N>(std::string_view(&c, 1));
}

// A space outside quotes: one space of a run.
template <std::size_t N>
constexpr Expansion<N> collapsing_space() {
    Expansion<N> result = text<N>(" ");
    result.length[after_space] = 0;
    return result;
}

// `keyword` as it stands after a space, with a space in front otherwise.
constexpr BasicExpansion spaced_after_other(std::string_view keyword) {
    BasicExpansion result = text<short_text_size>(keyword);
    result.bytes[after_other][0] = ' ';
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        result.bytes[after_other][i + 1] = static_cast<std::uint8_t>(keyword[i]);
    }
    result.length[after_other] = static_cast<std::uint8_t>(keyword.size() + 1);
    return result;
}

}  // namespace expansion

// Emits the version that follows what was written last. `after_space`
// (expansion::after_other or after_space) is the caller's record of whether
// the last byte written was a space, updated here from the table: worked out
// from the bytes, it would chain every byte to the one before through memory
// loads. For the same reason the writer's last_emitted is not kept up here;
// the conversion loop reads it off the buffer when it ends.
template <std::size_t N>
inline void emit_expansion(WriterState& out, const Expansion<N>& expansion, unsigned& after_space) {
    emit_block<N>(out, expansion.bytes[after_space].data(), expansion.length[after_space]);
    // Two operations, no branch: this is the one chain from byte to byte.
    // after_space and ends_in_space are 0 or 1, so of the flags only
    // keeps_space_state, bit 0, can pass the AND.
    after_space = (after_space & expansion.flags) | expansion.ends_in_space;
}

}  // namespace kelvano
