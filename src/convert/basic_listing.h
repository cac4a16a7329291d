// BASIC program listing: the header counter that skips the load address and
// each line link and prints each line number, and the token expansion.
//
// A tokenised program is a two-byte load address, then per line a two-byte
// link, a two-byte line number (both low byte first), the text and a 0x00;
// two 0x00 bytes end it. The structure is found by counting alone, so a
// broken link chain still lists.
#pragma once

#include <cstdint>

#include "output/writer.h"
#include "conversion_state.h"
#include "keyword_table.h"

namespace kelvano {

inline constexpr std::uint8_t basic_load_address_state = 5;
inline constexpr std::uint8_t basic_line_header_state = 1;

// Emits the line number held in the state in decimal, 0 to 65535.
void emit_line_number();

// One byte of the load address or of a line header; returns the out_char.
inline std::uint8_t line_header_step(std::uint8_t byte) {
    ConversionState& state = conversion;
    if (state.header_state == 3) state.line_number_low = byte;
    if (state.header_state == 4) state.line_number_high = byte;
    ++state.header_state;
    if (state.header_state == 5) {
        state.header_state = 0;
        emit_line_number();
        return 0x20;
    }
    if (state.header_state > 6) state.header_state = basic_line_header_state;
    return 0;
}

inline constexpr bool starts_with_letter(const char* text) { return text[0] >= 'A' && text[0] <= 'Z'; }

// A keyword that begins with a letter gets a space in front unless one was
// just written; the text itself goes out as it stands, trailing space and all.
inline void emit_keyword(std::uint8_t token) {
    int entry = token - 0x80;
    bool leading_space = (writer.last_emitted != 0x20) & starts_with_letter(keyword_table[entry]);
    const char* text = leading_space ? spaced_keyword_table[entry].data() : keyword_table[entry];
    emit_short_text(reinterpret_cast<const std::uint8_t*>(text), keyword_length[entry] + leading_space);
}

// A byte 0x80-0xFF of line text; returns the out_char. Inside quotes only the
// shifted letters survive, as capitals; outside, the byte is a keyword token.
inline std::uint8_t token_step(std::uint8_t byte) {
    if (conversion.in_quotes != 0) {
        return (byte >= 0xC1 && byte <= 0xDA) ? static_cast<std::uint8_t>(byte - 0x80) : 0;
    }
    emit_keyword(byte);
    return 0;
}

}  // namespace kelvano
