/*
 * Runs the disk program for the tests, either as a separate program or as a function in a forked
 * child, and makes the images it reads. D64 images are written sector by sector into a zeroed
 * buffer, with entries and chains set independently so that they can disagree. T64 and P00 images
 * are put together as strings, header first and file data behind. Further images come from the
 * external cc1541, looked up on the PATH and fed from a scratch folder.
 */
#include "disk_program_support.h"

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "disk_driver/disk_run.h"

namespace kelvano::test {

Outcome run_disk(const std::vector<std::string>& args, const Launch& launch) {
    return run_program(KELVANO_DISK_PROGRAM, args, launch);
}

// The child inherits the test's memory, so `prepare` and the run can change globals there without
// the parent or later tests noticing. What the parent learns comes back through the two stream
// files and the child's status.
Outcome run_disk_in_process(const ScratchDir& streams, const std::vector<std::string>& args,
                            const std::function<void()>& prepare) {
    std::string out_path = streams / "stdout";
    std::string err_path = streams / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        capture_streams_in_child(out_path, err_path);
        // A run that hangs is ended by SIGALRM after ten seconds, so it does not hold up the whole
        // test run.
        alarm(10);
        // Whatever the test runner was started with: the run must see the
        // ending signals at their defaults.
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) std::signal(signal_number, SIG_DFL);
        prepare();
        // The pointers reach into `args`, which outlives the call.
        std::vector<const char*> argv{"kelvano-disk"};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        // _exit() leaves out the exit handlers and buffered output inherited from the test runner,
        // which would otherwise run or be written a second time in the child. In the coverage
        // build the wrapped _exit() writes gcov's counts first.
        _exit(disk::run_disk(static_cast<int>(argv.size()), argv.data()));
    }
    return wait_for_child(pid, out_path, err_path);
}

std::string example(const char* name) { return read_file(std::filesystem::path(KELVANO_EXAMPLES) / name); }

namespace {

int sectors_in_track(int track) {
    if (track <= 17) return 21;
    if (track <= 24) return 19;
    if (track <= 30) return 18;
    return 17;
}

}  // namespace

// Adds up the tracks before this one, so sector_index(tracks + 1, 0) is the number of sectors of a
// whole image: 683 for 35 tracks and 768 for 40.
int D64::sector_index(int track, int sector) const {
    int index = 0;
    for (int t = 1; t < track; ++t) index += sectors_in_track(t);
    return index + sector;
}

// sector_index() reads no member, so it can be called here while `image_` is still being built.
D64::D64(int tracks) : tracks_(tracks), image_(static_cast<std::size_t>(sector_index(tracks + 1, 0)) * 256, 0) {
    std::uint8_t* bam = sector(18, 0);
    bam[0] = 18;
    bam[1] = 1;
    bam[2] = 0x41;
    // The padding goes in before the title, which then overwrites its first nine bytes; the other
    // way round the title would be lost.
    for (int i = 0x90; i < 0xAB; ++i) bam[i] = 0xA0;
    const char title[] = "TEST DISK";
    for (int i = 0; title[i] != 0; ++i) bam[0x90 + i] = static_cast<std::uint8_t>(title[i]);
    std::uint8_t* directory = sector(18, 1);
    directory[0] = 0;
    directory[1] = 0xFF;
}

std::uint8_t* D64::sector(int track, int sector) {
    return image_.data() + static_cast<std::size_t>(sector_index(track, sector)) * 256;
}

// `slot` runs from 0 to 7, as eight entries of 32 bytes fill the sector and no second directory
// sector is made. Track, sector and block count are stored as given and not compared with any
// chain, so an entry may contradict its file.
void D64::entry(int slot, const std::string& name, std::uint8_t type, int track, int sector_number, int blocks) {
    std::uint8_t* e = sector(18, 1) + slot * 32;
    e[2] = type;
    e[3] = static_cast<std::uint8_t>(track);
    e[4] = static_cast<std::uint8_t>(sector_number);
    for (int i = 0; i < 16; ++i) {
        e[5 + i] = i < static_cast<int>(name.size()) ? static_cast<std::uint8_t>(name[static_cast<std::size_t>(i)]) : 0xA0;
    }
    e[30] = static_cast<std::uint8_t>(blocks & 0xFF);
    e[31] = static_cast<std::uint8_t>(blocks >> 8);
}

// The caller's list decides how much is stored: bytes beyond 254 per listed sector are not
// written, and sectors beyond the data are linked with nothing in them. With 256 bytes on two
// sectors, the first takes 254, the second takes 2 and its second byte becomes 3.
void D64::chain(const std::vector<std::pair<int, int>>& sectors, const std::string& bytes) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        std::uint8_t* s = sector(sectors[i].first, sectors[i].second);
        std::size_t count = std::min<std::size_t>(254, bytes.size() - at);
        for (std::size_t j = 0; j < count; ++j) s[2 + j] = static_cast<std::uint8_t>(bytes[at + j]);
        at += count;
        if (i + 1 < sectors.size()) {
            s[0] = static_cast<std::uint8_t>(sectors[i + 1].first);
            s[1] = static_cast<std::uint8_t>(sectors[i + 1].second);
        } else {
            s[0] = 0;
            s[1] = static_cast<std::uint8_t>(count + 1);
        }
    }
}

// These are not part of bytes(); a test that wants them in the image has to append them.
std::vector<std::uint8_t> D64::error_bytes() const {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(sector_index(tracks_ + 1, 0)), 0x01);
}

namespace {

// Low byte first, written over what is there, so `out` must already reach to at + 1.
void put16(std::string& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::size_t at, std::uint32_t value) {
    put16(out, at, value & 0xFFFF);
    put16(out, at + 2, value >> 16);
}

}  // namespace

// The image is a 64-byte header, 32 bytes for each slot, then the data of all files in order. With
// no files one empty slot remains, while the count of used entries is 0. Each file needs at least
// its two load address bytes, and a name of at most 16 bytes, as the padding length is 16 minus
// its size.
std::string t64(const std::vector<std::pair<std::string, std::string>>& files, std::vector<std::uint32_t> offsets) {
    std::size_t slots = std::max<std::size_t>(files.size(), 1);
    std::string image(64 + 32 * slots, '\0');
    const std::string signature = "C64S tape image file";
    image.replace(0, signature.size(), signature);
    put16(image, 32, 0x0101);
    put16(image, 34, static_cast<std::uint32_t>(slots));
    put16(image, 36, static_cast<std::uint32_t>(files.size()));
    image.replace(40, 24, std::string(24, ' '));
    // The first file's data begins right after the slots: with two files at 64 + 2*32 = 128.
    std::uint32_t offset = static_cast<std::uint32_t>(image.size());
    std::string data;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [name, bytes] = files[i];
        std::size_t e = 64 + 32 * i;
        image[e] = 1;
        image[e + 1] = static_cast<char>(0x82);
        // The load address is the file's first two bytes, as on a disk.
        std::uint32_t start = static_cast<std::uint8_t>(bytes[0]) | (static_cast<std::uint8_t>(bytes[1]) << 8);
        put16(image, e + 2, start);
        // The end address is one past the last byte: a file of five bytes loading at 0x0801 has
        // three of data and ends at 0x0804.
        put16(image, e + 4, start + static_cast<std::uint32_t>(bytes.size()) - 2);
        // A given offset changes only what the entry says. The data stays where it is and `offset`
        // counts on by the true sizes, so the entries without one remain right.
        put32(image, e + 8, i < offsets.size() ? offsets[i] : offset);
        std::string padded = name + std::string(16 - name.size(), ' ');
        image.replace(e + 16, 16, padded);
        data += bytes.substr(2);
        offset += static_cast<std::uint32_t>(bytes.size() - 2);
    }
    return image + data;
}

// The name goes over zeros from byte 8 on, so a name of up to 18 bytes keeps the header at 26; a
// longer one would push the contents back.
std::string p00(const std::string& name, const std::string& bytes) {
    std::string header(26, '\0');
    header.replace(0, 7, "C64File");
    header.replace(8, name.size(), name);
    return header + bytes;
}

std::string program_path(const char* program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // With "<=" a last folder without a colon behind it is still looked at; `start` then becomes
    // size + 1 and ends the loop.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
        // An empty PATH element has end == start and is passed over, so the current folder is not
        // searched.
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

bool cc1541_image(const std::filesystem::path& image, const std::vector<ImageFile>& files,
                  const std::vector<std::string>& extra) {
    // The scratch folder has to last until cc1541 has run, as the arguments name files in it.
    ScratchDir inputs;
    std::vector<std::string> args{"-q", "-m", "-n", "TEST", "-i", "42"};  // -m: no loader hashes here
    args.insert(args.end(), extra.begin(), extra.end());
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string path = inputs / ("file" + std::to_string(i));
        write_file(path, files[i].bytes);
        // Options apply to the file that follows them, so name and type have to come before each
        // -w.
        args.insert(args.end(), {"-N", "-f", files[i].name, "-T", files[i].type, "-w", path});
    }
    args.push_back(image.string());
    Outcome outcome = run_program(program_path("cc1541"), args);
    if (outcome.status != 0) std::fprintf(stderr, "cc1541: status %d\n%s%s", outcome.status, outcome.out.c_str(), outcome.err.c_str());
    // A status of 0 is not taken as enough: the image must also be there.
    return outcome.status == 0 && std::filesystem::exists(image);
}

std::vector<std::pair<std::string, std::string>> folder_files(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : folder_names(folder)) files.emplace_back(name, read_file(folder / name));
    return files;
}

}  // namespace kelvano::test
