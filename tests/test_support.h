// Shared helpers: byte strings written as hex, the engine run in-process
// against a capturing writer, and the real program run as a user runs it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "convert/conversion_mode.h"

namespace kelvano::test {

// "01 08 0C" -> the three bytes 0x01 0x08 0x0C.
std::string hex(std::string_view text);
// The bytes as "01 08 0C", for readable failure messages.
std::string to_hex(std::string_view bytes);

// What one in-process run handed to the output.
struct Captured {
    std::string bytes;
    std::vector<std::size_t> requests;  // the size of every write request
};

// Converts `input` in-process, from a fresh state, as the program would.
Captured convert_captured(std::string_view input, ConversionMode mode);
std::string convert(std::string_view input, ConversionMode mode);

// The result of running the built program.
struct Outcome {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs the program at `program` with the arguments `args` (argv[1] on).
Outcome run_program(const std::filesystem::path& program, const std::vector<std::string>& args);
Outcome run_kelvano(const std::vector<std::string>& args);

std::filesystem::path kelvano_path();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// A fresh directory for one test, removed afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace kelvano::test
