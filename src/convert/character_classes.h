// PETSCII text to ASCII, for Plain text and for the text of BASIC lines.
//
// In the Commodore character set 0x41-0x5A are the lower-case letters and
// 0x61-0x7A and 0xC1-0xDA the capitals, so the letter ranges trade places.
// 0x5E (up arrow) and 0x5F (left arrow) become 0x18 and 0x1B, which code page
// 437 draws as arrows. Colour, cursor and graphics codes have no ASCII form
// and are dropped.
#pragma once

#include <array>
#include <cstdint>

#include "basic_listing.h"
#include "conversion_mode.h"
#include "expansion.h"

namespace kelvano {

// An entry is the ASCII byte that the input byte becomes, 0 when it is
// dropped, or one of the rule codes below for the bytes that need more than
// a byte of their own: line ends, quotes and BASIC tokens.
// The space (0x20) is an entry of its own: a run of spaces outside quotes
// keeps only its first.
enum CharacterRule : std::uint8_t {
    dropped = 0,
    line_end = 1,  // 0x00: CR, clears the quote state, starts a BASIC header
    quote = 2,     // 0x22: written, toggles the quote state
    token = 3,     // 0x80-0xFF of BASIC text
};

constexpr std::array<std::uint8_t, 256> make_character_classes(ConversionMode mode) {
    std::array<std::uint8_t, 256> classes{};  // all dropped
    for (int byte = 0x21; byte <= 0x40; ++byte) classes[byte] = static_cast<std::uint8_t>(byte);
    for (int byte = 0x41; byte <= 0x5A; ++byte) classes[byte] = static_cast<std::uint8_t>(byte + 0x20);
    for (int byte = 0x61; byte <= 0x7A; ++byte) classes[byte] = static_cast<std::uint8_t>(byte - 0x20);
    classes[0x00] = line_end;
    classes[0x0D] = 0x0D;
    classes[0x20] = 0x20;
    classes[0x22] = quote;
    classes[0x5B] = 0x5B;
    classes[0x5D] = 0x5D;
    classes[0x5E] = 0x18;
    classes[0x5F] = 0x1B;
    if (mode == ConversionMode::Basic) {
        for (int byte = 0x80; byte <= 0xFF; ++byte) classes[byte] = token;
    } else {
        classes[0x8D] = 0x0D;  // shifted return
        // Shifted space: drawn as a space, and typed for one between words.
        // It follows the space rules. In BASIC text it is the CLOSE token,
        // and a space only inside quotes (token_step).
        classes[0xA0] = 0x20;
        // Shifted letters: the capitals that the keyboard types into text.
        for (int byte = 0xC1; byte <= 0xDA; ++byte) classes[byte] = static_cast<std::uint8_t>(byte - 0x80);
    }
    return classes;
}

// What each byte of text becomes, inside quotes ([1]) and outside ([0]).
template <std::size_t N>
using TextExpansions = std::array<std::array<Expansion<N>, 256>, 2>;

// What `byte`, whose class is `entry`, becomes as text.
template <std::size_t N>
constexpr Expansion<N> text_expansion(std::uint8_t entry, std::uint8_t byte, bool in_quotes) {
    if (entry == line_end || entry == 0x0D) {
        Expansion<N> result = expansion::text<N>("\r\n");  // every CR goes out as CR LF
        if (entry == line_end) result.flags |= ends_line;
        return result;
    }
    if (entry == quote) {
        Expansion<N> result = expansion::byte<N>(0x22);
        result.flags |= toggles_quotes;
        return result;
    }
    if (entry == token) {
        // Only BASIC text has tokens, and only its expansions hold a keyword.
        if constexpr (N == short_text_size) {
            return token_step(byte, in_quotes);
        } else {
            return expansion::nothing<N>();
        }
    }
    if (entry == dropped) return expansion::nothing<N>();
    if (entry == 0x20 && !in_quotes) return expansion::collapsing_space<N>();
    return expansion::byte<N>(entry);
}

template <std::size_t N>
constexpr TextExpansions<N> make_text_expansions(ConversionMode mode) {
    std::array<std::uint8_t, 256> classes = make_character_classes(mode);
    TextExpansions<N> expansions{};
    for (int in_quotes = 0; in_quotes <= 1; ++in_quotes) {
        for (int byte = 0; byte < 256; ++byte) {
            expansions[in_quotes][byte] =
                text_expansion<N>(classes[byte], static_cast<std::uint8_t>(byte), in_quotes != 0);
        }
    }
    return expansions;
}

inline constexpr TextExpansions<2> plain_text_expansions = make_text_expansions<2>(ConversionMode::Plain);
inline constexpr TextExpansions<short_text_size> basic_text_expansions =
    make_text_expansions<short_text_size>(ConversionMode::Basic);

}  // namespace kelvano
