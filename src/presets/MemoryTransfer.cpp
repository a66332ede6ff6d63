#include "presets/MemoryTransfer.h"

#include "files/FileFlow.h"
#include "presets/FileChecks.h"
#include "protocol/Commands.h"
#include "protocol/Trace.h"

#include <algorithm>

namespace {

constexpr int kLastPacket = MemoryImage::kPackets;
constexpr int kLastSceneSlot = 24;
constexpr int kCurrentSceneArea = 5;

// "12" or "3-5, 12, 20-24".
std::string packetRanges(const std::vector<int>& packets) {
    std::string text;
    for (std::size_t i = 0; i < packets.size();) {
        std::size_t j = i;
        while (j + 1 < packets.size() && packets[j + 1] == packets[j] + 1)
            ++j;
        if (!text.empty())
            text += ", ";
        text += std::to_string(packets[i]);
        if (j > i)
            text += "-" + std::to_string(packets[j]);
        i = j + 1;
    }
    return text;
}

// The packet the mixer's acknowledgement of (area, packet) asks for, or 0.
int nextImportPacket(int area, int packet) {
    if (area == 4 && packet >= 1 && packet <= 23)
        return packet + 1;
    if ((area == 4 && packet == 24) || (area == 1 && (packet == 25 || packet == 26)) ||
        (area == 3 && (packet == 27 || packet == 28)) || (area == 2 && packet == 29))
        return packet + 1;
    return 0;
}

} // namespace

MemoryTransfer::MemoryTransfer(ActiveLink& link, NoticeSink& notices, UserPrompts& prompts,
                               MemoryImage& image, PresetLists& lists)
    : MemoryTransfer(link, *std::make_unique<PresetReports>(notices).release(), prompts, image, lists) {
    own_.reset(&report_);
}

MemoryTransfer::MemoryTransfer(ActiveLink& link, PresetReports& reports, UserPrompts& prompts,
                               MemoryImage& image, PresetLists& lists)
    : link_(link), report_(reports), prompts_(prompts), image_(image), lists_(lists) {}

MemoryTransfer::~MemoryTransfer() = default;

void MemoryTransfer::registerHandlers(Dispatcher& dispatcher) {
    dispatcher.on(MEMORY_EXPORT, [this](const FrameView& frame) { onMemoryExportPacket(frame); });
    dispatcher.on(MEMORY_IMPORT_ACK, [this](const FrameView& frame) { onMemoryImportAck(frame); });
}

bool MemoryTransfer::refusedBesideRun() {
    const std::string refusal = BusyRun::refusalBeside();
    if (refusal.empty())
        return false;
    prompts_.showMessage(refusal);
    // A transfer of this window's own that runs keeps the window locked.
    if (!exportRunning_ && awaitedAck_ == 0)
        report_.memoryControls(true);
    return true;
}

std::string MemoryTransfer::whyNotStart() const {
    if (!link_.isConnected())
        return "No connected to device";
    // An export request in the middle of an upload would cut it.
    return BusyRun::refusalBeside();
}

std::string MemoryTransfer::exportMemory() {
    lastFile_.clear();
    if (std::string why = whyNotStart(); !why.empty())
        return why;
    report_.memoryControls(false);
    sendMemoryExportRequest();
    exportToFile_ = false;
    return {};
}

std::string MemoryTransfer::importMemory(std::span<const uint8_t> image) {
    lastFile_.clear();
    if (std::string why = whyNotStart(); !why.empty())
        return why;
    if (image.size() != MemoryImage::kSize)
        return "a memory image is " + std::to_string(MemoryImage::kSize) + " bytes, not " +
               std::to_string(image.size());
    std::copy(image.begin(), image.end(), image_.bytes().begin());
    beginImport();
    return {};
}

void MemoryTransfer::startMemoryExport() {
    lastFile_.clear();
    if (!link_.isConnected()) {
        prompts_.showMessage("No connected to device");
        report_.memoryControls(true);
        return;
    }
    // An export request in the middle of an upload would cut it.
    if (refusedBesideRun())
        return;
    report_.memoryControls(false);
    sendMemoryExportRequest();
}

void MemoryTransfer::startMemoryImport() {
    lastFile_.clear();
    if (!link_.isConnected()) {
        prompts_.showMessage("No connected to device");
        report_.memoryControls(true);
        return;
    }
    if (refusedBesideRun())
        return;
    if (!loadMemoryFile()) {
        report_.memoryControls(true);
        return;
    }
    beginImport();
}

void MemoryTransfer::beginImport() {
    report_.memoryControls(false);
    // Held (and, when it cannot be marked, announced) before the first packet goes out.
    holdBusy(true);
    sendMemoryPacket(1);
    syncBusy();
}

void MemoryTransfer::setClock(EventPump* pump) {
    clock_ = pump;
    deadline_.setClock(pump);
}

int MemoryTransfer::overdueSeconds() const {
    if (awaitedAck_ == 0 || !clock_ || !deadline_.passed())
        return -1;
    return int((clock_->nowMs() - ackSentAtMs_) / 1000);
}

bool MemoryTransfer::stopImport() {
    if (awaitedAck_ == 0)
        return false;
    const int packet = awaitedAck_;
    cancel();
    report_.memoryImportCut(packet);
    report_.memoryControls(true);
    return true;
}

void MemoryTransfer::cancel() {
    exportRunning_ = false;
    exportToFile_ = false;
    awaitedAck_ = 0;
    deadline_.clear();
    syncBusy();
}

void MemoryTransfer::windowClosed() {
    if (!exportRunning_)
        return;
    exportRunning_ = false;
    exportToFile_ = false;
    deadline_.clear();
    syncBusy();
}

void MemoryTransfer::giveUp(PresetNotice why) {
    const UnansweredRequest what = exportRunning_ ? UNANSWERED_MEMORY_EXPORT : UNANSWERED_MEMORY_IMPORT;
    cancel();
    report_.requestEnded(why, what);
    report_.memoryControls(true);
}

void MemoryTransfer::checkDeadline() {
    if (exportRunning_ && deadline_.passed()) {
        giveUp(NOTICE_NO_ANSWER);
        return;
    }
    // Giving up on an upload would leave the mixer's memory part old, part new: a late
    // acknowledgement is only ever waited for, and the wait shown.
    const int seconds = overdueSeconds();
    if (seconds < 0 || seconds == waitReported_)
        return;
    waitReported_ = seconds;
    report_.memoryImportWaiting(seconds);
}

void MemoryTransfer::linkClosed() {
    const int cutAt = awaitedAck_;
    if (exportRunning_ || awaitedAck_ != 0)
        giveUp(NOTICE_LINK_CLOSED);
    if (cutAt != 0)
        report_.memoryImportCut(cutAt);
}

void MemoryTransfer::holdBusy(bool import) {
    if (busy_)
        return;
    if (import)
        busy_.emplace(ExclusiveRun{kMemoryUploadRun, kMemoryUploadStopLeaves});
    else
        // Nothing is lost by stopping a download, but an update beside it would cut into it.
        busy_.emplace(ExclusiveRun{"The memory download from the mixer", {}});
    if (BusyRun::unmarked())
        prompts_.showMessage(kUnmarkedRunWarning);
}

void MemoryTransfer::syncBusy() {
    if (exportRunning_ || awaitedAck_ != 0 || filing_)
        holdBusy(awaitedAck_ != 0);
    else
        busy_.reset();
}

void MemoryTransfer::sendMemoryExportRequest() {
    arrived_.reset();
    // The window's export unless exportMemory() says otherwise: its image goes to a file.
    exportToFile_ = true;
    // One transfer at a time: an import that was waiting is over.
    awaitedAck_ = 0;
    exportRunning_ = link_.isConnected();
    syncBusy();
    // Counted once the warning of an unmarked run (a message box) has been read.
    if (exportRunning_)
        deadline_.arm();
    else
        deadline_.clear();
    ::sendMemoryExportRequest(link_);
}

void MemoryTransfer::sendMemoryPacket(int n) {
    const auto packet = image_.packet(n);
    if (packet.empty())
        return;
    const bool handed = sendMemoryImportPacket(link_, packet.data(), packet.size());
    if (!handed)
        return;
    exportRunning_ = false;
    awaitedAck_ = n;
    deadline_.arm();
    ackSentAtMs_ = clock_ ? clock_->nowMs() : 0;
    waitReported_ = -1;
    syncBusy();
    if (n <= kLastSceneSlot)
        debugLog("you has send memoryimport -sence now...");
}

std::vector<int> MemoryTransfer::missingPackets() const {
    std::vector<int> missing;
    for (int n = 1; n <= kLastPacket; ++n)
        if (!arrived_.test(std::size_t(n)))
            missing.push_back(n);
    return missing;
}

bool MemoryTransfer::saveMemoryFile() {
    return saveMemoryFile(image_.bytes(), missingPackets());
}

bool MemoryTransfer::saveMemoryFile(std::span<const uint8_t> image, const std::vector<int>& missing) {
    std::string question = "Memory export receive finished,are you sure to save to file ?!";
    // Slots that missed this export still hold older content; the user must know before
    // filing it as a backup.
    if (!missing.empty())
        question += "\n\nPackets not received in this export: " + packetRanges(missing) +
                    ". Their older content would be saved with the rest.";
    const auto* header = reinterpret_cast<const uint8_t*>(kMemoryFileHeader.data());
    return fileflow::saveChosenFile(prompts_, {question, "Save memory to file", kFileFilter}, ".ept",
                                    {std::span<const uint8_t>(header, kMemoryFileHeader.size()), image},
                                    &lastFile_);
}

bool MemoryTransfer::loadMemoryFile() {
    // Only a file that holds the 30 packets in their places goes out: a file of zeros or one
    // with a damaged slot would reach the mixer as its memory.
    const fileflow::LoadResult file = fileflow::loadChosenFile(
        prompts_, {"are you sure to load memory file to device?", "load meory to device", kFileFilter},
        kMemoryFileSize, [](std::span<const uint8_t> bytes) { return filecheck::memoryFileProblem(bytes); });
    if (file.outcome == fileflow::Loaded::WrongLength)
        prompts_.showMessage(filestore::notSentText(
            file.path, filecheck::lengthProblem(file.size, kMemoryFileSize, "a memory export file")));
    if (file.outcome != fileflow::Loaded::Read)
        return false;
    lastFile_ = file.path;
    // The image changes only once the whole file has been read and found whole.
    std::copy(file.bytes.begin() + std::ptrdiff_t(kMemoryFileHeader.size()), file.bytes.end(),
              image_.bytes().begin());
    return true;
}

void MemoryTransfer::onMemoryExportPacket(const FrameView& frame) {
    const int area = frame.at(9);
    const int packet = frame.at(10);
    // A mixer only pushes its memory when asked; anything else would be filed as a backup.
    if (!exportRunning_) {
        debugLogNumber("memory export packet while no export runs, ignored: ", packet);
        return;
    }
    report_.memoryExportProgress(packet);
    if (!image_.store(area, packet, std::span<const uint8_t>(frame.data(), frame.size())))
        return;
    arrived_.set(std::size_t(packet));
    // Only a packet that fits counts as the mixer going on: malformed ones do not keep it waiting.
    deadline_.arm();
    switch (area) {
    case 1:
        debugLogNumber("receive dsp fatc channel packnum num........", packet);
        break;
    case 3:
        debugLogNumber("receive dfx packnum num........", packet);
        break;
    case 2:
        debugLog("receive geq packnum 29 over........");
        break;
    case kCurrentSceneArea:
        debugLog("receive currentscene packnum 30 over........");
        exportComplete();
        break;
    default:
        break;
    }
}

void MemoryTransfer::exportComplete() {
    // What comes while its file is saved belongs to nothing.
    exportRunning_ = false;
    deadline_.clear();
    report_.memoryExported({image_.bytes(), missingPackets()});
    if (exportFiler_) {
        try {
            exportFiler_();
        } catch (...) {
            // The window must be unlocked below whatever became of the save.
        }
    } else if (exportToFile_) {
        exportToFile_ = false;
        // Held busy until the file is saved: the step unlocks the window after it.
        filing_ = true;
        auto step = [this, alive = std::weak_ptr<int>(alive_),
                     image = std::vector<uint8_t>(image_.bytes().begin(), image_.bytes().end()),
                     missing = missingPackets()] {
            if (alive.expired())
                return;
            try {
                saveMemoryFile(image, missing);
            } catch (...) {
                // The window must be unlocked below whatever became of the save.
            }
            filing_ = false;
            endExport();
        };
        if (!later_)
            return step();
        arrived_.reset();
        later_(std::move(step));
        return;
    }
    endExport();
}

void MemoryTransfer::endExport() {
    arrived_.reset();
    syncBusy();
    report_.memoryControls(true);
}

void MemoryTransfer::onMemoryImportAck(const FrameView& frame) {
    const int area = frame.at(9);
    const int packet = frame.at(10);
    // Only the acknowledgement of the one packet outstanding moves the import on: a repeated or
    // stray one must not send a packet twice or start sending by itself.
    if (awaitedAck_ == 0 || packet != awaitedAck_) {
        debugLogNumber("memory import acknowledgement not waited for, ignored: ", packet);
        return;
    }
    report_.memoryImportProgress(packet);
    if (const int next = nextImportPacket(area, packet)) {
        sendMemoryPacket(next);
        return;
    }
    if (packet != kLastPacket)
        return; // an area that does not belong to the packet: the import waits
    awaitedAck_ = 0;
    deadline_.clear();
    syncBusy();
    if (area == 4)
        debugLog("memory import over.............................");
    report_.memoryControls(true);
    // The import replaced every preset of the mixer: the names shown must follow.
    lists_.requestPresetList(1);
}
