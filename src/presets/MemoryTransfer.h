#pragma once
// Memory export (the mixer pushes its 30 packets, the tool files them) and memory import (the
// tool sends the packets of a file one at a time, each after the mixer acknowledged the last).
#include "presets/MemoryImage.h"
#include "protocol/ActiveLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/Notices.h"
#include "protocol/UserPrompts.h"

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

// A memory export file: this header, then the MemoryImage byte for byte.
inline constexpr std::string_view kMemoryFileHeader = "Q50MemoryExport-";
inline constexpr std::size_t kMemoryFileSize = 16 + MemoryImage::kSize;

class MemoryTransfer {
  public:
    MemoryTransfer(ActiveLink& link, NoticeSink& notices, UserPrompts& prompts, MemoryImage& image);

    void registerHandlers(Dispatcher& dispatcher);

    // Export from the mixer into a file (the preset window's "Memory Import" button).
    void memExptBtnClick();
    // Import from a file into the mixer (the preset window's "Memory Export" button).
    void memImptBtnClick();

    // Also starts a fresh record of which packets arrive.
    void sendMemoryExportRequest();
    // The stored slot of packet 1..30 as MEMORY_IMPORT_DATA; other numbers send nothing.
    void sendMemoryPacket(int n);

    // True when the image was filled from a file.
    bool loadMemoryFile();
    // True when the file was written.
    bool saveMemoryFile();

    void onMemoryExportPacket(const FrameView& frame);
    void onMemoryImportAck(const FrameView& frame);

    // Packets 1..30 not stored since the last export request (or since packet 30 ended the
    // last export), in order.
    std::vector<int> missingPackets() const;

    static constexpr const char* kFileFilter = "MemoryExportFile(*.ept)|*.ept";

  private:
    ActiveLink& link_;
    NoticeSink& notices_;
    UserPrompts& prompts_;
    MemoryImage& image_;
    std::bitset<MemoryImage::kPackets + 1> arrived_;
};
