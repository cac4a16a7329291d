// The runs that the fault sweep fails call by call, the same on both
// systems: a file converted in place through a stand-in, written directly
// (longer and shorter than its original, and failing part-way, so that the
// restore's own calls are swept too), and a plain run into another file.
#pragma once

#include <string>
#include <vector>

#include "convert/conversion_mode.h"
#include "engine_support.h"

namespace kelvano::test {

struct SweepScenario {
    const char* name;
    std::string input;
    const char* option;   // the run's third argument, or none
    bool in_place;        // the outfile is the infile
    const char* plan;     // the faults that make the scenario, before the swept one
    int clean_status;     // the status of the scenario without the swept fault
    std::string conversion() const {
        ConversionMode mode = option == nullptr ? ConversionMode::Plain
                              : (option[0] == 'S' ? ConversionMode::SpeedScript : ConversionMode::Basic);
        return convert(input, mode);
    }
};

// SpeedScript with return marks grows by a line feed for each: 40000 bytes
// come out in three write requests.
inline std::string longer_input() {
    std::string text;
    while (text.size() < 40000) text += std::string("\x08\x05\x0c\x0c\x0f\x1f", 6);
    return text;
}

// Plain text of which the control codes are dropped: the conversion is
// shorter, so the direct write must cut the file.
inline std::string shorter_input() {
    std::string text;
    while (text.size() < 40000) text += std::string("HELLO\x01\x02\x03\x04\x0d", 10);
    return text;
}

// A folder that takes no new file: the conversion goes over the original.
inline constexpr const char* no_stand_in = "make_file=EACCES,pause=0";

inline std::vector<SweepScenario> sweep_scenarios() {
    return {
        {"StandIn", longer_input(), "S", true, "pause=0", 0},
        {"DirectLonger", longer_input(), "S", true, no_stand_in, 0},
        {"DirectShorter", shorter_input(), nullptr, true, no_stand_in, 0},
        // The second request fails: what the first wrote is put back.
        {"DirectRestore", longer_input(), "S", true, "make_file=EACCES,pause=0,write_at#2=EIO", 1},
        {"Plain", shorter_input(), nullptr, false, "pause=0", 0},
    };
}

// The errno values each call is failed with.
inline std::vector<std::string> sweep_errnos(bool full) {
    std::vector<std::string> errnos{"EIO", "ENOSPC", "EINTR", "EPERM", "ENOSYS"};
    if (full) {
        for (const char* more : {"EACCES", "EAGAIN", "EINVAL", "EXDEV", "EBUSY", "ENOMEM", "EROFS", "EFBIG"}) {
            errnos.emplace_back(more);
        }
    }
    return errnos;
}

}  // namespace kelvano::test
