// Helpers of kelvano-disk's tests: the program run as a user runs it or
// in-process, small images built byte by byte (so that a damaged one shows
// exactly its fault), and images written by Debian's cc1541.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace kelvano::test {

Outcome run_disk(const std::vector<std::string>& args, const Launch& launch = {});

// kelvano-disk's run_disk() in a forked child, as run_in_process() runs
// kelvano's: `prepare` first, in the child (it may put calls in the seams).
Outcome run_disk_in_process(const ScratchDir& streams, const std::vector<std::string>& args,
                            const std::function<void()>& prepare);

std::string example(const char* name);  // a file of examples/, or of examples/expected/

// A D64 image, 35 or 40 tracks, built sector by sector: the BAM at 18/0
// linked to the directory at 18/1, everything else zero.
class D64 {
public:
    explicit D64(int tracks = 35);
    std::uint8_t* sector(int track, int sector);
    // A directory entry in slot `slot` of the directory sector 18/1.
    void entry(int slot, const std::string& name, std::uint8_t type, int track, int sector, int blocks);
    // `bytes` into the chain of `sectors`, linked in that order, the last
    // one's count set; nothing else.
    void chain(const std::vector<std::pair<int, int>>& sectors, const std::string& bytes);
    std::string bytes() const { return std::string(image_.begin(), image_.end()); }
    std::vector<std::uint8_t> error_bytes() const;  // one per sector, each 0x01 (no error)
    int sector_index(int track, int sector) const;

private:
    int tracks_;
    std::vector<std::uint8_t> image_;
};

// A T64 tape image with the given PRG files, each loading at 0x0801;
// `offsets` where given replace the files' own offsets.
std::string t64(const std::vector<std::pair<std::string, std::string>>& files, std::vector<std::uint32_t> offsets = {});

// A PC64 container of a file named `name` (PETSCII) holding `bytes`.
std::string p00(const std::string& name, const std::string& bytes);

// Where `program` is on the PATH; empty when it is not.
std::string program_path(const char* program);

struct ImageFile {
    std::string name;     // the name given to cc1541 (its -f)
    std::string type;     // PRG, SEQ or USR
    std::string bytes;
};

// Writes `files` with cc1541 into a new image at `image`; `extra` are
// options before the files (-4 for 40 tracks). False when cc1541 fails.
bool cc1541_image(const std::filesystem::path& image, const std::vector<ImageFile>& files,
                  const std::vector<std::string>& extra = {});

// The files a folder holds, name to bytes.
std::vector<std::pair<std::string, std::string>> folder_files(const std::filesystem::path& folder);

}  // namespace kelvano::test
