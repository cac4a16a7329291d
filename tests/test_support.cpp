#include "test_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "convert/convert_buffer.h"
#include "output/writer.h"

namespace kelvano::test {

std::string hex(std::string_view text) {
    std::string bytes;
    std::istringstream in{std::string(text)};
    std::string pair;
    while (in >> pair) bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
    return bytes;
}

std::string to_hex(std::string_view bytes) {
    std::string text;
    char pair[4];
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

namespace {

Captured captured;

ssize_t capture_write(int, const std::uint8_t* bytes, std::size_t count) {
    captured.bytes.append(reinterpret_cast<const char*>(bytes), count);
    captured.requests.push_back(count);
    return static_cast<ssize_t>(count);
}

}  // namespace

Captured convert_captured(std::string_view input, ConversionMode mode) {
    static std::uint8_t write_buffer[write_buffer_size];
    captured = {};
    start_writer(write_buffer, -1, capture_write);
    convert_buffer(reinterpret_cast<const std::uint8_t*>(input.data()),
                   static_cast<std::int32_t>(input.size()), mode);
    flush_output();
    return captured;
}

std::string convert(std::string_view input, ConversionMode mode) {
    return convert_captured(input, mode).bytes;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path kelvano_path() { return KELVANO_PROGRAM; }

Outcome run_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
    ScratchDir streams;
    std::string out_path = streams / "stdout";
    std::string err_path = streams / "stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::string program_text = program.string();
    std::vector<char*> argv{program_text.data()};
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    Outcome outcome;
    pid_t pid = 0;
    char* no_environment[] = {nullptr};
    if (posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), no_environment) == 0) {
        int wait_status = 0;
        if (waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
            outcome.status = WEXITSTATUS(wait_status);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
}

Outcome run_kelvano(const std::vector<std::string>& args) { return run_program(kelvano_path(), args); }

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvano-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace kelvano::test
