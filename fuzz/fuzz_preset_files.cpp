// A preset file or a memory export (.ept) file, whatever it holds, through its loader and on
// into the frames that load sends to the mixer: what goes out is exactly what the file check
// lets through.
//
// Input: one control byte, then the file. Control bit 0 picks the loader (0 preset, 1 memory),
// bits 1-2 the preset kind, bit 3 the device variant, bits 4-7 the channel.
#include "FuzzSupport.h"

#include "presets/FileChecks.h"
#include "presets/MemoryImage.h"
#include "presets/MemoryTransfer.h"
#include "presets/PresetTransfer.h"
#include "presets/TData.h"
#include "protocol/ActiveLink.h"
#include "protocol/Dispatcher.h"

#include <memory>
#include <span>

namespace {

// Answers Yes and the one file name, and fails on any other question.
class FilePrompts : public UserPrompts {
  public:
    explicit FilePrompts(std::string path) : path_(std::move(path)) {}
    bool askYesNo(const std::string&, const std::string&) override { return true; }
    std::optional<std::string> openFileName(const std::string&) override { return path_; }
    std::optional<std::string> saveFileName(const std::string&) override {
        fuzz::fail("a load asked for a file to save");
    }
    void showMessage(const std::string&, const std::string&) override {}

  private:
    std::string path_;
};

struct Sent {
    std::vector<std::vector<uint8_t>> frames;
};

void loadPreset(const std::string& path, std::span<const uint8_t> file, int kind, bool utype, int channel) {
    ActiveLink link;
    Sent sent;
    auto client =
        fuzz::checkedClient([&](const std::vector<uint8_t>& frame) { sent.frames.push_back(frame); });
    link.adopt(std::move(client));
    fuzz::CountingNotices notices;
    FilePrompts prompts(path);
    TData data;
    PresetTransfer transfer(link, notices, prompts, data, utype);

    const bool loaded = transfer.loadPresetFile(kind);
    if (loaded != filecheck::presetFileProblem(file, kind, utype).empty())
        fuzz::fail("a preset file loaded against its check, or refused though it passes");
    const std::size_t size = std::size_t(presetDataSizes(kind, utype));
    if (loaded != (transfer.presetFileBuffer().size() == size))
        fuzz::fail("a preset load that does not match its buffer");
    transfer.sendPresetDataWrite(kind, channel);
    if (!loaded) {
        if (!sent.frames.empty())
            fuzz::fail("a preset sent without a loaded file");
        return;
    }
    if (sent.frames.size() != 1 || sent.frames[0].size() != size || sent.frames[0][8] != PRESET_DATA_WRITE)
        fuzz::fail("a loaded preset not sent whole as PRESET_DATA_WRITE");
}

void loadMemory(const std::string& path, std::span<const uint8_t> file) {
    ActiveLink link;
    Sent sent;
    auto client =
        fuzz::checkedClient([&](const std::vector<uint8_t>& frame) { sent.frames.push_back(frame); });
    link.adopt(std::move(client));
    fuzz::CountingNotices notices;
    FilePrompts prompts(path);
    MemoryImage image;
    TData data;
    PresetLists lists(link, notices, data);
    MemoryTransfer memory(link, notices, prompts, image, lists);
    Dispatcher dispatcher;
    memory.registerHandlers(dispatcher);

    memory.startMemoryImport();
    if (sent.frames.empty() != !filecheck::memoryFileProblem(file).empty())
        fuzz::fail("a memory file sent against its check, or refused though it passes");
    if (sent.frames.empty())
        return;
    // The mixer acknowledges each packet; the tool answers with the next one until the last.
    for (int n = 1; n <= MemoryImage::kPackets; ++n) {
        const auto slot = MemoryImage::slotOf(n);
        if (sent.frames.size() != std::size_t(n))
            fuzz::fail("memory import out of step with its acknowledgements");
        const auto& frame = sent.frames.back();
        if (frame.size() != slot->size || frame[8] != MEMORY_IMPORT_DATA)
            fuzz::fail("a memory packet not sent whole as MEMORY_IMPORT_DATA");
        auto ack = fuzz::makeFrame(12, MEMORY_IMPORT_ACK, uint8_t(slot->area));
        ack[10] = uint8_t(n);
        dispatcher.dispatchResponse(ack);
    }
    // After the last packet the preset names are read again, and nothing else goes out.
    if (sent.frames.size() != std::size_t(MemoryImage::kPackets) + 1 || sent.frames.back()[8] != PRESET_LIST)
        fuzz::fail("memory import sent more than its packets and the name-list request");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::Scratch::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    const bool memory = control & 1;
    const std::string path = (fuzz::Scratch::get().rw() / (memory ? "input.ept" : "input.preset")).string();
    fuzz::writeFile(path, data + 1, size - 1);
    const std::span<const uint8_t> file(data + 1, size - 1);
    if (memory)
        loadMemory(path, file);
    else
        loadPreset(path, file, (control >> 1) & 3, (control >> 3) & 1, control >> 4);
    return 0;
}
