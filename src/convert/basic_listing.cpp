#include "basic_listing.h"

#include <charconv>

namespace kelvano {

void emit_line_number() {
    std::int32_t line_number = conversion.line_number_high * 256 + conversion.line_number_low;
    char line_number_text[8] = {};
    auto [end, error] = std::to_chars(line_number_text, line_number_text + sizeof line_number_text,
                                      line_number);
    (void)error;  // at most five digits: 65535 is the largest number two bytes hold
    for (const char* digit = line_number_text; digit != end; ++digit) {
        emit(static_cast<std::uint8_t>(*digit));
    }
}

}  // namespace kelvano
