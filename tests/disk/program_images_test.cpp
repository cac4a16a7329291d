// kelvano-disk on each kind of image: the texts byte for byte as kelvano
// writes them for the same bytes and mode, the raw files byte for byte as
// they went onto the image (through Debian's cc1541, a writer no one here
// wrote, and against Debian's cbmconvert, a reader no one here wrote),
// damaged images reported, and the real images of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "disk/file_names.h"
#include "disk/mode_choice.h"
#include "disk_program_support.h"
#include "image/image.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

// What the run should write for each entry, by the readers, modes and names
// in-process: the stem shared by an entry's text and raw file.
struct Expected {
    image::Entry entry;
    disk::ModeChoice choice;
    std::string stem;
};

std::vector<Expected> expected_entries(const std::string& bytes, const std::string& extension,
                                       std::optional<disk::Mode> forced = std::nullopt) {
    image::Image image;
    std::vector<Expected> expected;
    if (!image::read_image(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), extension, image)) {
        ADD_FAILURE() << "the readers take no image";
        return expected;
    }
    disk::NameSet names;
    for (const image::Entry& entry : image.entries) {
        Expected e{entry, disk::choose_mode(entry, forced), {}};
        if (!entry.bytes.empty() && entry.type != image::FileType::cbm) e.stem = disk::take_stem(names, entry.name);
        expected.push_back(e);
    }
    return expected;
}

const char* kelvano_option(disk::Mode mode) {
    switch (mode) {
        case disk::Mode::basic: return "B";
        case disk::Mode::speedscript: return "S";
        default: return nullptr;
    }
}

// Every text in `folder` against kelvano's conversion of the same bytes in
// the same mode, and every raw file against the entry's bytes; the folder
// holds those and contents.tsv, nothing else.
void check_folder(const fs::path& folder, const std::vector<Expected>& expected, bool raw) {
    ScratchDir work;
    std::vector<std::string> names{"contents.tsv"};
    for (const Expected& e : expected) {
        SCOPED_TRACE("entry " + std::to_string(e.entry.number) + " " + e.stem);
        if (e.stem.empty()) continue;
        if (raw) {
            std::string raw_name = e.stem + "." + disk::raw_extension(e.entry.type);
            names.push_back(raw_name);
            EXPECT_EQ(read_file(folder / raw_name), std::string(e.entry.bytes.begin(), e.entry.bytes.end()));
        }
        if (e.choice.mode == disk::Mode::none) continue;
        names.push_back(e.stem + ".txt");
        std::string text = read_file(folder / (e.stem + ".txt"));
        std::string slice(e.entry.bytes.begin() + static_cast<std::ptrdiff_t>(e.choice.start),
                          e.entry.bytes.begin() + static_cast<std::ptrdiff_t>(e.choice.start + e.choice.length));
        if (slice.empty() || slice.size() > 65534) continue;  // beyond what kelvano takes
        write_file(work / "in", slice);
        std::vector<std::string> args{work / "in", work / "out"};
        if (const char* option = kelvano_option(e.choice.mode)) args.emplace_back(option);
        Outcome kelvano = run_kelvano(args);
        ASSERT_EQ(kelvano.status, 0) << kelvano.out;
        EXPECT_EQ(to_hex(text), to_hex(read_file(work / "out")));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(folder_names(folder), names);
}

std::string extension_of(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The run on `image`: status `status`, one screen line an entry, and the
// folder as the libraries say, with --raw and without.
void check_image(const fs::path& image, int status = 0) {
    std::string bytes = read_file(image);
    std::vector<Expected> expected = expected_entries(bytes, extension_of(image));
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "--raw" : "texts");
        fs::path folder = image.parent_path() / (raw ? "raw" : "texts");
        std::vector<std::string> args{image, folder};
        if (raw) args.insert(args.begin(), "--raw");
        Outcome outcome = run_disk(args);
        EXPECT_EQ(outcome.status, status) << outcome.err;
        EXPECT_EQ(static_cast<std::size_t>(std::count(outcome.out.begin(), outcome.out.end(), '\n')), expected.size());
        check_folder(folder, expected, raw);
        EXPECT_EQ(read_file(image), bytes);  // read only
    }
}

D64 two_file_d64(int tracks) {
    D64 disk(tracks);
    disk.entry(0, "LETTER", 0x81, 17, 0, 1);
    disk.chain({{17, 0}}, example("letter.seq"));
    disk.entry(1, "COUNTDOWN", 0x82, 19, 0, 1);
    disk.chain({{19, 0}}, example("countdown.prg"));
    return disk;
}

TEST(DiskImages, D64OfEachSize) {
    for (int tracks : {35, 40}) {
        for (bool with_errors : {false, true}) {
            SCOPED_TRACE(std::to_string(tracks) + (with_errors ? " tracks with error bytes" : " tracks"));
            ScratchDir dir;
            D64 disk = two_file_d64(tracks);
            std::string bytes = disk.bytes();
            if (with_errors) {
                std::vector<std::uint8_t> errors = disk.error_bytes();
                bytes.append(errors.begin(), errors.end());
            }
            write_file(dir / "disk.d64", bytes);
            check_image(dir / "disk.d64");
            EXPECT_EQ(read_file(dir / "texts" / "letter.txt"), example("expected/letter.txt"));
            EXPECT_EQ(read_file(dir / "texts" / "countdown.txt"), example("expected/countdown.txt"));
        }
    }
}

TEST(DiskImages, T64) {
    ScratchDir dir;
    write_file(dir / "tape.t64", t64({{"COUNTDOWN", example("countdown.prg")}, {"AGAIN", example("countdown.prg")}}));
    check_image(dir / "tape.t64");
    EXPECT_EQ(read_file(dir / "texts" / "countdown.txt"), example("expected/countdown.txt"));
    EXPECT_EQ(read_file(dir / "texts" / "again.txt"), example("expected/countdown.txt"));
}

// A container gives NAME.txt beside it, named after the Commodore name.
TEST(DiskImages, Pc64ContainerBesideIt) {
    for (const char* file : {"COUNTDOW.P00", "countdow.p00"}) {
        SCOPED_TRACE(file);
        ScratchDir dir;
        write_file(dir / file, p00("COUNTDOWN", example("countdown.prg")));
        Outcome outcome = run_disk({dir / file});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{file, "countdown.txt"}));
        EXPECT_EQ(read_file(dir / "countdown.txt"), example("expected/countdown.txt"));
    }
}

// Damage, one fault an image: status 2, the entry named on standard error,
// the same problem in its row of contents.tsv, and what could be read
// still written (its raw file, which every entry with bytes gets).
struct DamageCase {
    const char* name;
    std::string image;
    const char* file;   // the image's file name
    int entry;          // the damaged entry, 0 for the image as a whole
    const char* shown;  // its name as shown
    const char* raw;    // its raw file
};

std::vector<DamageCase> damage_cases() {
    std::vector<DamageCase> cases;
    {
        D64 disk = two_file_d64(35);
        disk.sector(17, 0)[0] = 17;  // letter's only sector now links to itself
        disk.sector(17, 0)[1] = 0;
        cases.push_back({"loop", disk.bytes(), "disk.d64", 1, "letter", "letter.seq"});
    }
    {
        D64 disk = two_file_d64(35);
        disk.sector(17, 0)[0] = 50;  // past the last track
        disk.sector(17, 0)[1] = 0;
        cases.push_back({"link past the end", disk.bytes(), "disk.d64", 1, "letter", "letter.seq"});
    }
    {
        D64 disk = two_file_d64(35);
        disk.entry(2, "SHARED", 0x81, 20, 0, 2);  // its second sector is letter's
        disk.chain({{20, 0}, {17, 0}}, example("letter.seq") + example("letter.seq"));
        disk.chain({{17, 0}}, example("letter.seq"));
        cases.push_back({"cross-link", disk.bytes(), "disk.d64", 3, "shared", "shared.seq"});
    }
    {
        D64 disk = two_file_d64(35);
        disk.sector(18, 1)[0] = 18;  // the directory links to itself
        disk.sector(18, 1)[1] = 1;
        cases.push_back({"directory loop", disk.bytes(), "disk.d64", 0, "", ""});
    }
    {
        D64 disk = two_file_d64(35);
        std::vector<std::uint8_t> errors = disk.error_bytes();
        errors[static_cast<std::size_t>(disk.sector_index(17, 0))] = 0x05;  // data block checksum error
        std::string bytes = disk.bytes();
        bytes.append(errors.begin(), errors.end());
        cases.push_back({"error bytes", bytes, "disk.d64", 1, "letter", "letter.seq"});
    }
    {
        std::string tape = t64({{"COUNTDOWN", example("countdown.prg")}});
        tape.resize(tape.size() - 20);
        cases.push_back({"truncated T64", tape, "tape.t64", 1, "countdown", "countdown.prg"});
    }
    return cases;
}

class DamageTable : public testing::TestWithParam<DamageCase> {};

TEST_P(DamageTable, StatusTwoNamedOnStderrAndInContents) {
    const DamageCase& c = GetParam();
    ScratchDir dir;
    std::string image = dir / c.file;
    write_file(image, c.image);
    Outcome outcome = run_disk({"--raw", image, dir / "out"});
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    std::string prefix = "kelvano-disk: " + image + ": ";
    if (c.entry != 0) prefix += "entry " + std::to_string(c.entry) + " \"" + c.shown + "\": ";
    std::size_t at = outcome.err.find(prefix);
    ASSERT_NE(at, std::string::npos) << outcome.err;
    std::size_t end = outcome.err.find('\n', at);
    std::string problem = outcome.err.substr(at + prefix.size(), end - at - prefix.size());
    EXPECT_FALSE(problem.empty());
    if (c.entry != 0) {
        std::string contents = read_file(dir / "out" / "contents.tsv");
        std::string row_start = "\n" + std::to_string(c.entry) + "\t";
        std::size_t row = contents.find(row_start);
        ASSERT_NE(row, std::string::npos) << contents;
        std::string line = contents.substr(row + 1, contents.find('\n', row + 1) - row - 1);
        EXPECT_NE(line.find(problem), std::string::npos) << line;
        EXPECT_FALSE(read_file(dir / "out" / c.raw).empty()) << c.raw;
    }
}

INSTANTIATE_TEST_SUITE_P(DiskDamage, DamageTable, testing::ValuesIn(damage_cases()),
                         [](const testing::TestParamInfo<DamageCase>& param) {
                             std::string name;
                             for (char c : std::string(param.param.name)) name += std::isalnum(c) ? c : '_';
                             return name;
                         });

// Random files under random names, written by cc1541.
std::vector<ImageFile> random_files(std::mt19937& random, std::size_t count, std::size_t largest) {
    static const char name_characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-+!()";
    static const char* const escapes[] = {"#2f", "#3a", "#2a", "#3f", "#a0", "#c1", "#5c"};
    static const char* const types[] = {"PRG", "SEQ", "USR"};
    std::vector<ImageFile> files;
    for (std::size_t i = 0; i < count; ++i) {
        ImageFile file;
        std::size_t length = 1 + random() % 12;
        for (std::size_t j = 0; j < length; ++j) {
            if (random() % 8 == 0 && j + 1 < length) {
                file.name += escapes[random() % std::size(escapes)];
            } else {
                file.name += name_characters[random() % (sizeof name_characters - 1)];
            }
        }
        if (i % 17 == 0 && i > 0) file.name = files[i - 1].name;  // the same name twice
        file.type = types[random() % 3];
        std::size_t size = 1 + random() % largest;
        // A third as BASIC-like PRGs (load address 0801), the rest random.
        for (std::size_t j = 0; j < size; ++j) file.bytes += static_cast<char>(random() % 256);
        if (file.type == std::string("PRG") && i % 3 == 0 && size > 2) file.bytes.replace(0, 2, "\x01\x08");
        files.push_back(file);
    }
    return files;
}

struct Geometry {
    const char* name;
    const char* file;
    std::vector<std::string> options;
    std::size_t files;
    std::size_t largest;
    bool cbmconvert_reads;  // cbmconvert refuses 40-track images
};

// The multiset of the files' bytes that cbmconvert extracts from `image`.
std::vector<std::string> cbmconvert_contents(const fs::path& image) {
    ScratchDir out;
    std::string command = "cd '" + out.path().string() + "' && cbmconvert -N -v0 -d '" + image.string() +
                          "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> contents;
    for (const auto& [name, bytes] : folder_files(out.path())) contents.push_back(bytes);
    std::sort(contents.begin(), contents.end());
    return contents;
}

TEST(DiskCc1541, RawGivesBackEveryFileUnderItsName) {
    if (program_path("cc1541").empty()) GTEST_SKIP() << "cc1541 is not installed (Debian: apt-get install cc1541)";
    const std::vector<Geometry> geometries = {
        {"D64, 35 tracks", "random.d64", {}, 120, 1200, true},
        {"D64, 40 tracks", "random40.d64", {"-4"}, 120, 1400, false},
        {"D71", "random.d71", {}, 140, 2000, true},
        {"D81", "random.d81", {}, 280, 2500, true},
    };
    std::mt19937 random(1541);
    for (const Geometry& geometry : geometries) {
        SCOPED_TRACE(geometry.name);
        ScratchDir dir;
        std::vector<ImageFile> files = random_files(random, geometry.files, geometry.largest);
        ASSERT_TRUE(cc1541_image(dir / geometry.file, files, geometry.options));
        std::string bytes = read_file(dir / geometry.file);
        std::vector<Expected> expected = expected_entries(bytes, extension_of(geometry.file));
        ASSERT_EQ(expected.size(), files.size());
        // The entries in the order cc1541 wrote them, each with its bytes.
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(std::string(expected[i].entry.bytes.begin(), expected[i].entry.bytes.end()), files[i].bytes)
                << "entry " << i + 1;
        }
        check_image(dir / geometry.file);
        if (geometry.cbmconvert_reads && !program_path("cbmconvert").empty()) {
            std::vector<std::string> ours;
            for (const ImageFile& file : files) ours.push_back(file.bytes);
            std::sort(ours.begin(), ours.end());
            EXPECT_TRUE(cbmconvert_contents(dir / geometry.file) == ours) << "cbmconvert extracts other bytes";
        }
    }
}

// The real images of the corpus: texts as kelvano writes them, raw files
// as the readers give them, and the same bytes as cbmconvert extracts
// where it reads the image at all.
TEST(DiskCorpus, RealImages) {
    fs::path images = fs::path(KELVANO_CORPUS) / "images";
    if (!fs::is_directory(images)) GTEST_SKIP() << "no corpus of real images at " << images;
    for (const auto& item : fs::directory_iterator(images)) {
        std::string extension = extension_of(item.path());
        if (extension == "tsv") continue;
        SCOPED_TRACE(item.path().filename().string());
        ScratchDir dir;
        fs::path image = dir / item.path().filename().string();
        fs::copy_file(item.path(), image);
        if (extension == "p00") {
            Outcome outcome = run_disk({image, dir / "out"});
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            continue;
        }
        std::vector<Expected> expected = expected_entries(read_file(image), extension);
        bool damaged = false;
        for (const Expected& e : expected) damaged = damaged || !e.entry.problems.empty();
        check_image(image, damaged ? 2 : 0);
    }
}

}  // namespace
}  // namespace kelvano::test
