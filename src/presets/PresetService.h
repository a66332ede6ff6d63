#pragma once
// The preset and memory features in one piece: it owns the name-list chain, the preset transfer
// with its file buffer, the memory image and the memory transfer.
//
// Its operations take data and return data through the reports (readNames, rename, remove,
// readPreset, writePreset, exportMemory, importMemory): they never ask the user, and both front
// ends call them. Whoever waits for them subscribes a PresetObserver for as long as it waits.
// The preset window reaches them through PresetOperations, whose forms add the window's
// questions and files around them.
#include "presets/MemoryImage.h"
#include "presets/MemoryTransfer.h"
#include "presets/PresetLists.h"
#include "presets/PresetOperations.h"
#include "presets/PresetTransfer.h"
#include "protocol/EventPump.h"

#include <functional>
#include <span>
#include <string>
#include <utility>

class PresetService : public PresetOperations, public MemoryUploadState {
  public:
    // `utype` is the configuration's device variant flag; it must outlive the service.
    PresetService(ActiveLink& link, NoticeSink& notices, UserPrompts& prompts, TData& data, EventPump& pump,
                  const bool& utype);

    // PRESET_LIST, PRESET_DATA_READ, PRESET_DATA_STORED, MEMORY_EXPORT, MEMORY_IMPORT_ACK.
    void registerHandlers(Dispatcher& dispatcher);

    // Every report of the name lists, the preset transfer and the memory transfer, until the
    // subscription goes.
    [[nodiscard]] PresetSubscription subscribe(PresetObserver& observer) {
        return reports_.subscribe(observer);
    }

    // The operations. Each name list read ends with namesRead (or requestEnded).
    void readNames() { lists_.requestPresetList(1); }
    // `name` (up to 16 single-byte characters, blank-padded) into the name table and the mixer's
    // place, then the lists read back: the mixer does not answer a name, the lists show what it took.
    void rename(int kind, int index, int channel, const std::string& name);
    // The same for the names already in the table (the name dialog wrote them there).
    void renameFromTable(int kind, int index, int channel);
    // No answer comes to a delete either: the lists read back show the place as the mixer has it.
    void remove(int kind, int index);
    // presetRead with the frame, then the read's end.
    void readPreset(int kind, int index) { transfer_.readPreset(kind, index); }
    // The first whole preset of the kind in `frame`; false, and nothing sent, when it holds less.
    // presetWritten when the mixer confirms.
    bool writePreset(int kind, int channel, std::span<const uint8_t> frame) {
        return transfer_.writePreset(kind, channel, frame);
    }
    // Why it did not start, empty when it did; progress and memoryExported follow.
    std::string exportMemory() { return memory_.exportMemory(); }
    // Why it did not start, empty when it did; progress (30: done), waits, a cut follow.
    std::string importMemory(std::span<const uint8_t> image) { return memory_.importMemory(image); }
    // How the window's file steps run after the reply's handler has returned (the window's
    // event loop); unset, at once.
    void setLater(const std::function<void(std::function<void()>)>& later);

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
    // The reports as the preset window's notice codes, for the window's side of the tool (the
    // logbook, the main window's status line); whoever sets it puts back the one before.
    void setListener(PresetReports::Listener listener) { reports_.setListener(std::move(listener)); }
    const PresetReports::Listener& listener() { return reports_.listener(); }
    PresetReports& reports() { return reports_; }

    PresetLists& lists() { return lists_; }
    PresetTransfer& transfer() { return transfer_; }
    MemoryTransfer& memory() { return memory_; }
    MemoryImage& memoryImage() { return image_; }

    TData& data() override { return data_; }
    bool isConnected() override { return link_.isConnected(); }
    // Blocks the window for that long, as the preset window's pauses before a request do.
    void waitMs(int ms) override { pump_.sleepMs(ms); }

    void requestPresetList(int code) override { lists_.requestPresetList(code); }
    void renamePreset(int kind, int index, int channel) override { renameFromTable(kind, index, channel); }
    void deletePreset(int kind, int index) override { remove(kind, index); }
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
    // One for the three transfers: an observer subscribes once.
    PresetReports reports_;
    MemoryImage image_;
    PresetLists lists_;
    PresetTransfer transfer_;
    MemoryTransfer memory_;
    UploadEnd unseenUploadEnd_;
};
