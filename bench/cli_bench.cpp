// kelvano against cp on the same 65534-byte files: the program as shipped
// (linked statically), the same program linked dynamically, and cp, all
// started as whole processes in rotation and timed from spawn to exit. Then
// the cost of one run of each build: its instructions from the first to the
// last (counted by valgrind's callgrind, which does not depend on the load
// of the machine) and its peak memory.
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
#include <sstream>
#include <string>
#include <vector>

#include "bench_inputs.h"

extern char** environ;

namespace kelvano::bench {
namespace {

namespace fs = std::filesystem;

constexpr int warm_up_rounds = 20;
constexpr int measured_rounds = 250;
constexpr int memory_runs = 5;

// Runs the command with its standard output and error sent to `output`
// (or left as they are) and returns its wall time in microseconds.
double run_timed(std::vector<std::string> command, const char* output = nullptr, bool must_succeed = true) {
    std::vector<char*> argv;
    for (std::string& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }

    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    bool ran = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
               waitpid(pid, &status, 0) == pid;
    auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!ran || (must_succeed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))) {
        std::fprintf(stderr, "command failed: %s\n", argv[0]);
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool on_path(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The whole process's instructions, counted by valgrind.
double instructions(const std::vector<std::string>& command, const std::string& scratch) {
    std::vector<std::string> counted{"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"};
    counted.insert(counted.end(), command.begin(), command.end());
    run_timed(counted, scratch.c_str());
    std::string report = read_text(scratch);
    std::size_t at = report.find("Collected : ");
    return at == std::string::npos ? 0 : std::atof(report.c_str() + at + 12);
}

// The largest peak over a few runs, in KiB, as `/usr/bin/time -f %M` reports
// it, or as the tiny static launcher reports it, which holds almost nothing
// itself (a child's peak counts the pages it had before exec).
long peak_memory(const std::vector<std::string>& launcher, const std::vector<std::string>& command,
                 const std::string& scratch) {
    long peak = 0;
    for (int i = 0; i < memory_runs; ++i) {
        std::vector<std::string> measured = launcher;
        measured.insert(measured.end(), command.begin(), command.end());
        run_timed(measured, scratch.c_str());
        long kib = 0;
        std::istringstream(read_text(scratch)) >> kib;
        peak = std::max(peak, kib);
    }
    return peak;
}

}  // namespace
}  // namespace kelvano::bench

int main(int argc, char** argv) {
    using namespace kelvano::bench;
    std::string programs[2] = {argc > 1 ? argv[1] : KELVANO_PROGRAM, argc > 2 ? argv[2] : KELVANO_DYNAMIC_PROGRAM};
    std::string peak_rss = argc > 3 ? argv[3] : PEAK_RSS_PROGRAM;
    bool have_time = fs::exists("/usr/bin/time");
    bool have_valgrind = on_path("valgrind");

    std::string pattern = (fs::temp_directory_path() / "kelvano-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    fs::path dir = pattern;
    std::string scratch = (dir / "report").string();

    const kelvano::ConversionMode modes[] = {kelvano::ConversionMode::Plain, kelvano::ConversionMode::Basic,
                                             kelvano::ConversionMode::SpeedScript};
    struct Costs {
        double instructions[2];
        long time_peak[2];
        long own_peak;
    } costs[3] = {};

    std::printf("Whole runs, medians of %d rounds after %d warm-up rounds; static is the program as shipped.\n",
                measured_rounds, warm_up_rounds);
    std::printf("%-12s %12s %13s %10s %11s %12s\n", "mode", "static (us)", "dynamic (us)", "cp (us)", "static/cp",
                "dynamic/cp");
    for (int m = 0; m < 3; ++m) {
        kelvano::ConversionMode mode = modes[m];
        std::string input = (dir / "input").string();
        std::ofstream(input, std::ios::binary) << input_for(mode);
        std::vector<std::string> commands[3];
        for (int p = 0; p < 2; ++p) {
            commands[p] = {programs[p], input, (dir / "converted").string()};
            if (option_for(mode)) commands[p].emplace_back(option_for(mode));
        }
        commands[2] = {"cp", input, (dir / "copied").string()};

        for (int i = 0; i < warm_up_rounds; ++i) {
            for (auto& command : commands) run_timed(command);
        }
        std::vector<double> times[3], static_ratios, dynamic_ratios;
        for (int i = 0; i < measured_rounds; ++i) {
            // Rotate the order, so that none always runs on a warmer machine.
            double round[3];
            for (int k = 0; k < 3; ++k) {
                int which = (i + k) % 3;
                round[which] = run_timed(commands[which]);
            }
            for (int k = 0; k < 3; ++k) times[k].push_back(round[k]);
            static_ratios.push_back(round[0] / round[2]);
            dynamic_ratios.push_back(round[1] / round[2]);
        }
        std::printf("%-12s %12.0f %13.0f %10.0f %11.2f %12.2f\n", mode_name(mode), median(times[0]),
                    median(times[1]), median(times[2]), median(static_ratios), median(dynamic_ratios));

        for (int p = 0; p < 2; ++p) {
            costs[m].instructions[p] = have_valgrind ? instructions(commands[p], scratch) : 0;
            costs[m].time_peak[p] = have_time ? peak_memory({"/usr/bin/time", "-f", "%M"}, commands[p], scratch) : 0;
        }
        costs[m].own_peak = peak_memory({peak_rss}, commands[0], scratch);
    }

    std::printf("\nOne run: instructions of the whole process (valgrind --tool=callgrind; 0: no valgrind), and\n"
                "peak RSS in KiB as /usr/bin/time -f %%M reports it (0: no /usr/bin/time) and as the process's\n"
                "own rusage reports it when started by a tiny static launcher.\n");
    std::printf("%-12s %13s %13s %15s %12s %13s %11s\n", "mode", "static instr", "dynamic instr", "dynamic/static",
                "static time", "dynamic time", "static own");
    for (int m = 0; m < 3; ++m) {
        const Costs& c = costs[m];
        std::printf("%-12s %13.0f %13.0f %15.3f %12ld %13ld %11ld\n", mode_name(modes[m]), c.instructions[0],
                    c.instructions[1], c.instructions[0] > 0 ? c.instructions[1] / c.instructions[0] : 0.0,
                    c.time_peak[0], c.time_peak[1], c.own_peak);
    }
    fs::remove_all(dir);
    return 0;
}
