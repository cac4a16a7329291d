// BASIC program listing: the header counter that skips the load address and
// each line link and prints each line number, and the token expansion.
//
// A tokenised program is a two-byte load address, then per line a two-byte
// link, a two-byte line number (both low byte first), the text and a 0x00;
// two 0x00 bytes end it. The structure is found by counting alone, so a
// broken link chain still lists.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

#include "conversion_state.h"
#include "expansion.h"
#include "keyword_table.h"

namespace kelvano {

inline constexpr std::uint8_t basic_load_address_state = 5;
inline constexpr std::uint8_t basic_line_header_state = 1;

// Emits a line number in decimal, 0 to 65535.
inline void emit_line_number(WriterState& out, std::int32_t line_number) {
    char line_number_text[8] = {};
    auto [end, error] = std::to_chars(line_number_text, line_number_text + sizeof line_number_text, line_number);
    (void)error;  // at most five digits: 65535 is the largest number two bytes hold
    for (const char* digit = line_number_text; digit != end; ++digit) emit(out, static_cast<std::uint8_t>(*digit));
}

// One byte of the load address or of a line header; returns the out_char.
inline std::uint8_t line_header_step(ConversionState& state, WriterState& out, std::uint8_t byte) {
    if (state.header_state == 3) state.line_number_low = byte;
    if (state.header_state == 4) state.line_number_high = byte;
    ++state.header_state;
    if (state.header_state == 5) {
        state.header_state = 0;
        emit_line_number(out, state.line_number_high * 256 + state.line_number_low);
        return 0x20;
    }
    if (state.header_state > 6) state.header_state = basic_line_header_state;
    return 0;
}

constexpr bool starts_with_letter(std::string_view text) { return text[0] >= 'A' && text[0] <= 'Z'; }

// A byte 0x80-0xFF of line text. Inside quotes the shifted letters survive,
// as capitals, and the shifted space, which the Commodore draws as a space,
// is a space, kept like every space there; the colour and cursor codes go.
// Outside quotes the byte is a keyword token, whose text goes out as it
// stands, trailing space and all, with a space in front when it begins with a
// letter and the last byte written was not a space.
constexpr BasicExpansion token_step(std::uint8_t byte, bool in_quotes) {
    if (in_quotes) {
        if (byte >= 0xC1 && byte <= 0xDA) return expansion::byte<short_text_size>(static_cast<std::uint8_t>(byte - 0x80));
        if (byte == 0xA0) return expansion::byte<short_text_size>(0x20);
        return expansion::nothing<short_text_size>();
    }
    std::string_view keyword = keyword_text(byte);
    return starts_with_letter(keyword) ? expansion::spaced_after_other(keyword)
                                       : expansion::text<short_text_size>(keyword);
}

}  // namespace kelvano
