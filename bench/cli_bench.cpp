// kelvano against cp on the same 65534-byte files: both started as whole
// processes, in alternation, timed from spawn to exit.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_inputs.h"

extern char** environ;

namespace kelvano::bench {
namespace {

namespace fs = std::filesystem;

constexpr int warm_up_pairs = 20;
constexpr int measured_pairs = 250;
constexpr int memory_runs = 5;

// Runs the command and returns its wall time in microseconds.
double run_timed(std::vector<std::string> command, const char* stdout_path = nullptr) {
    std::vector<char*> argv;
    for (std::string& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_path) posix_spawn_file_actions_addopen(&actions, 1, stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "command failed: %s\n", argv[0]);
        std::exit(1);
    }
    auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace
}  // namespace kelvano::bench

int main(int argc, char** argv) {
    using namespace kelvano::bench;
    std::string kelvano = argc > 1 ? argv[1] : KELVANO_PROGRAM;
    std::string peak_rss = argc > 2 ? argv[2] : PEAK_RSS_PROGRAM;

    std::string pattern = (fs::temp_directory_path() / "kelvano-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    fs::path dir = pattern;

    std::printf("%-12s %12s %12s %14s %16s\n", "mode", "kelvano (us)", "cp (us)", "kelvano/cp", "peak RSS (KiB)");
    for (kelvano::ConversionMode mode :
         {kelvano::ConversionMode::Plain, kelvano::ConversionMode::Basic, kelvano::ConversionMode::SpeedScript}) {
        std::string input = (dir / "input").string();
        std::ofstream(input, std::ios::binary) << input_for(mode);
        std::vector<std::string> convert{kelvano, input, (dir / "converted").string()};
        if (option_for(mode)) convert.emplace_back(option_for(mode));
        std::vector<std::string> copy{"cp", input, (dir / "copied").string()};

        for (int i = 0; i < warm_up_pairs; ++i) {
            run_timed(convert);
            run_timed(copy);
        }
        std::vector<double> kelvano_times, cp_times, ratios;
        for (int i = 0; i < measured_pairs; ++i) {
            // Alternate which goes first, so that neither always runs on a warmer machine.
            double k, c;
            if (i % 2 == 0) {
                k = run_timed(convert);
                c = run_timed(copy);
            } else {
                c = run_timed(copy);
                k = run_timed(convert);
            }
            kelvano_times.push_back(k);
            cp_times.push_back(c);
            ratios.push_back(k / c);
        }

        long peak = 0;
        std::string rss_path = (dir / "rss").string();
        for (int i = 0; i < memory_runs; ++i) {
            std::vector<std::string> measured{peak_rss};
            measured.insert(measured.end(), convert.begin(), convert.end());
            run_timed(measured, rss_path.c_str());
            long kib = 0;
            std::ifstream(rss_path) >> kib;
            peak = std::max(peak, kib);
        }
        std::printf("%-12s %12.0f %12.0f %14.2f %16ld\n", mode_name(mode), median(kelvano_times), median(cp_times),
                    median(ratios), peak);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
