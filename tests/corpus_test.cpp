// Real Commodore files, converted by the real program. The folder is not part
// of the project; without it these tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "test_support.h"

namespace kelvano::test {
namespace {

namespace fs = std::filesystem;

// Returns an empty list when the folder is missing: the error_code overload yields an end iterator
// instead of throwing, and the callers then skip.
std::vector<fs::path> corpus_files(const char* kind) {
    std::vector<fs::path> files;
    fs::path folder = fs::path(KELVANO_CORPUS) / kind;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file() && entry.path().extension() != ".txt") files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting keeps the order of runs and failures the same each
    // time.
    std::sort(files.begin(), files.end());
    return files;
}

// Text after the last CR LF counts as a line, but a final CR LF adds no empty one: "a\r\nb" gives
// two lines, "a\r\n" gives one.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

struct ProgramLine {
    unsigned number;
    std::size_t breaks;  // 0x0D bytes inside the line, each an extra output line
};

// Follows the link chain, which the converter itself never looks at.
std::vector<ProgramLine> walk_link_chain(const std::string& file) {
    // at() throws if a damaged file's chain leads past its end. The step through unsigned char
    // keeps bytes from 0x80 up from turning negative.
    auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(file.at(i))); };
    // Low byte first: 01 08 gives 0x0801. The shift binds tighter than the OR.
    unsigned load_address = byte(0) | byte(1) << 8;
    std::vector<ProgramLine> lines;
    // The two address bytes come before the program, so memory address a lies at file offset a -
    // load_address + 2.
    std::size_t at = 2;
    while (byte(at) | byte(at + 1)) {
        unsigned link = byte(at) | byte(at + 1) << 8;
        // The text starts after two link bytes and two number bytes, and a zero byte ends it.
        std::size_t text_end = file.find('\0', at + 4);
        std::size_t breaks = static_cast<std::size_t>(
            std::count(file.begin() + static_cast<long>(at + 4), file.begin() + static_cast<long>(text_end), '\r'));
        lines.push_back({byte(at + 2) | byte(at + 3) << 8, breaks});
        // For example, with load address 0x0801 and link 0x080C, the next line starts at offset 11
        // + 2 = 13, so the zero byte must be at 12.
        EXPECT_EQ(link - load_address + 2, text_end + 1) << "link of line " << lines.back().number;
        at = link - load_address + 2;
    }
    return lines;
}

TEST(Corpus, BasicProgramsListOneNumberedLinePerProgramLine) {
    std::vector<fs::path> programs = corpus_files("basic");
    if (programs.empty()) GTEST_SKIP() << "no BASIC files in " << KELVANO_CORPUS << "/basic";
    for (const fs::path& path : programs) {
        SCOPED_TRACE(path.filename().string());
        ScratchDir dir;
        Outcome outcome = run_kelvano({path, dir / "listing.txt", "B"});
        ASSERT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out + outcome.err, "");

        std::string file = read_file(path);
        std::vector<std::string> listing = split_lines(read_file(dir / "listing.txt"));
        std::size_t row = 0;
        for (const ProgramLine& line : walk_link_chain(file)) {
            // Guards the index below: a listing that is too short ends the test here.
            ASSERT_LT(row, listing.size());
            std::string prefix = std::to_string(line.number) + " ";
            EXPECT_EQ(listing[row].substr(0, prefix.size()), prefix) << "output line " << row + 1;
            // Skips the extra rows made by 0x0D bytes: a line with two of them takes three rows.
            row += 1 + line.breaks;
        }
    }
}

// The title is typed with shifted spaces between its words.
TEST(Corpus, ShiftedSpacesInsideQuotesKeepTheWordsApart) {
    fs::path program = fs::path(KELVANO_CORPUS) / "basic" / "the_unknown.prg";
    if (!fs::exists(program)) GTEST_SKIP() << "no " << program;
    ScratchDir dir;
    ASSERT_EQ(run_kelvano({program, dir / "listing.txt", "B"}).status, 0);
    std::vector<std::string> listing = split_lines(read_file(dir / "listing.txt"));
    // Found by its number, not its position; the space after 150 rules out 1500.
    auto line = std::find_if(listing.begin(), listing.end(),
                             [](const std::string& text) { return text.starts_with("150 "); });
    ASSERT_NE(line, listing.end());
    EXPECT_EQ(*line, "150 PRINT \"ADVENTURE INTO THE UNKNOWN\"");
}

TEST(Corpus, TextFilesKeepEveryLineAndLetter) {
    std::vector<fs::path> texts = corpus_files("text");
    if (texts.empty()) GTEST_SKIP() << "no text files in " << KELVANO_CORPUS << "/text";
    for (const fs::path& path : texts) {
        SCOPED_TRACE(path.filename().string());
        ScratchDir dir;
        Outcome outcome = run_kelvano({path, dir / "text.txt"});
        ASSERT_EQ(outcome.status, 0);

        std::string input = read_file(path);
        std::string output = read_file(dir / "text.txt");
        auto count_in = [&](int first, int last) {
            return std::count_if(input.begin(), input.end(), [&](char c) {
                // Where char is signed, 0xC1 would be negative and never fall in a range.
                auto byte = static_cast<unsigned char>(c);
                return byte >= first && byte <= last;
            });
        };
        auto count_out = [&](char first, char last) {
            return std::count_if(output.begin(), output.end(), [&](char c) { return c >= first && c <= last; });
        };
        EXPECT_EQ(count_out('a', 'z'), count_in(0x41, 0x5A));
        // Capitals come from two input ranges, so their counts are added: both 0x61 and 0xC1 stand
        // for "A".
        EXPECT_EQ(count_out('A', 'Z'), count_in(0x61, 0x7A) + count_in(0xC1, 0xDA));
        EXPECT_EQ(count_out('0', '9'), count_in(0x30, 0x39));
        // Three input bytes end a line: 00, 0D and 8D. Each must give exactly one CR, and the next
        // check wants as many LFs.
        EXPECT_EQ(count_out('\r', '\r'), count_in(0x00, 0x00) + count_in(0x0D, 0x0D) + count_in(0x8D, 0x8D));
        EXPECT_EQ(count_out('\n', '\n'), count_out('\r', '\r'));
        EXPECT_EQ(output.find('\0'), std::string::npos);
    }
}

}  // namespace
}  // namespace kelvano::test
