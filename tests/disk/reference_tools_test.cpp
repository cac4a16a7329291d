// The readers against tools that no one here wrote: images that Debian's
// cc1541 writes must give back exactly the files that went in, and Debian's
// cbmconvert, reading the same images and the real ones beside the
// project, must find the same entries with the same bytes. Each test skips,
// saying why, where a tool or the real images are not there (and on
// Windows, where the tools are not run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "disk_builder.h"
#include "tape_builder.h"
#include "image/image.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;
using image::FileType;
using image::Image;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The program's path on PATH, or empty.
std::string find_program(const char* name) {
#ifdef _WIN32
    (void)name;
    return std::string();
#else
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::string();
#endif
}

// Why a test that needs the program skips.
std::string absent(const char* name) {
#ifdef _WIN32
    return std::string(name) + " is run by the Linux build's tests only";
#else
    return std::string(name) + " is not installed (Debian: apt-get install " + name + ")";
#endif
}

// Runs the program in `folder`, its output to `log`; gives its exit status,
// or -1 when it did not exit.
int run(const std::vector<std::string>& command, const fs::path& folder, const fs::path& log) {
#ifdef _WIN32
    (void)command;
    (void)folder;
    (void)log;
    return -1;
#else
    std::vector<char*> arguments;
    for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
        ::execv(arguments[0], arguments.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string log_text(const fs::path& log) {
    const Bytes bytes = read_file(log);
    return std::string(bytes.begin(), bytes.end());
}

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::random_device seed;
        for (;;) {
            path_ = fs::temp_directory_path() / numbered("kelvano-image-test-", seed());
            if (fs::create_directory(path_)) break;
        }
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// One file as a reader gives it or as cbmconvert wrote it.
struct File {
    Bytes name;
    FileType type;
    Bytes bytes;
    bool operator<(const File& other) const {
        if (name != other.name) return name < other.name;
        if (type != other.type) return type < other.type;
        return bytes < other.bytes;
    }
    bool operator==(const File& other) const { return name == other.name && type == other.type && bytes == other.bytes; }
};

std::string shown(const Bytes& name) {
    std::string text;
    for (const std::uint8_t byte : name) {
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "{%02X}", byte);
            text += hex;
        }
    }
    return text;
}

// cbmconvert -P writes each file as a PC64 container: its header keeps the
// name's bytes (padded with 0xA0), the extension's letter its type.
std::vector<File> extracted_files(const fs::path& folder) {
    std::vector<File> files;
    for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
        const std::string extension = item.path().extension().string();
        if (extension.size() != 4 || item.path().filename() == "log") continue;
        const Bytes bytes = read_file(item.path());
        if (bytes.size() < 26) continue;
        File file;
        switch (extension[1] | 0x20) {
            case 'p': file.type = FileType::prg; break;
            case 's': file.type = FileType::seq; break;
            case 'u': file.type = FileType::usr; break;
            case 'r': file.type = FileType::rel; break;
            case 'd': file.type = FileType::del; break;
            default: continue;
        }
        std::size_t length = 0;
        while (length < 16 && bytes[8 + length] != 0xA0) ++length;
        file.name.assign(bytes.begin() + 8, bytes.begin() + 8 + static_cast<long>(length));
        file.bytes.assign(bytes.begin() + 26, bytes.end());
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// What cbmconvert extracted from the image, or nothing with `refusal` set
// to its message when it extracted nothing.
std::vector<File> cbmconvert_files(const std::string& cbmconvert, const fs::path& image, const char* kind,
                                   std::string& output) {
    TemporaryFolder folder;
    const fs::path log = folder.path() / "log";
    run({cbmconvert, "-P", "-v2", kind, fs::absolute(image).string()}, folder.path(), log);
    output = log_text(log);
    return extracted_files(folder.path());
}

std::string difference(const std::vector<File>& ours, const std::vector<File>& theirs) {
    std::vector<File> only_ours;
    std::vector<File> only_theirs;
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(only_ours));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(only_theirs));
    std::string text;
    for (const File& file : only_ours) text += "  only the reader: \"" + shown(file.name) + "\" " + std::to_string(file.bytes.size()) + " bytes\n";
    for (const File& file : only_theirs) text += "  only cbmconvert: \"" + shown(file.name) + "\" " + std::to_string(file.bytes.size()) + " bytes\n";
    return text;
}

bool read(const fs::path& path, Image& image) {
    const Bytes bytes = read_file(path);
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return image::read_image(bytes.data(), bytes.size(), extension, image);
}

struct Shape {
    const char* what;
    const char* file;
    std::vector<std::string> options;
    unsigned files;
    std::size_t largest;
    bool error_bytes;       // appended after cc1541 has written the image
    bool cbmconvert_reads;  // cbmconvert knows the sizes without error bytes, and no 40-track D64
};

const Shape shapes[] = {
    {"D64 of 35 tracks", "random.d64", {}, 144, 1100, false, true},
    {"D64 of 40 tracks", "random40.d64", {"-4"}, 144, 1300, false, false},
    {"D71", "random.d71", {}, 144, 2400, false, true},
    {"D81", "random.d81", {}, 296, 2400, false, true},
    {"D64 of 35 tracks with error bytes", "errors.d64", {}, 60, 1100, true, false},
    {"D64 of 40 tracks with error bytes", "errors40.d64", {"-4"}, 60, 1100, true, false},
    {"D71 with error bytes", "errors.d71", {}, 60, 2400, true, false},
    {"D81 with error bytes", "errors.d81", {}, 60, 2400, true, false},
};

struct Written {
    Bytes name;
    FileType type;
    bool locked;
    bool open;
    Bytes bytes;
};

class Cc1541Images : public testing::TestWithParam<Shape> {};

TEST_P(Cc1541Images, GiveBackWhatWentIn) {
    const Shape& shape = GetParam();
    const std::string cc1541 = find_program("cc1541");
    if (cc1541.empty()) GTEST_SKIP() << absent("cc1541");
    TemporaryFolder folder;
    // The same files every run, so that a failure can be run again.
    std::mt19937 random(2026u + shape.files + static_cast<unsigned>(shape.largest));
    std::vector<Written> written;
    std::vector<std::string> command{cc1541, "-q", "-m", "-n", "random"};
    command.insert(command.end(), shape.options.begin(), shape.options.end());
    const FileType types[] = {FileType::seq, FileType::prg, FileType::usr, FileType::del, FileType::rel};
    const char* type_names[] = {"SEQ", "PRG", "USR", "DEL", "REL"};
    for (unsigned i = 0; i < shape.files; ++i) {
        Written file;
        const std::size_t length = 1 + random() % 16;
        std::string name_option;
        for (std::size_t c = 0; c < length; ++c) {
            std::uint8_t byte = static_cast<std::uint8_t>(random());
            if (byte == 0xA0) byte = 0x41;  // the padding, which no name holds
            file.name.push_back(byte);
            char hex[4];
            std::snprintf(hex, sizeof hex, "#%02x", byte);
            name_option += hex;
        }
        // Three of each image's entries are a DEL file, a REL file's data and
        // a file left open; the others are random.
        const unsigned type = i == 6 ? 3u : i == 7 ? 4u : static_cast<unsigned>(random() % 3);
        file.type = types[type];
        file.locked = random() % 8 == 0;
        file.open = i == 8;
        // Sizes across the sector's 254 bytes, and files of one byte (cc1541
        // writes no empty file).
        const std::size_t sizes[] = {1, 253, 254, 255, 508, 509};
        const std::size_t size = i < 6 ? sizes[i] : 1 + random() % shape.largest;
        file.bytes = pattern(size, i + 1);
        const fs::path data = folder.path() / numbered("f", i);
        write_file(data, file.bytes);
        command.insert(command.end(), {"-f", name_option, "-T", type_names[type], "-N"});
        if (file.locked) command.push_back("-P");
        if (file.open) command.push_back("-O");
        command.insert(command.end(), {"-w", data.string()});
        written.push_back(std::move(file));
    }
    const fs::path image_path = folder.path() / shape.file;
    command.push_back(image_path.string());
    const fs::path log = folder.path() / "cc1541.log";
    ASSERT_EQ(run(command, folder.path(), log), 0) << log_text(log);
    if (shape.error_bytes) {
        // One code per sector: 0x01, read well, and 0x00, not said, which
        // mark no sector bad.
        Bytes disk = read_file(image_path);
        const std::size_t sectors = disk.size() / 256;
        for (std::size_t i = 0; i < sectors; ++i) disk.push_back(i % 3 == 0 ? 0x00 : 0x01);
        write_file(image_path, disk);
    }

    Image image;
    ASSERT_TRUE(read(image_path, image));
    EXPECT_TRUE(image.problems.empty()) << image.problems.front();
    EXPECT_EQ(image.error_bytes, shape.error_bytes);
    EXPECT_EQ(std::string(image.title.begin(), image.title.end()), "RANDOM");
    ASSERT_EQ(image.entries.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const image::Entry& entry = image.entries[i];
        SCOPED_TRACE(shown(written[i].name));
        EXPECT_EQ(entry.name, written[i].name);
        EXPECT_EQ(entry.type, written[i].type);
        EXPECT_EQ(entry.locked, written[i].locked);
        EXPECT_EQ(entry.closed, !written[i].open);
        EXPECT_EQ(entry.bytes, written[i].bytes);
        EXPECT_EQ(entry.blocks, (written[i].bytes.size() + 253) / 254);
        EXPECT_TRUE(entry.problems.empty()) << entry.problems.front();
        EXPECT_EQ(entry.notes.size(), written[i].open ? 1u : 0u);
    }

    const std::string cbmconvert = find_program("cbmconvert");
    if (cbmconvert.empty()) GTEST_SKIP() << absent("cbmconvert");
    std::string output;
    const std::vector<File> theirs = cbmconvert_files(cbmconvert, image_path, "-d", output);
    if (!shape.cbmconvert_reads) {
        // It knows each kind by its size without the error bytes, the D64
        // by its 35-track size only.
        EXPECT_TRUE(theirs.empty());
        EXPECT_NE(output.find("Unknown disk image type"), std::string::npos) << output;
        return;
    }
    // cbmconvert passes over a file left open ("unknown file type").
    std::vector<File> ours;
    for (const image::Entry& entry : image.entries) {
        if (entry.closed) ours.push_back(File{entry.name, entry.type, entry.bytes});
    }
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours.size(), written.size() - 1);
    EXPECT_TRUE(ours == theirs) << difference(ours, theirs) << output;
}

INSTANTIATE_TEST_SUITE_P(Shapes, Cc1541Images, testing::ValuesIn(shapes), case_name<Shape>);

// Directory art: entries that cc1541 adds without a file (track 0), one
// with a block count of its own. Both readers give them with no bytes.
TEST(DirectoryArt, AgreesWithCbmconvert) {
    const std::string cc1541 = find_program("cc1541");
    if (cc1541.empty()) GTEST_SKIP() << absent("cc1541");
    TemporaryFolder folder;
    const fs::path data = folder.path() / "data";
    write_file(data, pattern(300, 1));
    const fs::path image_path = folder.path() / "art.d64";
    const fs::path log = folder.path() / "cc1541.log";
    ASSERT_EQ(run({cc1541, "-q", "-f", "file", "-w", data.string(), "-f", "#2d#2d#2d#2d", "-T", "DEL", "-L", "-f", "art",
                   "-B", "5", "-L", image_path.string()},
                  folder.path(), log),
              0)
        << log_text(log);
    Image image;
    ASSERT_TRUE(read(image_path, image));
    ASSERT_EQ(image.entries.size(), 3u);
    EXPECT_EQ(image.entries[1].type, FileType::del);
    EXPECT_EQ(image.entries[2].blocks, 5u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(image.entries[i].bytes.empty());
        EXPECT_TRUE(image.entries[i].problems.empty()) << image.entries[i].problems.front();
        EXPECT_FALSE(image.entries[i].partial);
    }
    EXPECT_EQ(image.entries[2].notes.size(), 1u);
    const std::string cbmconvert = find_program("cbmconvert");
    if (cbmconvert.empty()) GTEST_SKIP() << absent("cbmconvert");
    std::string output;
    const std::vector<File> theirs = cbmconvert_files(cbmconvert, image_path, "-d", output);
    std::vector<File> ours;
    for (const image::Entry& entry : image.entries) ours.push_back(File{entry.name, entry.type, entry.bytes});
    std::sort(ours.begin(), ours.end());
    EXPECT_TRUE(ours == theirs) << difference(ours, theirs) << output;
}

// Tapes where the end addresses do not hold, and of all types. Cut short,
// the two agree, as they do on the types:
// the bytes to the end of the image. With a used-entry count of 0 and end
// addresses that are wrong, cbmconvert reads one entry (it takes the count
// of 0 for 1) and trusts its end address up to the end of the image, so that
// the next file's bytes run into it; the reader takes every used slot and
// each file's extent to the next file's offset.
TEST(Tapes, AgreeWithCbmconvertWhereTheirRulesMeet) {
    const std::string cbmconvert = find_program("cbmconvert");
    if (cbmconvert.empty()) GTEST_SKIP() << absent("cbmconvert");
    TemporaryFolder folder;
    const fs::path cut = folder.path() / "cut.t64";
    const Bytes whole =
        tape({{1, 0x82, 0x0801, 0, "WHOLE", pattern(100, 1)}, {1, 0x82, 0x0801, 0, "CUT", pattern(1000, 2)}}, 2, 2);
    write_file(cut, Bytes(whole.begin(), whole.end() - 600));
    Image image;
    ASSERT_TRUE(read(cut, image));
    std::string output;
    std::vector<File> theirs = cbmconvert_files(cbmconvert, cut, "-t", output);
    std::vector<File> ours;
    for (const image::Entry& entry : image.entries) ours.push_back(File{entry.name, entry.type, entry.bytes});
    std::sort(ours.begin(), ours.end());
    EXPECT_TRUE(ours == theirs) << difference(ours, theirs) << output;
    ASSERT_EQ(image.entries.size(), 2u);
    EXPECT_TRUE(image.entries[1].partial);

    // Type bytes: the drive's, and others read as PRG files; each file's
    // first two bytes the start address, whatever its type.
    const fs::path types = folder.path() / "types.t64";
    write_file(types, tape({{1, 0x00, 0x0801, 0, "T00", pattern(5, 1)}, {1, 0x01, 0x0801, 0, "T01", pattern(5, 2)},
                            {1, 0x81, 0x0000, 0, "T81", pattern(5, 3)}, {1, 0x83, 0x1000, 0, "T83", pattern(5, 4)},
                            {1, 0x44, 0x0801, 0, "T44", pattern(5, 5)}},
                           5, 5));
    ASSERT_TRUE(read(types, image));
    theirs = cbmconvert_files(cbmconvert, types, "-t", output);
    ours.clear();
    for (const image::Entry& entry : image.entries) ours.push_back(File{entry.name, entry.type, entry.bytes});
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours.size(), 5u);
    EXPECT_TRUE(ours == theirs) << difference(ours, theirs) << output;

    const fs::path wrong = folder.path() / "wrong.t64";
    write_file(wrong, tape({{1, 0x82, 0x0801, 0xC3C6, "ONE", pattern(300, 3)}, {1, 0x82, 0x1000, 0x1001, "TWO", pattern(90, 4)}},
                           4, 0));
    ASSERT_TRUE(read(wrong, image));
    ASSERT_EQ(image.entries.size(), 2u);
    theirs = cbmconvert_files(cbmconvert, wrong, "-t", output);
    ASSERT_EQ(theirs.size(), 1u) << output;
    Bytes run_on = image.entries[0].bytes;
    const Bytes next = pattern(90, 4);
    run_on.insert(run_on.end(), next.begin(), next.end());
    EXPECT_EQ(theirs[0].bytes, run_on);
    EXPECT_EQ(image.entries[0].bytes.size(), 302u);
    EXPECT_EQ(image.entries[1].bytes.size(), 92u);
}

// The real images: each entry that cbmconvert extracts must be one of the
// reader's, with the same bytes, and the reader's others must be the ones
// that cbmconvert is known to pass over.
TEST(RealImages, AgreeWithCbmconvert) {
    const fs::path folder = fs::path(KELVANO_CORPUS) / "images";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no real images at " << folder.string();
    const std::string cbmconvert = find_program("cbmconvert");
    if (cbmconvert.empty()) GTEST_SKIP() << absent("cbmconvert");
    unsigned compared = 0;
    for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
        std::string extension = item.path().extension().string();
        for (char& c : extension) c = static_cast<char>(c | 0x20);
        const char* kind = extension == ".t64" ? "-t" : extension == ".p00" ? "-p" : "-d";
        if (extension == ".tsv") continue;
        SCOPED_TRACE(item.path().filename().string());
        Image image;
        ASSERT_TRUE(read(item.path(), image));
        EXPECT_TRUE(image.problems.empty()) << image.problems.front();
        std::string output;
        std::vector<File> theirs = cbmconvert_files(cbmconvert, item.path(), kind, output);
        if (output.find("Unknown PC64 file type suffix") != std::string::npos) {
            // It takes the type's letter in lower case only: .p00, not .P00.
            TemporaryFolder lower;
            const fs::path copy = lower.path() / "container.p00";
            fs::copy_file(item.path(), copy);
            theirs = cbmconvert_files(cbmconvert, copy, kind, output);
        }
        if (kind[1] == 'p') {
            // PC64 pads a name with 0x00, which the reader takes as padding;
            // cbmconvert keeps it as part of the name, and pads that with 0xA0.
            for (File& file : theirs) {
                while (!file.name.empty() && file.name.back() == 0x00) file.name.pop_back();
            }
        }
        std::vector<File> ours;
        for (const image::Entry& entry : image.entries) {
            EXPECT_TRUE(entry.problems.empty()) << entry.problems.front();
            // cbmconvert passes over unclosed files ("unknown file type").
            if (!entry.closed) continue;
            ours.push_back(File{entry.name, entry.type, entry.bytes});
        }
        std::sort(ours.begin(), ours.end());
        EXPECT_TRUE(ours == theirs) << difference(ours, theirs) << output;
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace kelvano::test
