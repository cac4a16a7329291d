// The stand-in's name, alike on both systems: ".<name>.kelvano-XXXXXX"
// beside the file, and the tries of its suffix until the system makes a
// file of that name where none was. Each system keeps only its make_file.
#pragma once

#include <cerrno>
#include <cstddef>

namespace kelvano {

inline constexpr std::size_t stand_in_suffix_length = 6;
inline constexpr unsigned stand_in_tries = 100;
inline constexpr char stand_in_marker[] = ".kelvano-";
inline constexpr std::size_t stand_in_marker_length = sizeof stand_in_marker - 1;

// A unit that continues a character: a UTF-8 continuation byte, the low
// half of a UTF-16 surrogate pair.
inline bool continues_a_character(char unit) { return (static_cast<unsigned char>(unit) & 0xC0) == 0x80; }
inline bool continues_a_character(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Writes ".<name>.kelvano-XXXXXX" at `out`, `name` cut short (never inside a
// character) to `room` units, and returns where the suffix goes.
template <typename Char>
Char* name_stand_in(Char* out, const Char* name, std::size_t room) {
    std::size_t kept = 0;
    while (name[kept] != 0) ++kept;
    if (kept > room) {
        kept = room;
        while (kept > 0 && continues_a_character(name[kept])) --kept;
    }
    *out++ = Char('.');
    for (std::size_t i = 0; i < kept; ++i) *out++ = name[i];
    for (std::size_t i = 0; i < stand_in_marker_length; ++i) *out++ = Char(stand_in_marker[i]);
    for (std::size_t i = 0; i < stand_in_suffix_length; ++i) out[i] = Char('X');
    out[stand_in_suffix_length] = Char('\0');
    return out;
}

// The suffix of try `attempt`: from the process and the attempt, which no
// other try shares, offset by `random` (stand_in_suffix_length bytes) where
// the system has some, so that the name cannot be told in advance.
template <typename Char>
void put_stand_in_suffix(Char* suffix, const unsigned char* random, unsigned long long process, unsigned attempt) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned count = sizeof letters - 1;
    unsigned long long unique = process * stand_in_tries + attempt;
    for (std::size_t i = 0; i < stand_in_suffix_length; ++i) {
        unsigned digit = static_cast<unsigned>(unique % count) + (random != nullptr ? random[i] : 0u);
        unique /= count;
        suffix[i] = Char(letters[digit % count]);
    }
}

// Tries names until `make(attempt)` makes a file: its handle, or -1 with
// errno set; EEXIST once every name tried was taken.
template <typename Make>
int make_stand_in_file(Make make) {
    for (unsigned attempt = 0; attempt < stand_in_tries; ++attempt) {
        int made = make(attempt);
        if (made >= 0 || errno != EEXIST) return made;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace kelvano
