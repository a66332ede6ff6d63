#pragma once
// The four firmware images, loaded once per run from the lib folder beside the tool. The loader
// runs on its own thread; the window thread reads the images only once loadFinished() is true.
#include "protocol/FrameSizes.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class UserPrompts;

enum FirmwareTarget : int { MCU = 0, KEY = 1, DSP1 = 2, DSP2 = 3 };
inline constexpr int kFirmwareTargets = 4;

inline constexpr std::array<const char*, kFirmwareTargets> firmwareFileNames = {
    "MB0126001505", "KB0122001505", "DA0120001505", "DB0120001505"};

inline constexpr std::size_t kFirmwareImageSize = 1048576;
inline constexpr int32_t kMaxFirmwareBlocks = int32_t(kFirmwareImageSize / kFirmwareBlockSize);
// Two trailing bytes of every file are not part of the image.
inline constexpr std::uintmax_t kLargestFirmwareFile = kFirmwareImageSize + 2;

inline bool isFirmwareTarget(int32_t t) {
    return t >= 0 && t < kFirmwareTargets;
}

struct FirmwareImage {
    // Allocated at its full size when an image is first put in, never resized after: senders index
    // into it by block. Empty while none was (blockCount 0: nothing is indexed), so that a store
    // that never loads (each mixer's core holds one) costs no memory.
    std::vector<uint8_t> bytes;
    int32_t blockCount = 0;
    bool present = false;
};

enum class FirmwareFileStatus {
    Loaded,
    Missing,    // no such file (or the target is not one of the four)
    TooLarge,   // its image would not fit the 1 MiB buffer
    Unreadable, // exists but cannot be opened or read, or is shorter than two bytes
    NotRegular, // a directory, a FIFO, a device: never opened, so a FIFO cannot block the loader
    NotLoaded,  // not attempted: an earlier file stopped the load
};

// What the loader thread hands back to the window thread.
struct FirmwareLoadReport {
    int result = 0;     // the thread's result: 0, or -1 when a file that exists could not be read
    int stoppedAt = -1; // the target whose file stopped the load, -1 when all four loaded
    FirmwareFileStatus status = FirmwareFileStatus::Loaded;
};

class FirmwareStore {
  public:
    explicit FirmwareStore(std::filesystem::path libDir);
    // Waits for a loader that is still reading: it writes into the images owned here.
    ~FirmwareStore();
    FirmwareStore(const FirmwareStore&) = delete;
    FirmwareStore& operator=(const FirmwareStore&) = delete;

    // Starts loadFirmwareImages on its own thread (once; later calls do nothing). onFinished runs
    // on the loader thread after loadFinished() turned true: hand the report to the window thread
    // before showing anything.
    void startLoading(std::function<void(const FirmwareLoadReport&)> onFinished);
    bool loadFinished() const { return finished_.load(std::memory_order_acquire); }

    // Loads targets 0..3 in order and stops at the first file that does not load.
    FirmwareLoadReport loadFirmwareImages();
    bool loadFirmwareFile(int32_t target) {
        return loadFirmwareFileStatus(target) == FirmwareFileStatus::Loaded;
    }
    FirmwareFileStatus loadFirmwareFileStatus(int32_t target);
    // Copies an image of `length` bytes into the target's buffer, pads its last block with 0xFF
    // and sets blockCount. Refuses (false) a target outside 0..3 or an image over 1 MiB.
    bool prepareFirmwareImage(int32_t target, const uint8_t* image, std::size_t length);

    const FirmwareImage& image(int32_t target) const { return images_[std::size_t(target)]; }
    // 0 for a target outside 0..3.
    int32_t blockCount(int32_t target) const {
        return isFirmwareTarget(target) ? image(target).blockCount : 0;
    }
    bool present(int32_t target) const { return isFirmwareTarget(target) && image(target).present; }
    // What the load made of the target's file; NotLoaded before the loader got to it.
    FirmwareFileStatus fileStatus(int32_t target) const {
        return isFirmwareTarget(target) ? statuses_[std::size_t(target)] : FirmwareFileStatus::Missing;
    }
    std::filesystem::path filePath(int32_t target) const;

  private:
    std::filesystem::path libDir_;
    std::array<FirmwareImage, kFirmwareTargets> images_;
    std::array<FirmwareFileStatus, kFirmwareTargets> statuses_{
        FirmwareFileStatus::NotLoaded, FirmwareFileStatus::NotLoaded, FirmwareFileStatus::NotLoaded,
        FirmwareFileStatus::NotLoaded};
    std::thread loader_;
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
};

// The message the window thread shows for a load that stopped, if any (through UserPrompts).
void showFirmwareLoadProblem(const FirmwareLoadReport& report, UserPrompts& prompts);

// One image file as an update would use it.
struct FirmwareFileCheck {
    int32_t target = 0;
    std::filesystem::path file;
    std::uintmax_t size = 0; // bytes of the file, 0 when it is not a readable regular file
    int32_t blockCount = 0;  // blocks it gives (or gave, when loaded)
    bool present = false;    // loaded into the store
    FirmwareFileStatus status = FirmwareFileStatus::Missing; // Loaded, or why not
    bool accepted() const { return present && status == FirmwareFileStatus::Loaded; }
};
using FirmwarePreflight = std::array<FirmwareFileCheck, kFirmwareTargets>;

// Looks at one file without reading it: whether it is a regular file, its size and block count.
// Never opens it, so a FIFO cannot block.
FirmwareFileCheck inspectFirmwareFile(int32_t target, const std::filesystem::path& file);
// The four targets as the store holds them after loading; for a file the loader did not get to,
// why it would not load now, if it would not.
FirmwarePreflight preflightFirmware(const FirmwareStore& store);
bool allFirmwareAccepted(const FirmwarePreflight& preflight);
// One line for each file that is missing or was refused, naming it; empty when all four are in.
std::string firmwarePreflightMessage(const FirmwarePreflight& preflight);

// The check run when "Program" is pressed, before anything is sent. With an image missing or
// refused it names each such file and answers false: nothing may be sent, a missing file is never
// programmed as an empty image. Otherwise it warns when no link is open and answers true (the run
// starts all the same and waits for the link).
bool checkBeforeProgramming(const FirmwareStore& store, bool linkConnected, UserPrompts& prompts);
