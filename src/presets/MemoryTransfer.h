#pragma once
// Memory export (the mixer pushes its 30 packets, the tool files them) and memory import (the
// tool sends the packets of a file one at a time, each after the mixer acknowledged the last).
#include "presets/MemoryImage.h"
#include "presets/PresetLists.h"
#include "presets/PresetReports.h"
#include "presets/ReplyDeadline.h"
#include "protocol/ActiveLink.h"
#include "protocol/BusyRun.h"
#include "protocol/Dispatcher.h"
#include "protocol/Notices.h"
#include "protocol/UserPrompts.h"

#include <bitset>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A memory export file: this header, then the MemoryImage byte for byte.
inline constexpr std::string_view kMemoryFileHeader = "Q50MemoryExport-";
inline constexpr std::size_t kMemoryFileSize = 16 + MemoryImage::kSize;

class MemoryTransfer {
  public:
    // `lists` reads the mixer's preset names again once an import has ended: the import
    // replaced them all.
    MemoryTransfer(ActiveLink& link, NoticeSink& notices, UserPrompts& prompts, MemoryImage& image,
                   PresetLists& lists);
    // Reports into `reports`, shared with the other transfers of a service.
    MemoryTransfer(ActiveLink& link, PresetReports& reports, UserPrompts& prompts, MemoryImage& image,
                   PresetLists& lists);
    ~MemoryTransfer();

    void registerHandlers(Dispatcher& dispatcher);

    // The operations, which never ask: each returns why it did not start (no link, a run beside
    // it that must not be cut), empty when it started; how it goes comes to the reports'
    // observers. The export ends with memoryExported and the memory controls unlocked.
    std::string exportMemory();
    // Sends `image` (MemoryImage::kSize bytes, the 30 packets in their slots) into the mixer.
    std::string importMemory(std::span<const uint8_t> image);

    // The preset window's forms, with its questions and files.
    // Reads the mixer's memory into a file (the preset window's "Memory Import" button): the save
    // question comes once the last packet's handler has returned (see setLater), and the controls
    // are unlocked after it.
    void startMemoryExport();
    // Writes a memory file into the mixer (the preset window's "Memory Export" button).
    void startMemoryImport();
    // Neither starts beside a run that must not be cut (an update, the other transfer): the user
    // is told what runs, and nothing is sent.
    // Runs the file step of an export the window asked for once the handler has returned; unset,
    // at once (tools and tests without an event loop).
    void setLater(std::function<void(std::function<void()>)> later) { later_ = std::move(later); }

    // Ends a running export or import: nothing more that the mixer sends for it is acted on.
    void cancel();
    // The user stopped the import before its last packet: it ends now, with NOTICE_MEMORY_IMPORT_CUT
    // (the mixer's memory is part old, part new), and unlocks the window. False when none runs.
    bool stopImport();
    // The preset window that started a transfer closed. An export ends (it writes nothing on the
    // mixer); an import goes on to its last packet, since stopping it would leave the mixer's
    // memory part old, part new. Only a link loss or the user's stop end it.
    void windowClosed();
    // Ends an export whose next packet is overdue, with NOTICE_NO_ANSWER, and unlocks the window.
    // An import is never given up for a late acknowledgement: while one is overdue it reports
    // NOTICE_MEMORY_IMPORT_WAITING each second and waits on.
    void checkDeadline();
    // Ends a running export or import, with NOTICE_LINK_CLOSED (and NOTICE_MEMORY_IMPORT_CUT for
    // an import), and unlocks the window.
    void linkClosed();
    ReplyDeadline& deadline() { return deadline_; }
    // The clock of the deadline and of the waiting the import reports.
    void setClock(EventPump* pump);
    // Seconds the import's outstanding acknowledgement has waited, once it is overdue; else -1.
    int overdueSeconds() const;
    PresetReports& reports() { return report_; }

    bool exportRunning() const { return exportRunning_; }
    // The packet whose acknowledgement an import waits for; 0 when no import runs.
    int awaitedAck() const { return awaitedAck_; }

    // Also starts a fresh record of which packets arrive; the export runs from here until
    // packet 30 of the current scene, and its image then goes to a file the user is asked for
    // (the window's export; exportMemory() hands it to the observers alone).
    void sendMemoryExportRequest();
    // The stored slot of packet 1..30 as MEMORY_IMPORT_DATA; other numbers send nothing. A packet
    // handed to the link is the one whose acknowledgement the import then waits for.
    void sendMemoryPacket(int n);

    // True when the image was filled from a file.
    bool loadMemoryFile();
    // True when the file was written.
    bool saveMemoryFile();
    bool saveMemoryFile(std::span<const uint8_t> image, const std::vector<int>& missing);

    void onMemoryExportPacket(const FrameView& frame);
    void onMemoryImportAck(const FrameView& frame);

    // Packets 1..30 not stored since the last export request (or since packet 30 ended the
    // last export), in order.
    std::vector<int> missingPackets() const;

    static constexpr const char* kFileFilter = "MemoryExportFile(*.ept)|*.ept";

    // The file the last export was saved to or the last import read, for the logbook; empty
    // until one was, from the start of each export and import.
    const std::string& lastFile() const { return lastFile_; }
    // Who files a finished export instead of the user's save question (a backup taken before an
    // update names its own file); empty: the user is asked.
    void setExportFiler(std::function<void()> filer) { exportFiler_ = std::move(filer); }

  private:
    std::string lastFile_;
    // Holds the process busy while an export or an import runs (closing another copy of the tool
    // leaves this one be), and while an export's file is being saved.
    // A run that cannot be marked is announced before it starts.
    void syncBusy();
    void holdBusy(bool import);
    void giveUp(PresetNotice why);
    // True (and the user told) when a run that must not be cut is under way.
    bool refusedBesideRun();

    // No link, or a run beside that must not be cut; empty when a transfer may start.
    std::string whyNotStart() const;
    void beginImport();
    // Packet 30 came: the image goes to its observers, then to a file or the export's filer.
    void exportComplete();
    void endExport();

    ActiveLink& link_;
    std::unique_ptr<PresetReports> own_;
    PresetReports& report_;
    UserPrompts& prompts_;
    MemoryImage& image_;
    PresetLists& lists_;
    bool exportRunning_ = false;
    int awaitedAck_ = 0;
    std::bitset<MemoryImage::kPackets + 1> arrived_;
    std::optional<BusyRun> busy_;
    // Counted from the request, then from each stored packet; from each import packet sent.
    ReplyDeadline deadline_;
    EventPump* clock_ = nullptr;
    // When the import's outstanding packet went out, and the last second of waiting reported.
    int64_t ackSentAtMs_ = 0;
    int waitReported_ = -1;
    std::function<void()> exportFiler_;
    // The export under way was started by the window: its image goes to a file the user picks.
    bool exportToFile_ = false;
    // An export's file step is waiting for the event loop.
    bool filing_ = false;
    std::function<void(std::function<void()>)> later_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
