#pragma once
// Window notices: messages 1423 and 1424 delivered synchronously to the open window of a class,
// found by its class name. The Qt form lives in shell/QtNoticeSink; tests record them. They are an
// outside interface for those windows only: what a sequence waits for reaches it through the
// listener of the transfer it waits on.
#include <cstdint>
#include <string_view>

inline constexpr int kNoticeMessage = 1423;         // WM_USER + 399
inline constexpr int kFirmwareResultMessage = 1424; // WM_USER + 400

inline constexpr std::string_view kFirmwareWindowClass = "TFirmwareWindow";
inline constexpr std::string_view kPresetWindowClass = "TPrsetSaveLoadForm";

// Codes of the preset window's notices (lParam of message 1423; the value travels in wParam).
enum PresetNotice : int {
    // The memory upload waits for an acknowledgement past its deadline and goes on waiting; the
    // value is how many seconds the packet has waited so far.
    NOTICE_MEMORY_IMPORT_WAITING = 400,
    // The memory upload ended before its last packet (the link closed, or the user stopped it);
    // the value is the packet that was not acknowledged.
    NOTICE_MEMORY_IMPORT_CUT = 401,
    // A request that the mixer did not answer in time, or that waited when the link closed; the
    // value is the UnansweredRequest. The wait is over and nothing more is sent for it.
    NOTICE_NO_ANSWER = 403,
    NOTICE_LINK_CLOSED = 404,
    NOTICE_PRESET_LISTS_READ = 405,
    NOTICE_MEMORY_EXPORT_PROGRESS = 406,
    NOTICE_MEMORY_CONTROLS = 407,
    NOTICE_PRESET_WRITTEN = 408,
    NOTICE_PRESET_READ = 409,
    NOTICE_PRESET_MISMATCH = 410,
    NOTICE_MEMORY_IMPORT_PROGRESS = 411,
};

// What NOTICE_NO_ANSWER and NOTICE_LINK_CLOSED name.
enum UnansweredRequest : int {
    UNANSWERED_NAME_LISTS = 0,
    UNANSWERED_PRESET_READ = 1,
    UNANSWERED_PRESET_WRITE = 2,
    UNANSWERED_MEMORY_EXPORT = 3,
    UNANSWERED_MEMORY_IMPORT = 4,
};

enum FirmwareResult : int { Failed = 0, Succeeded = 1, NotReady = 2 };

// lParam of NOTICE_FIRMWARE_PROGRESS is byte 13 of the acknowledgement plus this.
inline constexpr int kFirmwareProgressBase = 412;

class NoticeSink {
  public:
    virtual ~NoticeSink() = default;
    // 1 when an open window of that class handled the notice, else 0. Nothing in the tool acts
    // on it: a notice to a closed window is simply lost.
    virtual intptr_t sendWindowNotice(std::string_view windowClass, int message, intptr_t wParam,
                                      intptr_t lParam) = 0;
};

// The named notices of the catalogue, so that no sender spells out a message layout.
inline void notifyPresetWindow(NoticeSink& sink, PresetNotice code, int value) {
    sink.sendWindowNotice(kPresetWindowClass, kNoticeMessage, value, code);
}
inline void NOTICE_FIRMWARE_PROGRESS(NoticeSink& sink, int block, uint8_t ackByte13) {
    sink.sendWindowNotice(kFirmwareWindowClass, kNoticeMessage, block, ackByte13 + kFirmwareProgressBase);
}
inline void NOTICE_FIRMWARE_RESULT(NoticeSink& sink, int target, FirmwareResult result) {
    sink.sendWindowNotice(kFirmwareWindowClass, kFirmwareResultMessage, target, result);
}
