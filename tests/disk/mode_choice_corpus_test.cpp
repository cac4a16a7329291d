// The mode rule on real Commodore files, and the SpeedScript rule on
// documents made here. The corpus is not part of the project; without it
// those tests skip.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "disk/mode_choice.h"
#include "names_support.h"

namespace kelvano::disk::test {
namespace {

using image::FileType;

// What the corpus's manifest says of each file: the bytes after the end
// marker, which it counts for every BASIC program that has them.
std::map<std::string, std::size_t> bytes_after_end_by_file() {
    std::map<std::string, std::size_t> after_end;
    std::ifstream manifest(std::filesystem::path(KELVANO_CORPUS) / "MANIFEST.tsv");
    std::string line;
    const std::string key = "trailing_bytes_after_end=";
    while (std::getline(manifest, line)) {
        const std::string file = line.substr(0, line.find('\t'));
        const std::size_t at = line.find(key);
        after_end[file] = at == std::string::npos ? 0 : std::stoul(line.substr(at + key.size()));
    }
    return after_end;
}

bool at_basic_start(const Bytes& bytes) {
    const unsigned load = bytes[0] | (bytes[1] << 8);
    return load == 0x0801 || load == 0x1001 || load == 0x0401 || load == 0x1201 || load == 0x1C01;
}

// Every real program whose lines are linked, at a BASIC start, is listed up
// to its end marker, and the bytes after it are counted as the manifest
// counts them. The one at 4001 (BASIC moved up past a graphics screen) is
// at no BASIC start: auto does not list it, and says its lines are linked.
TEST(ModeChoiceCorpus, RealBasicPrograms) {
    const auto programs = corpus_files("basic");
    if (programs.empty()) GTEST_SKIP() << "no BASIC files in " << KELVANO_CORPUS << "/basic";
    const auto after_end = bytes_after_end_by_file();
    std::size_t listed = 0;
    for (const auto& path : programs) {
        SCOPED_TRACE(path.filename().string());
        const image::Entry entry = entry_of(FileType::prg, read_bytes(path));
        const ModeChoice choice = choose_mode(entry, std::nullopt);
        if (!at_basic_start(entry.bytes)) {
            EXPECT_EQ(choice.mode, Mode::none);
            EXPECT_NE(choice.why.find("lines linked as BASIC's"), std::string::npos) << choice.why;
            continue;
        }
        ++listed;
        EXPECT_EQ(choice.mode, Mode::basic) << choice.why;
        EXPECT_EQ(choice.start, 0u);
        EXPECT_EQ(choice.after_end, after_end.at("basic/" + path.filename().string()));
        EXPECT_EQ(choice.length + choice.after_end, entry.bytes.size());
    }
    EXPECT_GE(listed, programs.size() - 1);
}

// SpeedScript's load address decides most; the body rule must still refuse
// every real program and text, were it loaded at a text area's start.
TEST(ModeChoiceCorpus, NoRealFileIsScreenCodeText) {
    std::size_t files = 0;
    for (const char* kind : {"basic", "text"}) {
        for (const auto& path : corpus_files(kind)) {
            SCOPED_TRACE(path.filename().string());
            Bytes bytes = read_bytes(path);
            // A program's body is what follows its load address; a text is all body.
            if (std::string_view(kind) == "basic") bytes.erase(bytes.begin(), bytes.begin() + 2);
            bytes.insert(bytes.begin(), {0x00, 0x25});
            const ModeChoice choice = choose_mode(entry_of(FileType::prg, bytes), std::nullopt);
            EXPECT_EQ(choice.mode, Mode::none);
            EXPECT_EQ(choice.why, "machine code or data: load address 2500, but not screen-code text");
            ++files;
        }
    }
    if (files == 0) GTEST_SKIP() << "no corpus files in " << KELVANO_CORPUS;
}

// A made-up document as SpeedScript keeps one: words in screen codes, the
// first letter of each sentence a capital, now and then a number or a
// name, a return mark after each paragraph, and format commands (a
// reverse-video letter, bit 7 set, with its number) at the top and here
// and there.
class Documents {
public:
    explicit Documents(std::uint32_t seed) : random_(seed) {}

    Bytes document(bool all_capitals) {
        Bytes text = {0x80 | 0x0C, 0x35, 0x80 | 0x12, 0x37, 0x35, 0x1F};  // left margin 5, right 75
        const int paragraphs = 1 + pick(25);
        for (int p = 0; p < paragraphs; ++p) {
            if (pick(10) == 0) text.push_back(0x80 | 0x03);  // centre
            const int sentences = 1 + pick(8);
            for (int s = 0; s < sentences; ++s) {
                const int words = 3 + pick(15);
                for (int w = 0; w < words; ++w) {
                    if (w > 0) text.push_back(0x20);
                    word(text, w == 0 || all_capitals, all_capitals);
                }
                text.push_back(pick(4) == 0 ? 0x3F : 0x2E);
                text.push_back(0x20);
            }
            if (p + 1 < paragraphs || pick(2) == 0) text.push_back(0x1F);
        }
        return text;
    }

private:
    int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

    void word(Bytes& text, bool capital, bool all_capitals) {
        static const char* const words[] = {
            "the", "of", "and", "to", "in", "is", "was", "that", "for", "it", "with", "as", "his", "on",
            "be", "at", "by", "had", "not", "are", "but", "from", "or", "have", "an", "they", "which", "one",
            "you", "were", "her", "all", "she", "there", "would", "their", "we", "him", "been", "has", "when",
            "who", "will", "more", "no", "if", "out", "so", "said", "what", "up", "its", "about", "into",
            "than", "them", "can", "only", "other", "new", "some", "could", "time", "these", "two", "may",
            "disk", "drive", "program", "letter", "write", "print", "screen", "memory", "document", "page"};
        if (pick(12) == 0) {
            for (char digit : std::to_string(pick(2000))) text.push_back(static_cast<std::uint8_t>(digit));
            return;
        }
        const std::string chosen = pick(25) == 0 ? "Commodore" : words[pick(sizeof words / sizeof *words)];
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(chosen[i])));
            const bool upper = all_capitals || (i == 0 && (capital || chosen[0] == 'C'));
            text.push_back(static_cast<std::uint8_t>(upper ? c - 'a' + 0x41 : c - 'a' + 0x01));
        }
    }

    std::mt19937 random_;
};

TEST(ModeChoiceSpeedScript, MadeUpDocumentsAreTaken) {
    Documents documents(26);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        Bytes bytes = documents.document(false);
        bytes.insert(bytes.begin(), {0x00, 0x28});
        const ModeChoice choice = choose_mode(entry_of(FileType::prg, bytes), std::nullopt);
        ASSERT_EQ(choice.mode, Mode::speedscript) << choice.why;
        EXPECT_EQ(choice.start, 2u);
        EXPECT_EQ(choice.length, bytes.size() - 2);
    }
}

// The rule's price: a document typed all in capitals has no lower-case
// letters, and is left to --mode=speedscript.
TEST(ModeChoiceSpeedScript, AllCapitalsAreNotTaken) {
    Documents documents(64);
    for (int i = 0; i < 50; ++i) {
        Bytes bytes = documents.document(true);
        bytes.insert(bytes.begin(), {0x00, 0x25});
        EXPECT_EQ(choose_mode(entry_of(FileType::prg, bytes), std::nullopt).mode, Mode::none);
        EXPECT_EQ(choose_mode(entry_of(FileType::prg, bytes), Mode::speedscript).mode, Mode::speedscript);
    }
}

}  // namespace
}  // namespace kelvano::disk::test
