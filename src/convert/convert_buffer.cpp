#include "convert_buffer.h"

#include "output/writer.h"
#include "basic_listing.h"
#include "character_classes.h"
#include "conversion_state.h"
#include "speedscript.h"

namespace kelvano {

ConversionState conversion;

namespace {

template <ConversionMode mode>
constexpr const auto& text_expansions() {
    if constexpr (mode == ConversionMode::Basic) {
        return basic_text_expansions;
    } else {
        return plain_text_expansions;
    }
}

// The expansions for the quote state at hand.
template <ConversionMode mode>
const auto* quote_table(const ConversionState& state) {
    return text_expansions<mode>()[state.in_quotes].data();
}

// One byte of Plain text or BASIC line text; `expansions` follows the quote state.
template <ConversionMode mode, typename Entry>
inline void text_step(ConversionState& state, WriterState& out, unsigned& after_space, const Entry*& expansions,
                      std::uint8_t byte) {
    const auto& expansion = expansions[byte];
    emit_expansion(out, expansion, after_space);
    if (expansion.flags & changes_state) [[unlikely]] {
        if (expansion.flags & toggles_quotes) {
            state.in_quotes ^= 1;
        } else {
            state.in_quotes = 0;
            if constexpr (mode == ConversionMode::Basic) state.header_state = basic_line_header_state;
        }
        expansions = quote_table<mode>(state);
    }
}

// Every CR goes out as CR LF; 0 means the byte produced nothing.
inline void emission_step(WriterState& out, std::uint8_t out_char) {
    if (out_char == 0) return;
    emit(out, out_char);
    if (out_char == 0x0D) emit(out, 0x0A);
}

template <ConversionMode mode>
void convert_loop(const std::uint8_t* bytes, const std::uint8_t* end) {
    // Local copies of the state, so that it stays in registers; see writer.h.
    ConversionState state = conversion;
    WriterState out = writer;
    unsigned after_space = out.last_emitted == 0x20 ? expansion::after_space : expansion::after_other;
    [[maybe_unused]] auto expansions = quote_table<mode>(state);
    for (; bytes != end; ++bytes) {
        if constexpr (mode == ConversionMode::SpeedScript) {
            // No space rules here: both versions of an expansion are the same.
            const TextExpansion& expansion = speedscript_expansions[*bytes];
            emit_block<2>(out, expansion.bytes[expansion::after_other].data(), expansion.length[expansion::after_other]);
        } else if (mode == ConversionMode::Basic && state.header_state != 0) {
            std::uint8_t out_char = line_header_step(state, out, *bytes);
            emission_step(out, out_char);
            if (out_char != 0) after_space = expansion::after_space;  // the space after a line number
        } else {
            text_step<mode>(state, out, after_space, expansions, *bytes);
        }
    }
    // The expansions leave last_emitted to be read off the buffer here.
    if (out.write_position != 0) out.last_emitted = out.write_buffer[out.write_position - 1];
    conversion = state;
    writer = out;
}

}  // namespace

void convert_buffer(const std::uint8_t* read_buffer, std::int32_t input_length, ConversionMode mode) {
    conversion = ConversionState{};
    if (mode == ConversionMode::Basic) conversion.header_state = basic_load_address_state;

    const std::uint8_t* end = read_buffer + (input_length > 0 ? input_length : 0);
    switch (mode) {
        case ConversionMode::Plain: convert_loop<ConversionMode::Plain>(read_buffer, end); break;
        case ConversionMode::Basic: convert_loop<ConversionMode::Basic>(read_buffer, end); break;
        case ConversionMode::SpeedScript: convert_loop<ConversionMode::SpeedScript>(read_buffer, end); break;
    }
}

}  // namespace kelvano
