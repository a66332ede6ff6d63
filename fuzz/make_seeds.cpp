// Writes the seeds too large to keep in the repository into the build's corpus folders:
// make_seeds OUT_DIR. A whole .ept file (preset_files) and a stream with a full memory export,
// the four name lists and a scene preset in it (rx_stream), and Ver.ini files of 1 MiB made of
// many keys or many sections (ver_ini), which a parse slower than linear cannot finish in time.
#include "FuzzSupport.h"

#include "presets/TData.h"

#include <filesystem>

namespace {

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Control bytes consumed from the end of an rx_stream input choose "feed a chunk of 4096 bytes"
// again and again, so the stream at the front goes in as it stands.
void appendFeedControls(std::vector<uint8_t>& input, std::size_t streamSize) {
    // Per chunk, read back to front: the operation (0 = feed), then the two bytes of 1 + 4095.
    const uint8_t oneChunk[] = {0xFF, 0x0F, 0x00};
    for (std::size_t fed = 0; fed < streamSize + 3 * sizeof oneChunk; fed += 4096)
        input.insert(input.end(), std::begin(oneChunk), std::end(oneChunk));
    // The device variant flag is the very last byte.
    input.push_back(0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out / "preset_files");
    std::filesystem::create_directories(out / "rx_stream");

    std::vector<uint8_t> ept{0x01};
    append(ept, memoryFile());
    fuzz::writeFile(out / "preset_files" / "memory.ept", ept);

    std::vector<uint8_t> stream;
    const std::size_t listSizes[] = {779, 779, 1675, 395};
    for (int code = 1; code <= 4; ++code)
        append(stream, fuzz::makeFrame(listSizes[code - 1], PRESET_LIST, uint8_t(code), 'n'));
    for (int n = 1; n <= MemoryImage::kPackets; ++n)
        append(stream, memoryPacket(n));
    append(stream, presetFrame(Scene, false));
    const std::size_t streamSize = stream.size();
    appendFeedControls(stream, streamSize);
    fuzz::writeFile(out / "rx_stream" / "lists-export-scene.bin", stream);

    std::filesystem::create_directories(out / "ver_ini");
    std::string keys = "[App-config]\r\n";
    for (int i = 0; keys.size() < (1u << 20) - 40; ++i)
        keys += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    keys += "Delay=31\r\n";
    fuzz::writeFile(out / "ver_ini" / "many-keys.ini", std::vector<uint8_t>(keys.begin(), keys.end()));
    std::string sections;
    for (int i = 0; sections.size() < (1u << 20) - 40; ++i)
        sections += "[S" + std::to_string(i) + "]\r\nK=" + std::to_string(i) + "\r\n";
    sections += "[App-config]\r\nDelay=31\r\n";
    fuzz::writeFile(out / "ver_ini" / "many-sections.ini",
                    std::vector<uint8_t>(sections.begin(), sections.end()));
    return 0;
}
