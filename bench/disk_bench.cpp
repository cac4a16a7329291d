// kelvano-disk against the two-step way on a full D64 and a full D81, both
// written by cc1541 from generated BASIC programs and SEQ texts: one run
// of kelvano-disk, against cbmconvert -d followed by one kelvano per file
// (B for a PRG, no option for a SEQ). Both are timed in the same run, in
// rotation, from spawn to exit, and the medians' ratio printed; then
// kelvano-disk's peak memory on the D81.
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
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int rounds = 15;

bool on_path(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs the command in `folder` with its output thrown away; false when it
// could not run or failed (a status of `allowed` counts as success too).
bool run(std::vector<std::string> command, const fs::path& folder, int allowed = 0) {
    std::vector<char*> argv;
    for (std::string& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    int status = 0;
    bool ran = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
               waitpid(pid, &status, 0) == pid;
    posix_spawn_file_actions_destroy(&actions);
    return ran && WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == allowed);
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A BASIC program of `lines` lines loading at 0801, its links right, or a
// SEQ text of about `size` bytes.
std::string basic_program(std::mt19937& random, int lines) {
    std::string program("\x01\x08", 2);
    unsigned address = 0x0801;
    for (int line = 0; line < lines; ++line) {
        std::string body = "\x99 \"";  // PRINT "
        for (int i = 0; i < 20 + static_cast<int>(random() % 40); ++i) body += static_cast<char>('A' + random() % 26);
        body += "\"";
        address += static_cast<unsigned>(body.size()) + 5;
        program += static_cast<char>(address & 0xFF);
        program += static_cast<char>(address >> 8);
        program += static_cast<char>((10 * (line + 1)) & 0xFF);
        program += static_cast<char>((10 * (line + 1)) >> 8);
        program += body;
        program += '\0';
    }
    program += std::string(2, '\0');
    return program;
}

std::string seq_text(std::mt19937& random, std::size_t size) {
    std::string text;
    while (text.size() < size) {
        for (int i = 0; i < 60; ++i) text += (random() % 6 == 0) ? ' ' : static_cast<char>('A' + random() % 26);
        text += '\r';
    }
    return text;
}

// A full image: files until cc1541 finds no room for the next one.
bool make_image(const fs::path& image, int files, std::size_t size, const fs::path& scratch) {
    std::mt19937 random(64);
    std::vector<std::string> args{"cc1541", "-q", "-n", "BENCH"};
    for (int i = 0; i < files; ++i) {
        bool basic = i % 2 == 0;
        fs::path file = scratch / ("f" + std::to_string(i));
        write_file(file, basic ? basic_program(random, static_cast<int>(size / 45)) : seq_text(random, size));
        args.insert(args.end(), {"-f", (basic ? "PROGRAM " : "TEXT ") + std::to_string(i), "-T", basic ? "PRG" : "SEQ",
                                 "-w", file.string()});
    }
    args.push_back(image.string());
    return run(args, scratch);
}

double seconds_of(const std::chrono::steady_clock::duration& duration) {
    return std::chrono::duration<double>(duration).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One round of each way, each into a fresh folder.
double time_disk(const std::string& program, const fs::path& image, const fs::path& work) {
    fs::remove_all(work / "disk");
    auto start = std::chrono::steady_clock::now();
    if (!run({program, image.string(), (work / "disk").string()}, work)) std::exit(1);
    return seconds_of(std::chrono::steady_clock::now() - start);
}

double time_two_step(const std::string& kelvano, const fs::path& image, const fs::path& work) {
    fs::path out = work / "two";
    fs::remove_all(out);
    fs::create_directory(out);
    auto start = std::chrono::steady_clock::now();
    if (!run({"cbmconvert", "-N", "-v0", "-d", image.string()}, out)) std::exit(1);
    for (const auto& entry : fs::directory_iterator(out)) {
        fs::path file = entry.path();
        std::string extension = file.extension().string();
        std::vector<std::string> command{kelvano, file.string(), file.string() + ".txt"};
        if (extension == ".prg") command.emplace_back("B");
        if (!run(command, out)) std::exit(1);
    }
    return seconds_of(std::chrono::steady_clock::now() - start);
}

long peak_kib(const std::string& peak_rss, const std::string& program, const fs::path& image, const fs::path& work) {
    fs::remove_all(work / "disk");
    std::string command = peak_rss + " " + program + " '" + image.string() + "' '" + (work / "disk").string() +
                          "' 2>/dev/null | tail -n 1";
    FILE* pipe = popen(command.c_str(), "r");
    long kib = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%ld", &kib) != 1) kib = -1;
    if (pipe != nullptr) pclose(pipe);
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    std::string disk_program = argc > 1 ? argv[1] : KELVANO_DISK_PROGRAM;
    std::string kelvano = argc > 2 ? argv[2] : KELVANO_PROGRAM;
    std::string peak_rss = argc > 3 ? argv[3] : PEAK_RSS_PROGRAM;
    if (!on_path("cc1541") || !on_path("cbmconvert")) {
        std::puts("kelvano-disk benchmark skipped: it needs cc1541 and cbmconvert (Debian: apt-get install cc1541 cbmconvert)");
        return 0;
    }
    fs::path work = fs::temp_directory_path() / ("kelvano-disk-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    struct Kind {
        const char* name;
        const char* file;
        int files;
        std::size_t size;
    };
    const Kind kinds[] = {{"full D64", "full.d64", 100, 1500}, {"full D81", "full.d81", 280, 2600}};
    std::printf("kelvano-disk against cbmconvert -d and one kelvano per file, medians of %d rounds\n", rounds);
    for (const Kind& kind : kinds) {
        fs::path image = work / kind.file;
        fs::create_directories(work / "inputs");
        // cc1541 stops at a full disk: fewer files then.
        int files = kind.files;
        while (files > 0 && !make_image(image, files, kind.size, work / "inputs")) {
            fs::remove(image);
            files -= 5;
        }
        std::vector<double> disk_times;
        std::vector<double> two_step_times;
        for (int round = 0; round < rounds; ++round) {
            disk_times.push_back(time_disk(disk_program, image, work));
            two_step_times.push_back(time_two_step(kelvano, image, work));
        }
        double disk = median(disk_times);
        double two_step = median(two_step_times);
        std::printf("%s (%d files, %ju bytes): kelvano-disk %.2f ms, two steps %.2f ms, ratio %.3f (target below 0.25)\n",
                    kind.name, files, static_cast<std::uintmax_t>(fs::file_size(image)), disk * 1000,
                    two_step * 1000, disk / two_step);
        if (std::string(kind.file) == "full.d81") {
            long kib = peak_kib(peak_rss, disk_program, image, work);
            std::printf("%s: kelvano-disk's peak RSS %ld KiB (target at most 4096)\n", kind.name, kib);
        }
    }
    fs::remove_all(work);
    return 0;
}
