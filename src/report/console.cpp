#include "report/console.h"

#include <cstring>

#include "report/messages.h"
#include "system/system.h"

namespace kelvano {

namespace {

// In one write where it fits, so that the report cannot be interleaved with
// other output; a text too long for that still goes out whole. The
// system's text for `error` comes last, where there is one.
void print_report(std::string_view prefix, std::string_view name, std::string_view suffix, int error) {
    char report[512];
    const std::string_view parts[] = {prefix, name, suffix, error != 0 ? error_text(error) : std::string_view(), "\n"};
    std::size_t length = parts[0].size() + parts[1].size() + parts[2].size() + parts[3].size() + parts[4].size();
    if (length > sizeof report) {
        for (std::string_view part : parts) {
            if (!part.empty()) write_stream(2, part);
        }
        return;
    }
    length = 0;
    for (std::string_view part : parts) {
        if (part.empty()) continue;  // whose data may be no pointer at all
        std::memcpy(report + length, part.data(), part.size());
        length += part.size();
    }
    write_stream(2, std::string_view(report, length));
}

}  // namespace

void print_stdout(std::string_view text) { write_stream(1, text); }

void print_system_error(int error) { print_report(messages::system_error_prefix, {}, {}, error); }

void print_loss(int error) { print_report(messages::loss_prefix, {}, {}, error); }

void print_named_report(std::string_view prefix, std::string_view name, std::string_view suffix, int error) {
    print_report(prefix, name, suffix, error);
}

}  // namespace kelvano
