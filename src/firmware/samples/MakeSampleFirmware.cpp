// Writes the four sample images of the demo's lib folder. They are not firmware: a text header
// that says so, then a counting pattern a reader can recognise in a hex dump (target in the
// high nibble of every 16th byte, block number and offset in the rest). Every size differs so
// that each target has its own block count, and most end inside a block to show the padding.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {
struct Sample {
    const char* name;
    std::size_t imageLength; // the file is two bytes longer
};

constexpr Sample kSamples[] = {
    {"MB0126001505", 48 * 1024 + 300},
    {"KB0122001505", 20 * 1024},
    {"DA0120001505", 32 * 1024 + 512},
    {"DB0120001505", 24 * 1024 + 700},
};

std::vector<uint8_t> makeImage(int target, const Sample& s) {
    std::vector<uint8_t> out(s.imageLength);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t block = i / 1024;
        const std::size_t offset = i % 1024;
        out[i] = offset % 16 == 0 ? uint8_t(0xA0 | target) : uint8_t((block * 7 + offset) & 0xFF);
    }
    char header[64];
    const int n =
        std::snprintf(header, sizeof header, "Q50 SAMPLE IMAGE %s target %d, not firmware\n", s.name, target);
    for (int i = 0; i < n && std::size_t(i) < out.size(); ++i)
        out[std::size_t(i)] = uint8_t(header[i]);
    // The two bytes after the image are not part of it.
    out.push_back(0x5A);
    out.push_back(0xA5);
    return out;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make-sample-firmware <lib folder>\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    int target = 0;
    for (const Sample& s : kSamples) {
        const std::vector<uint8_t> bytes = makeImage(target++, s);
        std::ofstream f(dir / s.name, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!f) {
            std::cerr << "cannot write " << (dir / s.name).string() << "\n";
            return 1;
        }
    }
    return 0;
}
