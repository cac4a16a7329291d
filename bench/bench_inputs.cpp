/*
 * Builds the synthetic inputs the benchmarks convert, one per conversion mode. input_for picks a
 * generator, which starts its own Random from the same seed and appends random pieces until the
 * size is reached, so results do not depend on call order. The order of draws inside a generator
 * is part of its output: an added or removed draw changes the bytes after it, and timings are then
 * no longer comparable.
 */
#include "bench_inputs.h"

#include <cstdint>

namespace kelvano::bench {

namespace {

// A fixed-seed generator, so every run measures the same bytes.
struct Random {
    std::uint32_t state = 0x4B454C56;
    std::uint32_t next(std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        // The low bits of a power-of-two generator repeat quickly, so they are shifted out before
        // the remainder. bound must not be 0.
        return (state >> 8) % bound;
    }
};

void append_word(std::string& out, Random& random, char first_letter, char first_capital) {
    std::uint32_t length = 2 + random.next(7);
    for (std::uint32_t i = 0; i < length; ++i) {
        // Only the first letter draws for a capital, one chance in four; && skips the draw for the
        // rest.
        bool capital = i == 0 && random.next(4) == 0;
        out += static_cast<char>((capital ? first_capital : first_letter) + static_cast<char>(random.next(26)));
    }
}

std::string basic_line_text(Random& random) {
    static const std::uint8_t tokens[] = {0x99, 0x89, 0x8B, 0xA7, 0x81, 0xA4, 0x82, 0x97, 0xC2, 0xB5,
                                          0xAF, 0xB2, 0xAA, 0x8D, 0x8F, 0xCA, 0xC7, 0xA9, 0x80, 0x9E};
    std::string text;
    std::uint32_t length = 40 + random.next(200);
    // The last piece may overshoot length, by up to 18 bytes for two quoted eight-letter words. No
    // piece holds a 0x00, which would end the line early.
    while (text.size() < length) {
        switch (random.next(6)) {
            case 0:
            case 1: text += static_cast<char>(tokens[random.next(sizeof tokens)]); break;
            case 2:
                text += '"';
                append_word(text, random, 'A', static_cast<char>(0xC1));
                text += ' ';
                append_word(text, random, 'A', static_cast<char>(0xC1));
                text += '"';
                break;
            case 3: text += std::to_string(random.next(1000)); break;
            case 4: text += random.next(2) ? ":" : " "; break;
            default: append_word(text, random, 'A', 'A'); text += '$';
        }
    }
    return text;
}

}  // namespace

std::string basic_program() {
    Random random;
    std::string program = "\x01\x08";
    std::uint32_t number = 10;
    while (true) {
        std::string text = basic_line_text(random);
        std::size_t room = bench_input_size - program.size() - 2;  // keep the end marker
        // A line costs 4 header bytes, its text and a 0x00. The first that does not fit is cut to
        // fill room exactly, so the end marker brings the program to bench_input_size.
        bool last = 4 + text.size() + 1 > room;
        if (last) text.resize(room - 5);
        // Address of the next line, counted from load address 0x0801 without the two address
        // bytes: a first line of 40 characters gives 0x0801 + 45 = 0x082E.
        std::uint32_t link = 0x0801 + static_cast<std::uint32_t>(program.size() - 2 + 4 + text.size() + 1);
        program += static_cast<char>(link & 0xFF);
        program += static_cast<char>(link >> 8);
        program += static_cast<char>(number & 0xFF);
        program += static_cast<char>(number >> 8);
        program += text;
        program += '\0';
        number += 10;
        if (last) break;
    }
    program += std::string(2, '\0');
    return program;
}

std::string petscii_text() {
    Random random;
    std::string text;
    std::size_t line_start = 0;
    while (text.size() < bench_input_size) {
        append_word(text, random, 'A', static_cast<char>(0xC1));
        switch (random.next(12)) {
            case 0: text += "  "; break;
            case 1: text += ", "; break;
            case 2: text += ". "; break;
            case 3: text += "\x9E\x05 "; break;  // colour codes
            // A lone quote, so the text up to the next one, even across returns, is converted as
            // quoted and keeps its double spaces.
            case 4: text += " \""; break;
            default: text += ' ';
        }
        if (text.size() - line_start > 60) {
            text += '\r';
            line_start = text.size();
        }
    }
    // The loop stops at or past the size, so the last piece may be cut.
    text.resize(bench_input_size);
    return text;
}

std::string speedscript_document() {
    Random random;
    std::string document;
    std::size_t line_start = 0;
    while (document.size() < bench_input_size) {
        append_word(document, random, 0x01, 'A');
        document += random.next(10) == 0 ? ". " : " ";
        if (document.size() - line_start > 70) {
            document += '\x1F';
            line_start = document.size();
        }
    }
    document.resize(bench_input_size);
    return document;
}

std::string input_for(ConversionMode mode) {
    switch (mode) {
        case ConversionMode::Plain: return petscii_text();
        case ConversionMode::Basic: return basic_program();
        case ConversionMode::SpeedScript: return speedscript_document();
    }
    return {};
}

const char* mode_name(ConversionMode mode) {
    switch (mode) {
        case ConversionMode::Plain: return "Plain";
        case ConversionMode::Basic: return "Basic";
        case ConversionMode::SpeedScript: return "SpeedScript";
    }
    return "?";
}

const char* option_for(ConversionMode mode) {
    switch (mode) {
        case ConversionMode::Plain: return nullptr;
        case ConversionMode::Basic: return "B";
        case ConversionMode::SpeedScript: return "S";
    }
    // nullptr tells the caller to pass no option at all.
    return nullptr;
}

}  // namespace kelvano::bench
