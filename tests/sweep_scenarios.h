// The runs that the fault sweep fails call by call, the same on both
// systems: a file converted in place through a stand-in, written directly
// (longer and shorter than its original, and failing part-way, so that the
// restore's own calls are swept too), and a plain run into another file.
#pragma once

#include <algorithm>
#include <array>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "convert/conversion_mode.h"
#include "engine_support.h"
#include "expected_texts.h"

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

// gtest names a row by its scenario, not by its bytes.
inline void PrintTo(const SweepScenario& scenario, std::ostream* out) { *out << scenario.name; }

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
        // No room for the stand-in's second request: it is given up, and the
        // file written directly.
        {"StandInGivenUp", longer_input(), "S", true, "pause=0,write#2=ENOSPC", 0},
#ifndef _WIN32
        // A file system without the exchange: the stand-in is renamed over.
        {"StandInRenamed", longer_input(), "S", true, "pause=0,exchange=EINVAL", 0},
#endif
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

// What each call is made to do: fail with each errno value, and for a read
// or a write also take nothing ("0") or half of what it is given ("short").
inline std::vector<std::string> sweep_actions(const std::string& call, const std::vector<std::string>& errnos) {
    std::vector<std::string> actions = errnos;
    if (call == "read" || call.find("write") != std::string::npos) {
        actions.emplace_back("0");
        actions.emplace_back("short");
    }
    return actions;
}

// One line of report that starts with `prefix` and gives a reason after it.
inline bool is_report(const std::string& err, const std::string& prefix) {
    if (err.rfind(prefix, 0) != 0 || err.size() <= prefix.size() + 1 || err.back() != '\n') return false;
    return err.find('\n') == err.size() - 1;
}

// Why a swept run did not hold, or empty: its status (0 or 1), what it
// printed, the names in the folder besides the scenario's own (`left`) and
// what the first of them holds, and what the outfile and the infile hold
// afterwards.
inline std::string sweep_verdict(const SweepScenario& scenario, long status, const std::string& out,
                                 const std::string& err, const std::vector<std::string>& left,
                                 const std::string& left_holds, const std::string& file, const std::string& infile) {
    std::string conversion = scenario.conversion();
    std::string report = out + err;
    if (status != 0 && status != 1) return "status " + std::to_string(status);
    bool loss_told = err.find("the original could not be put back") != std::string::npos;
    if (!left.empty()) {
        // Only the original, where its hidden name could not be removed once
        // the conversion had the file's, and only when the report names it.
        if (left.size() != 1 || status != 1 || file != conversion || left_holds != scenario.input) {
            return "left something beside the file";
        }
        if (!out.empty() || (!is_report(err, original_beside + left[0] + ": ") &&
                             !(loss_told && err.find(left[0]) != std::string::npos))) {
            return "left the original beside the file as " + left[0] + ", and the report does not say so: " + report;
        }
        return "";
    }
    if (status == 0) {
        if (!report.empty()) return "status 0 with a message: " + report;
        if (file != conversion) return "status 0, and the file is not the conversion";
        return "";
    }
    if (report.empty()) return "status 1 without a message";
    if (!scenario.in_place) return infile == scenario.input ? "" : "the input changed";
    if (file == scenario.input) return loss_told ? "the original is back, and a loss was reported" : "";
    // The original is not back under its name: that is a loss, and told as
    // one, unless the whole conversion is there and the report says so.
    if (loss_told) return "";
    if (file != conversion) return "the file holds neither, and no loss was reported";
    // Only a direct write's last sync or close, after the cut, fails with
    // the whole conversion in the file; its report must say that the file
    // holds it, or a script that retries would convert the conversion.
    if (!out.empty() || !is_report(err, converted_unsure)) {
        return "status 1, the file holds the conversion, and the report is not the one that says so: " + report;
    }
    return "";
}

// Runs that do not hold yet, for a mend under way. Each entry is a
// scenario's name and a fault's prefix; the sweep fails when one of them
// holds, so that the list stays true. None is open now.
struct OpenFinding {
    const char* scenario;
    const char* fault;
};
inline constexpr std::array<OpenFinding, 0> open_findings{};

inline bool is_open_finding(const SweepScenario& scenario, const std::string& fault) {
    std::string name = scenario.name;
    return std::any_of(open_findings.begin(), open_findings.end(), [&](const OpenFinding& open) {
        return name == open.scenario && fault.rfind(open.fault, 0) == 0;
    });
}

}  // namespace kelvano::test
