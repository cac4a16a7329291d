/*
 * Compares a run's call trace with the one stored for its scenario, or stores it when the
 * environment asks for that. Both paths choose between a shared file and the system's own. The
 * comparison prefers the own file, so a rewrite removes it once the shared one matches; left
 * there, it would still win.
 */
#include "golden_traces.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace kelvano::test {

namespace {

std::string contents(const std::filesystem::path& path) {
    // Binary mode keeps the comparison byte for byte, line endings included; a file that cannot be
    // opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> split;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) split.push_back(line);
    return split;
}

// The first line that differs, numbered from 1, with both sides.
std::string first_difference(const std::string& expected, const std::string& actual) {
    std::vector<std::string> want = lines(expected);
    std::vector<std::string> got = lines(actual);
    for (std::size_t line = 0; line < want.size() || line < got.size(); ++line) {
        std::string a = line < want.size() ? want[line] : "(end)";
        std::string b = line < got.size() ? got[line] : "(end)";
        if (a != b) return "line " + std::to_string(line + 1) + ": expected \"" + a + "\", got \"" + b + "\"";
    }
    return "";
}

}  // namespace

std::string golden_trace_problem(const std::filesystem::path& folder, const std::string& scenario,
                                 const std::string& system, const std::string& actual) {
    std::filesystem::path shared = folder / (scenario + ".trace");
    std::filesystem::path own = folder / (scenario + "." + system + ".trace");
    const char* rewrite = std::getenv("KELVANO_REWRITE_TRACES");
    if (rewrite != nullptr && std::string(rewrite) == "1") {
        std::error_code ignored;
        if (std::filesystem::exists(shared) && contents(shared) == actual) {
            std::filesystem::remove(own, ignored);
            return "";
        }
        // A shared file that exists here holds other bytes, so it stays untouched and this trace
        // goes to the system's own file.
        std::filesystem::path target = std::filesystem::exists(shared) ? own : shared;
        std::ofstream(target, std::ios::binary | std::ios::trunc) << actual;
        return "";
    }
    std::filesystem::path golden = std::filesystem::exists(own) ? own : shared;
    if (!std::filesystem::exists(golden)) {
        return "no " + golden.filename().string() + "; run with KELVANO_REWRITE_TRACES=1 to write it";
    }
    std::string expected = contents(golden);
    if (expected == actual) return "";
    return golden.filename().string() + " differs at " + first_difference(expected, actual) +
           " (KELVANO_REWRITE_TRACES=1 rewrites it)";
}

}  // namespace kelvano::test
