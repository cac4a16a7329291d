/*
 * Converts a whole input in one pass, appending to a string that serves as the expected result for
 * the engine's. SpeedScript bytes leave the loop early under a rule of their own; in Basic mode
 * header_state takes the address and line headers before the text reaches the chain of cases.
 * Plain and Basic share that chain, which picks at most one byte for put(), while tokens append
 * their keyword directly. The last byte written decides whether a space is dropped or added.
 */
#include "reference_model.h"

#include <cstdint>
#include <iterator>

namespace kelvano::test {

namespace {

// The Commodore BASIC V2 keywords for the tokens 0x80 to 0xFF, typed here
// from the keyword list rather than taken from the program, so that a slip
// in either shows as a difference.
const char* const keywords[] = {
    "END", "FOR ", "NEXT ", "DATA ", "INPUT#", "INPUT ", "DIM ", "READ ",
    "LET ", "GOTO ", "RUN ", "IF ", "RESTORE", "GOSUB ", "RETURN", "REM ",
    "STOP", "ON ", "WAIT ", "LOAD ", "SAVE ", "VERIFY ", "DEF ", "POKE ",
    "PRINT#", "PRINT ", "CONT", "LIST ", "CLR", "CMD ", "SYS ", "OPEN ",
    "CLOSE ", "GET ", "NEW", "TAB(", "TO ", "FN ", "SPC(", "THEN ",
    "NOT ", "STEP ", "+", "-", "*", "/", "^", "AND ",
    "OR ", ">", "=", "<", "SGN", "INT", "ABS ", "USR",
    "FRE", "POS", "SQR", "RND", "LOG", "EXP", "COS", "SIN",
    "TAN", "ATN", "PEEK", "LEN", "STR$", "VAL", "ASC", "CHR$",
    "LEFT$", "RIGHT$", "MID$", "GO ", "ERROR ",
    // From 0xCD the list starts again at FOR, with STOP taking a space.
    "FOR ", "NEXT ", "DATA ",
    "INPUT#", "INPUT ", "DIM ", "READ ", "LET ", "GOTO ", "RUN ", "IF ",
    "RESTORE", "GOSUB ", "RETURN", "REM ", "STOP ", "ON ", "WAIT ", "LOAD ",
    "SAVE ", "VERIFY ", "DEF ", "POKE ", "PRINT#", "PRINT ", "CONT", "LIST ",
    "CLR", "CMD ", "SYS ", "OPEN ", "CLOSE ", "GET ", "NEW", "TAB(",
    "TO ", "FN ", "SPC(", "THEN ", "NOT ", "STEP ", "+", "-",
    "*", "/", "^", "AND ", "OR ", ">", "=", "PI ",
};
// A token indexes this table as b - 0x80, so 0x80 to 0xFF need exactly 128 entries.
static_assert(std::size(keywords) == 128);

}  // namespace

std::string reference_convert(std::string_view input, ConversionMode mode) {
    std::string out;
    bool in_quotes = false;
    // States 5 and 6 skip the load address, 1 and 2 the link to the next line, 3 and 4 read the
    // line number, and 0 means line text. In 01 08 0C 08 0A 00 the last two bytes give low 10 and
    // high 0, so "10 " is written.
    int header_state = mode == ConversionMode::Basic ? 5 : 0;
    unsigned low = 0;
    unsigned high = 0;
    auto last = [&] { return out.empty() ? 0 : static_cast<unsigned char>(out.back()); };
    auto put = [&](unsigned c) {
        // Zero stands for no output, so bytes without a rule and tokens already appended pass
        // through the final put() and add nothing.
        if (c == 0) return;
        out += static_cast<char>(c);
        if (c == 0x0D) out += '\n';
    };

    for (char next : input) {
        unsigned b = static_cast<unsigned char>(next);
        if (mode == ConversionMode::SpeedScript) {
            put(b < 0x1B ? b + 0x60 : b == 0x1F ? 0x0D : b);
            continue;
        }
        if (header_state != 0) {
            if (header_state == 3) low = b;
            if (header_state == 4) high = b;
            ++header_state;
            if (header_state == 5) {
                header_state = 0;
                out += std::to_string(high * 256 + low);
                put(' ');
            } else if (header_state > 6) {
                header_state = 1;
            }
            continue;
        }
        unsigned c = 0;
        if (b == 0x00) {
            c = 0x0D;
            in_quotes = false;
            if (mode == ConversionMode::Basic) header_state = 1;
        } else if (b == 0x22) {
            c = b;
            in_quotes = !in_quotes;
        } else if (b >= 0x41 && b <= 0x5A) {
            c = b + 0x20;
        } else if (b >= 0x61 && b <= 0x7A) {
            c = b - 0x20;
        } else if ((b >= 0x21 && b <= 0x40) || b == 0x0D || b == 0x5B || b == 0x5D) {
            c = b;
        } else if (b == 0x5E) {
            c = 0x18;
        } else if (b == 0x5F) {
            c = 0x1B;
        } else if (b == 0x20 || (mode == ConversionMode::Plain && b == 0xA0)) {
            // Outside quotes a space is dropped after another, including the one that ends a
            // keyword such as PRINT or follows a line number.
            c = (!in_quotes && last() == 0x20) ? 0 : 0x20;
        } else if (mode == ConversionMode::Plain) {
            if (b == 0x8D) c = 0x0D;
            if (b >= 0xC1 && b <= 0xDA) c = b - 0x80;
        } else if (b >= 0x80) {
            if (in_quotes) {
                if (b >= 0xC1 && b <= 0xDA) c = b - 0x80;
                if (b == 0xA0) c = 0x20;
            } else {
                std::string_view keyword = keywords[b - 0x80];
                // A keyword that starts with a letter is set off from what precedes it: 41 AF 42
                // gives "a AND b", while + gets no space.
                if (last() != ' ' && keyword[0] >= 'A' && keyword[0] <= 'Z') out += ' ';
                out += keyword;
            }
        }
        put(c);
    }
    return out;
}

}  // namespace kelvano::test
