#include "convert_buffer.h"

#include "output/writer.h"
#include "basic_listing.h"
#include "character_classes.h"
#include "conversion_state.h"
#include "speedscript.h"

namespace kelvano {

ConversionState conversion;

namespace {

// The bytes that change state: line ends, quotes and BASIC tokens.
template <ConversionMode mode>
std::uint8_t rule_step(std::uint8_t rule, std::uint8_t byte) {
    switch (rule) {
        case line_end:
            conversion.in_quotes = 0;
            if constexpr (mode == ConversionMode::Basic) conversion.header_state = basic_line_header_state;
            return 0x0D;
        case quote:
            conversion.in_quotes ^= 1;
            return 0x22;
        case token:
            if constexpr (mode == ConversionMode::Basic) return token_step(byte);
            return 0;
        default:
            return 0;
    }
}

// One byte of Plain text or BASIC line text; returns the out_char.
template <ConversionMode mode>
inline std::uint8_t text_step(std::uint8_t byte) {
    constexpr const std::array<std::uint8_t, 256>& classes =
        mode == ConversionMode::Basic ? basic_classes : plain_classes;
    std::uint8_t entry = classes[byte];
    if (entry != dropped && entry < first_literal) return rule_step<mode>(entry, byte);
    // Computed, not branched on: spaces and letters alternate unpredictably.
    bool collapsed_space = (entry == 0x20) & (conversion.in_quotes == 0) & (writer.last_emitted == 0x20);
    return collapsed_space ? 0 : entry;
}

// Every CR goes out as CR LF; 0 means the byte produced nothing.
inline void emission_step(std::uint8_t out_char) {
    if (out_char == 0) return;
    emit(out_char);
    if (out_char == 0x0D) emit(0x0A);
}

template <ConversionMode mode>
void convert_loop(const std::uint8_t* bytes, const std::uint8_t* end) {
    for (; bytes != end; ++bytes) {
        std::uint8_t out_char;
        if constexpr (mode == ConversionMode::SpeedScript) {
            out_char = speedscript_to_ascii(*bytes);
        } else if (mode == ConversionMode::Basic && conversion.header_state != 0) {
            out_char = line_header_step(*bytes);
        } else {
            out_char = text_step<mode>(*bytes);
        }
        emission_step(out_char);
    }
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
