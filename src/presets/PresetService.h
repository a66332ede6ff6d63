#pragma once
// The preset and memory features of the main window in one piece: it owns the name-list
// chain, the preset transfer with its file buffer, the memory image and the memory transfer,
// and answers the preset window through PresetOperations.
#include "presets/MemoryImage.h"
#include "presets/MemoryTransfer.h"
#include "presets/PresetLists.h"
#include "presets/PresetOperations.h"
#include "presets/PresetTransfer.h"
#include "protocol/EventPump.h"

#include <string>
#include <utility>

class PresetService : public PresetOperations, public MemoryUploadState {
  public:
    // `utype` is the configuration's device variant flag; it must outlive the service.
    PresetService(ActiveLink& link, NoticeSink& notices, UserPrompts& prompts, TData& data, EventPump& pump,
                  const bool& utype);

    // PRESET_LIST, PRESET_DATA_READ, PRESET_DATA_STORED, MEMORY_EXPORT, MEMORY_IMPORT_ACK.
    void registerHandlers(Dispatcher& dispatcher);

    // Gives up every request whose answer is overdue on the pump's clock (the shell calls it
    // from a timer; nothing is due unless it is called).
    void checkDeadlines();
    // The link dropped: every outstanding request is forgotten and its wait ended.
    void linkClosed();
    // The preset window closed: the transfers it started end (the name lists read on).
    void windowClosed();
    // The deadline of what the mixer writes into its flash: each memory packet and a written
    // preset's confirmation (kMemoryReplyTimeoutMs unless set). Name lists and preset reads keep
    // kDefaultReplyTimeoutMs.
    void setReplyTimeoutMs(int ms);
    // The memory upload under way and where it is (see MemoryUploadState).
    int memoryUploadPacket() const override { return memory_.awaitedAck(); }
    int memoryUploadOverdueSeconds() const override { return memory_.overdueSeconds(); }
    UploadEnd takeUnseenUploadEnd() override { return std::exchange(unseenUploadEnd_, {}); }
    // An upload ended while no preset window was open, in the words the next one shows.
    void setUnseenUploadEnd(UploadEnd end) { unseenUploadEnd_ = std::move(end); }
    // The user's stop of the upload; false when none ran.
    bool stopMemoryUpload() { return memory_.stopImport(); }
    // Hears every report of the name lists, the preset transfer and the memory transfer, besides
    // the preset window; an operation sets it for as long as it waits, and puts back the one before.
    void setListener(PresetReports::Listener listener);
    const PresetReports::Listener& listener() { return transfer_.reports().listener(); }

    PresetLists& lists() { return lists_; }
    PresetTransfer& transfer() { return transfer_; }
    MemoryTransfer& memory() { return memory_; }
    MemoryImage& memoryImage() { return image_; }

    TData& data() override { return data_; }
    bool isConnected() override { return link_.isConnected(); }
    // Blocks the window for that long, as the preset window's pauses before a request do.
    void waitMs(int ms) override { pump_.sleepMs(ms); }

    void requestPresetList(int code) override { lists_.requestPresetList(code); }
    void sendPresetNameSave(int kind, int index, int channel) override {
        transfer_.sendPresetNameSave(kind, index, channel);
    }
    void sendPresetDelete(int kind, int index) override { transfer_.sendPresetDelete(kind, index); }
    void sendPresetDataRead(int kind, int index) override { transfer_.sendPresetDataRead(kind, index); }
    bool loadPresetFile(int kind) override { return transfer_.loadPresetFile(kind); }
    void sendPresetDataWrite(int kind, int channel) override { transfer_.sendPresetDataWrite(kind, channel); }
    void startMemoryExport() override { memory_.startMemoryExport(); }
    void startMemoryImport() override { memory_.startMemoryImport(); }
    void showMessage(const std::string& text) override { prompts_.showMessage(text); }

  private:
    ActiveLink& link_;
    UserPrompts& prompts_;
    TData& data_;
    EventPump& pump_;
    MemoryImage image_;
    PresetLists lists_;
    PresetTransfer transfer_;
    MemoryTransfer memory_;
    UploadEnd unseenUploadEnd_;
};
