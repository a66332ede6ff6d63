/*
 * Sends single-preset requests (rename, delete, read, write) over the link and tracks the answers
 * it owes. A read raises a per-kind counter and arms the read deadline, and the reply handler
 * counts it down. A read started through sendPresetDataRead also queues a file-save step, run via
 * later_ when set. A write sends the buffer that loadPresetFile filled and waits for
 * PRESET_DATA_STORED, with its own deadline. While any read, write or file step is pending,
 * syncBusy holds a BusyRun. The owner must call checkDeadlines regularly, and linkClosed or
 * abandon when the link or window goes; outcomes reach PresetReports.
 */
#include "presets/PresetTransfer.h"

#include "files/FileFlow.h"
#include "presets/FileChecks.h"
#include "protocol/Commands.h"
#include "protocol/Trace.h"

#include <algorithm>

// The PresetReports is created and released so its reference can pass to the other constructor;
// own_ then takes it back, so the reports are destroyed with this transfer.
PresetTransfer::PresetTransfer(ActiveLink& link, NoticeSink& notices, UserPrompts& prompts, TData& data,
                               const bool& utype)
    : PresetTransfer(link, *std::make_unique<PresetReports>(notices).release(), prompts, data, utype) {
    own_.reset(&report_);
}

PresetTransfer::PresetTransfer(ActiveLink& link, PresetReports& reports, UserPrompts& prompts, TData& data,
                               const bool& utype)
    : link_(link), report_(reports), prompts_(prompts), data_(data), utype_(utype) {
    // The read deadline keeps ReplyDeadline's default of kDefaultReplyTimeoutMs. setReplyTimeoutMs
    // overwrites both deadlines, so a different write time must be set after it with
    // setWriteTimeoutMs.
    writeDeadline_.setTimeoutMs(kMemoryReplyTimeoutMs);
}

PresetTransfer::~PresetTransfer() = default;

void PresetTransfer::registerHandlers(Dispatcher& dispatcher) {
    // The handlers capture this, so the dispatcher must not call them once this transfer is
    // destroyed.
    dispatcher.on(PRESET_DATA_READ, [this](const FrameView& frame) { onPresetDataRead(frame); });
    dispatcher.on(PRESET_DATA_STORED, [this](const FrameView& frame) { onPresetDataStored(frame); });
}

std::string PresetTransfer::fileFilter(int kind) {
    if (!isPresetKind(kind))
        return {};
    const std::string ext(presetFileExts[std::size_t(kind)]);
    return "PresetExportFile(*" + ext + ")|*" + ext;
}

void PresetTransfer::sendPresetNameSave(int kind, int index, int channel) {
    // A place outside the tables goes out with an all-zero name.
    ::sendPresetNameSave(link_, kind, index, channel, data_.nameEntry(kind, index));
}

void PresetTransfer::sendPresetDelete(int kind, int index) {
    ::sendPresetDelete(link_, kind, index);
}

// readsToFile_ rises under the same condition as readsOutstanding_ in readPreset, so a file-bound
// read is always also an outstanding one. Without a link neither counter moves, but the request is
// still handed to the link.
void PresetTransfer::sendPresetDataRead(int kind, int index) {
    if (isPresetKind(kind) && link_.isConnected())
        ++readsToFile_[std::size_t(kind)];
    readPreset(kind, index);
}

void PresetTransfer::readPreset(int kind, int index) {
    const bool handed = isPresetKind(kind) && link_.isConnected();
    if (handed)
        ++readsOutstanding_[std::size_t(kind)];
    syncBusy();
    // Counted once the warning of an unmarked run (a message box) has been read.
    if (handed)
        readDeadline_.arm();
    ::sendPresetDataRead(link_, kind, index);
}

// True while any kind has at least one read sent and unanswered.
bool PresetTransfer::reading() const {
    return std::any_of(readsOutstanding_.begin(), readsOutstanding_.end(), [](int n) { return n > 0; });
}

// The BusyRun is created only on the change from idle to busy, so the unmarked-run warning appears
// once per busy stretch. It is released once reads, the write and file steps are all clear.
void PresetTransfer::syncBusy() {
    if (reading() || writeOutstanding_ || filing_ > 0) {
        if (!busy_) {
            busy_.emplace();
            if (BusyRun::unmarked())
                prompts_.showMessage(kUnmarkedRunWarning);
        }
    } else {
        busy_.reset();
    }
}

void PresetTransfer::setClock(EventPump* pump) {
    readDeadline_.setClock(pump);
    writeDeadline_.setClock(pump);
}

void PresetTransfer::setReplyTimeoutMs(int ms) {
    readDeadline_.setTimeoutMs(ms);
    writeDeadline_.setTimeoutMs(ms);
}

void PresetTransfer::setWriteTimeoutMs(int ms) {
    writeDeadline_.setTimeoutMs(ms);
}

// One read deadline covers every kind, so an overdue read gives up all reads of all kinds at once,
// with a single notice. Busy is released before reporting, so observers see the idle state.
void PresetTransfer::checkDeadlines() {
    if (reading() && readDeadline_.passed()) {
        readsOutstanding_.fill(0);
        readsToFile_.fill(0);
        readDeadline_.clear();
        syncBusy();
        report_.requestEnded(NOTICE_NO_ANSWER, UNANSWERED_PRESET_READ);
    }
    if (writeOutstanding_ && writeDeadline_.passed()) {
        writeOutstanding_ = false;
        writeDeadline_.clear();
        syncBusy();
        report_.requestEnded(NOTICE_NO_ANSWER, UNANSWERED_PRESET_WRITE);
    }
}

// The flags are captured before clearing so the report names only the requests that were actually
// pending. An empty why clears silently.
void PresetTransfer::forget(std::optional<PresetNotice> why) {
    const bool wasReading = reading();
    const bool wasWriting = writeOutstanding_;
    readsOutstanding_.fill(0);
    readsToFile_.fill(0);
    writeOutstanding_ = false;
    readDeadline_.clear();
    writeDeadline_.clear();
    syncBusy();
    if (!why)
        return;
    if (wasReading)
        report_.requestEnded(*why, UNANSWERED_PRESET_READ);
    if (wasWriting)
        report_.requestEnded(*why, UNANSWERED_PRESET_WRITE);
}

void PresetTransfer::linkClosed() {
    forget(NOTICE_LINK_CLOSED);
}

// Raising the generation makes queued file steps skip the save while they still count filing_ down
// and report the read's end.
void PresetTransfer::abandon() {
    // A frame still waiting for its file step belonged to the window that is gone: no question.
    ++windowGeneration_;
    forget(std::nullopt);
}

// The lambda is bound to the utype value taken at this call, and the expected length is the header
// plus the preset size.
bool PresetTransfer::loadPresetFile(int kind) {
    if (!isPresetKind(kind))
        return false;
    const std::size_t size = std::size_t(presetSize(kind));
    const bool utype = utype_;
    // A file of the right length that is not a preset of this kind (another file renamed, a
    // damaged head) is named to the user and never sent.
    const fileflow::LoadResult file = fileflow::loadChosenFile(
        prompts_, {"are you sure to read preset file to device?", "read presets to device", fileFilter(kind)},
        kPresetFileHeader.size() + size,
        [&](std::span<const uint8_t> bytes) { return filecheck::presetFileProblem(bytes, kind, utype); });
    // Only these two outcomes raise presetMismatch. Any other outcome except Read returns false
    // without a report.
    if (file.outcome == fileflow::Loaded::WrongLength || file.outcome == fileflow::Loaded::Refused)
        report_.presetMismatch();
    if (file.outcome != fileflow::Loaded::Read)
        return false;
    // The header is dropped, so the buffer holds only the frame. On failure the buffer and path
    // keep their earlier contents.
    presetFileBuffer_.assign(file.bytes.begin() + std::ptrdiff_t(kPresetFileHeader.size()), file.bytes.end());
    presetFile_ = file.path;
    return true;
}

void PresetTransfer::sendPresetDataWrite(int kind, int channel) {
    writePreset(kind, channel, presetFileBuffer_);
}

// A longer frame is allowed and only its first size bytes are sent. Without a link,
// writeOutstanding_ stays false, so there is no busy state and no deadline. Only one write is
// tracked: a second write re-arms the same deadline.
bool PresetTransfer::writePreset(int kind, int channel, std::span<const uint8_t> frame) {
    const int size = presetSize(kind);
    if (size == 0 || frame.size() < std::size_t(size))
        return false;
    writeOutstanding_ = link_.isConnected();
    syncBusy();
    if (writeOutstanding_)
        writeDeadline_.arm();
    ::sendPresetDataWrite(link_, frame.data(), std::size_t(size), kind, channel);
    return true;
}

bool PresetTransfer::savePresetFile(int kind, std::span<const uint8_t> frame) {
    const int size = presetSize(kind);
    // Unlike writePreset, the length must match exactly. The file is written as the header
    // followed by the frame.
    if (size == 0 || frame.size() != std::size_t(size)) {
        prompts_.showMessage("Not right preset file to exported~!");
        return false;
    }
    const auto* header = reinterpret_cast<const uint8_t*>(kPresetFileHeader.data());
    return fileflow::saveChosenFile(
        prompts_,
        {"Preset receive finished,are you sure to save to file ?!", "Save Preset to file.", fileFilter(kind)},
        std::string(presetFileExts[std::size_t(kind)]),
        {std::span<const uint8_t>(header, kPresetFileHeader.size()), frame});
}

void PresetTransfer::onPresetDataRead(const FrameView& frame) {
    // Byte 9 carries the kind counted from 1. A value of 0, or one past the kinds, falls outside
    // and the frame is dropped.
    const int kind = frame.at(9) - 1;
    if (!isPresetKind(kind) || readsOutstanding_[std::size_t(kind)] == 0) {
        debugLogNumber("preset data that no read asked for, ignored: kind ", kind);
        return;
    }
    --readsOutstanding_[std::size_t(kind)];
    // The next read still outstanding has its own time from this answer on.
    if (reading())
        readDeadline_.arm();
    else
        readDeadline_.clear();
    const std::span<const uint8_t> bytes(frame.data(), frame.size());
    const int size = presetSize(kind);
    // The third field tells observers whether the frame has the expected preset length. A frame of
    // another length is still reported.
    report_.presetRead({kind, bytes, size != 0 && bytes.size() == std::size_t(size)});
    int& toFile = readsToFile_[std::size_t(kind)];
    // Plain reads and file-bound reads of one kind share the counter. For example, with
    // readsToFile_ 1 and readsOutstanding_ 2, the first reply of that kind goes to a file.
    if (toFile == 0) {
        syncBusy();
        report_.presetReadEnded();
        return;
    }
    --toFile;
    // The process stays busy until the file is saved or declined.
    ++filing_;
    syncBusy();
    // The step owns a copy of the bytes because the frame view need not outlive this handler. The
    // weak pointer to alive_ turns a step run after destruction into a no-op.
    auto step = [this, alive = std::weak_ptr<int>(alive_), generation = windowGeneration_, kind,
                 copy = std::vector<uint8_t>(bytes.begin(), bytes.end())] {
        if (alive.expired())
            return;
        try {
            if (generation == windowGeneration_)
                savePresetFile(kind, copy);
        } catch (...) {
            // The window waits for the end reported below to stop its busy indicator, whatever happened.
        }
        --filing_;
        syncBusy();
        report_.presetReadEnded();
    };
    // With later_, the save dialog opens only after the dispatcher's handler has returned. Without
    // it, the save runs inside the handler.
    if (later_)
        later_(std::move(step));
    else
        step();
}

void PresetTransfer::onPresetDataStored(const FrameView& frame) {
    // Any stored notice clears the write state, whatever kind it names. The kind is passed on
    // unchecked.
    const int kind = frame.at(9) - 1;
    debugLog("send ms");
    writeOutstanding_ = false;
    writeDeadline_.clear();
    syncBusy();
    report_.presetWritten(kind);
}
