/*
 * Reads the four name lists as a chain. Each request records the awaited wire code and arms the
 * deadline, and the matching PRESET_LIST reply copies its names into TData and requests the next
 * list. The fourth reply reports namesRead. A late reply or a closed link ends the chain through
 * endChain, which reports the end to the shared reports.
 */
#include "presets/PresetLists.h"

#include "protocol/Commands.h"
#include "protocol/Trace.h"

namespace {
constexpr std::size_t kFirstNameByte = 10;
constexpr int kLastListCode = 4;
} // namespace

PresetLists::PresetLists(ActiveLink& link, NoticeSink& notices, TData& data)
    : link_(link), own_(std::make_unique<PresetReports>(notices)), report_(*own_), data_(data) {}

PresetLists::PresetLists(ActiveLink& link, PresetReports& reports, TData& data)
    : link_(link), report_(reports), data_(data) {}

void PresetLists::registerHandlers(Dispatcher& dispatcher) {
    dispatcher.on(PRESET_LIST, [this](const FrameView& frame) { onPresetListReply(frame); });
}

void PresetLists::requestPresetList(int code) {
    // Only a valid code on a connected link becomes awaited and arms the deadline, but the request
    // is handed on either way.
    if (code >= 1 && code <= kLastListCode && link_.isConnected()) {
        awaited_ = code;
        deadline_.arm();
    }
    ::requestPresetList(link_, code);
}

void PresetLists::onPresetListReply(const FrameView& frame) {
    const int code = frame.at(9);
    if (code >= 1 && code <= kLastListCode) {
        if (code != awaited_) {
            debugLogNumber("preset name list that no chain waits for, ignored: ", code);
            return;
        }
        // Over before the copy: a reply cut short ends the chain inside it.
        awaited_ = 0;
        deadline_.clear();
        const int kind = code - 1;
        // Wire codes 1..4 map to kinds 0..3. The count covers the whole table, capacity times
        // kPresetNameSize bytes, read from byte 10 of the frame onward.
        uint8_t* table = data_.nameEntry(kind, 0);
        const std::size_t count = std::size_t(TData::capacity(kind)) * kPresetNameSize;
        // Byte by byte on purpose: a short reply still delivers the names it holds.
        for (std::size_t i = 0; i < count; ++i)
            table[i] = frame.at(kFirstNameByte + i);
        if (code < kLastListCode)
            requestPresetList(code + 1);
        else
            report_.namesRead();
    }
    debugLog("read presetlist now.............");
}

void PresetLists::endChain(PresetNotice why) {
    awaited_ = 0;
    deadline_.clear();
    report_.requestEnded(why, UNANSWERED_NAME_LISTS);
}

void PresetLists::checkDeadline() {
    if (awaited_ != 0 && deadline_.passed())
        endChain(NOTICE_NO_ANSWER);
}

void PresetLists::linkClosed() {
    if (awaited_ != 0)
        endChain(NOTICE_LINK_CLOSED);
}
