#include "convert_buffer.h"

#include "output/writer.h"
#include "basic_listing.h"
#include "character_classes.h"
#include "conversion_state.h"
#include "speedscript.h"

namespace kelvano {

ConversionState conversion;

namespace {

// One byte of Plain text or BASIC line text.
template <ConversionMode mode>
inline void text_step(ConversionState& state, WriterState& out, bool& after_space, std::uint8_t byte) {
    constexpr const TextExpansions& expansions =
        mode == ConversionMode::Basic ? basic_text_expansions : plain_text_expansions;
    emit_expansion(out, expansions[state.in_quotes][byte], after_space);
    if (byte == 0x22) {
        state.in_quotes ^= 1;
    } else if (byte == 0x00) {
        state.in_quotes = 0;
        if constexpr (mode == ConversionMode::Basic) state.header_state = basic_line_header_state;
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
    bool after_space = out.last_emitted == 0x20;
    for (; bytes != end; ++bytes) {
        if constexpr (mode == ConversionMode::SpeedScript) {
            emission_step(out, speedscript_to_ascii(*bytes));
        } else if (mode == ConversionMode::Basic && state.header_state != 0) {
            emission_step(out, line_header_step(state, out, *bytes));
            after_space = out.last_emitted == 0x20;
        } else {
            text_step<mode>(state, out, after_space, *bytes);
        }
    }
    conversion = state;
    writer = out;
}

}  // namespace

void convert_buffer(const std::uint8_t* read_buffer, std::int32_t input_length, ConversionMode mode) {
    conversion = ConversionState{};
    conversion.mode = mode;
    if (mode == ConversionMode::Basic) conversion.header_state = basic_load_address_state;

    const std::uint8_t* end = read_buffer + (input_length > 0 ? input_length : 0);
    switch (mode) {
        case ConversionMode::Plain: convert_loop<ConversionMode::Plain>(read_buffer, end); break;
        case ConversionMode::Basic: convert_loop<ConversionMode::Basic>(read_buffer, end); break;
        case ConversionMode::SpeedScript: convert_loop<ConversionMode::SpeedScript>(read_buffer, end); break;
    }
}

}  // namespace kelvano
