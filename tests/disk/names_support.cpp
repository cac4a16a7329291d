/*
 * Builds disk entries in memory from hex text and runs the conversion engine inside the test
 * process. The engine's output goes through a write callback into one string shared by all calls,
 * so a conversion has to clear it, start the writer, convert and flush in that order, one at a
 * time. The corpus readers return an empty result when a folder or file cannot be opened.
 */
#include "names_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "convert/convert_buffer.h"
#include "output/writer.h"

namespace kelvano::disk::test {

Bytes hex(std::string_view text) {
    Bytes bytes;
    std::istringstream in{std::string(text)};
    std::string pair;
    while (in >> pair) bytes.push_back(static_cast<std::uint8_t>(std::stoi(pair, nullptr, 16)));
    return bytes;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

image::Entry entry_of(image::FileType type, Bytes bytes) {
    image::Entry entry;
    entry.number = 1;
    entry.name = text_bytes("FILE");
    entry.type = type;
    // Rounds up to blocks of 254 bytes: 0 gives 0, 254 gives 1, 255 gives 2. Must precede the move
    // below, which empties `bytes`.
    entry.blocks = static_cast<std::uint32_t>((bytes.size() + 253) / 254);
    entry.bytes = std::move(bytes);
    return entry;
}

namespace {

std::string captured;

ssize_t capture_write(int, const std::uint8_t* bytes, std::size_t count) {
    captured.append(reinterpret_cast<const char*>(bytes), count);
    return static_cast<ssize_t>(count);
}

}  // namespace

std::string convert(const std::uint8_t* data, std::size_t length, ConversionMode mode) {
    static std::uint8_t write_buffer[write_buffer_size];
    captured.clear();
    start_writer(write_buffer, -1, capture_write);
    convert_buffer(data, static_cast<std::int32_t>(length), mode);
    EXPECT_EQ(flush_output(), 0);
    return captured;
}

std::vector<std::filesystem::path> corpus_files(const char* kind) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(std::filesystem::path(KELVANO_CORPUS) / kind, error)) {
        if (file.is_regular_file() && file.path().extension() != ".txt") files.push_back(file.path());
    }
    // Directory iteration has no specified order.
    std::sort(files.begin(), files.end());
    return files;
}

Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kelvano::disk::test
