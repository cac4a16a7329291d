// Commodore BASIC V2 keyword texts for the token bytes 0x80 to 0xFF.
#pragma once

#include <cstdint>

namespace kelvano {

inline constexpr int keyword_slot_size = 8;
inline constexpr int keyword_count = 128;

// One NUL-terminated text per token, indexed by the token byte minus 0x80.
// The trailing spaces are part of the texts and shape the listing's spacing.
extern const char keyword_table[keyword_count][keyword_slot_size];

inline const char* keyword_text(std::uint8_t token) { return keyword_table[token - 0x80]; }

}  // namespace kelvano
