#pragma once
// One preset at a time between the mixer and the computer: renaming and deleting a place,
// reading a preset into a preset file, writing a preset file back into a channel or bus.
#include "presets/PresetReports.h"
#include "presets/ReplyDeadline.h"
#include "presets/TData.h"
#include "protocol/ActiveLink.h"
#include "protocol/BusyRun.h"
#include "protocol/Dispatcher.h"
#include "protocol/Notices.h"
#include "protocol/UserPrompts.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A preset file: this header, then the PRESET_DATA_READ reply frame as the mixer sent it.
inline constexpr std::string_view kPresetFileHeader = "**PresetExport**";

class PresetTransfer {
  public:
    // `utype` is the configuration's device variant flag, read at each use (it selects the size
    // of a scene preset).
    PresetTransfer(ActiveLink& link, NoticeSink& notices, UserPrompts& prompts, TData& data,
                   const bool& utype);
    // Reports into `reports`, shared with the other transfers of a service.
    PresetTransfer(ActiveLink& link, PresetReports& reports, UserPrompts& prompts, TData& data,
                   const bool& utype);
    ~PresetTransfer();

    void registerHandlers(Dispatcher& dispatcher);

    // kind is a PresetKind (0..3), index a place from 0, channel the destination selector from 0.
    void sendPresetNameSave(int kind, int index, int channel);
    void sendPresetDelete(int kind, int index);

    // The operations, which never ask: the answer comes to the reports' observers.
    // A read handed to the link is one reply of its kind that the tool then waits for; its frame
    // is reported (presetRead), then its end (presetReadEnded).
    void readPreset(int kind, int index);
    // Sends the first whole preset of the kind in `frame` (a PRESET_DATA_READ frame as a preset
    // file holds it) into `channel`; false, and nothing sent, when it holds less.
    bool writePreset(int kind, int channel, std::span<const uint8_t> frame);

    // The preset window's forms, with its question and files.
    // readPreset, and the frame then goes to a preset file the user is asked for: after the handler
    // of the reply has returned (see setLater), before the read's end is reported.
    void sendPresetDataRead(int kind, int index);
    // True only when presetFileBuffer now holds a preset of the kind.
    bool loadPresetFile(int kind);
    // writePreset of presetFileBuffer.
    void sendPresetDataWrite(int kind, int channel);
    // True when the file was written.
    bool savePresetFile(int kind, std::span<const uint8_t> frame);
    // Runs the file step of a read the window asked for once the reply's handler has returned: the
    // window's side hands the step to its event loop. Unset, the step runs at once (tools and
    // tests without an event loop).
    void setLater(std::function<void(std::function<void()>)> later) { later_ = std::move(later); }

    // Acted on only as the answer to a read of its kind.
    void onPresetDataRead(const FrameView& frame);
    void onPresetDataStored(const FrameView& frame);

    // Reads and writes whose answer is overdue are given up, with NOTICE_NO_ANSWER.
    void checkDeadlines();
    // Outstanding reads and writes are forgotten, with NOTICE_LINK_CLOSED: a reply that a later
    // link brings is not theirs.
    void linkClosed();
    // The window that asked is gone: outstanding reads and writes are forgotten without a word.
    void abandon();

    int readsOutstanding(int kind) const {
        return isPresetKind(kind) ? readsOutstanding_[std::size_t(kind)] : 0;
    }
    bool writeOutstanding() const { return writeOutstanding_; }
    // One clock for reads and writes. A read is due within kDefaultReplyTimeoutMs; a written
    // preset's confirmation within kMemoryReplyTimeoutMs unless set: the mixer stores it in its
    // flash, at the pace of a memory packet.
    void setClock(EventPump* pump);
    void setReplyTimeoutMs(int ms);
    void setWriteTimeoutMs(int ms);
    PresetReports& reports() { return report_; }

    // The preset frame read from the last preset file that passed the length test.
    const std::vector<uint8_t>& presetFileBuffer() const { return presetFileBuffer_; }
    // The file that buffer was read from, for the logbook.
    const std::string& presetFile() const { return presetFile_; }

    // "PresetExportFile(*.sDsp)|*.sDsp" for DspChannel.
    static std::string fileFilter(int kind);

  private:
    std::string presetFile_;
    int presetSize(int kind) const { return presetDataSizes(kind, utype_); }
    // Holds the process busy while a read waits for its preset (and its file is saved) or a
    // written preset waits for the mixer to store it: closing another copy leaves this one be.
    // A run that cannot be marked is announced before it starts.
    void syncBusy();
    bool reading() const;
    void forget(std::optional<PresetNotice> why);

    ActiveLink& link_;
    std::unique_ptr<PresetReports> own_;
    PresetReports& report_;
    UserPrompts& prompts_;
    TData& data_;
    const bool& utype_;
    std::vector<uint8_t> presetFileBuffer_;
    // Reads sent and not yet answered, per kind.
    std::array<int, kPresetKinds> readsOutstanding_{};
    // Of those, the reads whose frame goes to a file the user picks.
    std::array<int, kPresetKinds> readsToFile_{};
    // Frames waiting for their file step.
    int filing_ = 0;
    // Moves on when the window that asked goes (abandon).
    int windowGeneration_ = 0;
    std::function<void(std::function<void()>)> later_;
    // A file step handed to the event loop runs only while this transfer exists.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool writeOutstanding_ = false;
    // Counted from the last read sent or answered; from the write sent.
    ReplyDeadline readDeadline_;
    ReplyDeadline writeDeadline_;
    std::optional<BusyRun> busy_;
};
