/*
 * Loads the four firmware images from the lib folder on a background thread, then checks them
 * again when programming is asked for. startLoading starts a single loader thread. That thread
 * walks the targets in order through loadFirmwareFileStatus, which examines each file, reads all
 * but its last two bytes and passes them to prepareFirmwareImage to fill a block-padded buffer.
 * The loader writes images_ and statuses_, and the window thread reads them once finished_ is set.
 * preflightFirmware combines that stored state with a fresh look at each file on disk, and
 * checkBeforeProgramming turns a failed preflight into a message and a false answer.
 */
#include "firmware/FirmwareStore.h"

#include "protocol/UserPrompts.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

namespace {
// Caption shared by both messages that showFirmwareLoadProblem can show.
const std::string kLoadCaption = "Firmware Detected waring!";
} // namespace

FirmwareStore::FirmwareStore(std::filesystem::path libDir) : libDir_(std::move(libDir)) {}

// Joining keeps a running loader from writing into images_ and statuses_ after they are destroyed;
// a store that never started loading has no joinable thread.
FirmwareStore::~FirmwareStore() {
    if (loader_.joinable())
        loader_.join();
}

std::filesystem::path FirmwareStore::filePath(int32_t target) const {
    if (!isFirmwareTarget(target))
        return {};
    return libDir_ / firmwareFileNames[std::size_t(target)];
}

void FirmwareStore::startLoading(std::function<void(const FirmwareLoadReport&)> onFinished) {
    // exchange lets only the first caller start a thread, so loader_ is assigned at most once; a
    // later call returns at once, even while loading is still under way.
    if (started_.exchange(true))
        return;
    loader_ = std::thread([this, onFinished = std::move(onFinished)] {
        FirmwareLoadReport report;
        // Any exception still ends in a report with result -1, so finished_ is set and onFinished
        // runs either way; stoppedAt then stays -1 and status Loaded.
        try {
            report = loadFirmwareImages();
        } catch (...) {
            report.result = -1;
        }
        // Release pairs with the acquire in loadFinished(): a thread that sees true also sees
        // every image and status written before it.
        finished_.store(true, std::memory_order_release);
        if (onFinished)
            onFinished(report);
    });
}

FirmwareLoadReport FirmwareStore::loadFirmwareImages() {
    FirmwareLoadReport report;
    // Targets after the first failure keep NotLoaded and present false. Example: KEY missing gives
    // stoppedAt 1, status Missing and result 0, while DSP1 and DSP2 stay NotLoaded.
    for (int32_t target = 0; target < kFirmwareTargets; ++target) {
        const FirmwareFileStatus status = loadFirmwareFileStatus(target);
        images_[std::size_t(target)].present = status == FirmwareFileStatus::Loaded;
        statuses_[std::size_t(target)] = status;
        if (status != FirmwareFileStatus::Loaded) {
            report.stoppedAt = target;
            report.status = status;
            // Only a file that exists but cannot be used gives -1; Missing and TooLarge give 0.
            report.result =
                status == FirmwareFileStatus::Unreadable || status == FirmwareFileStatus::NotRegular ? -1 : 0;
            break;
        }
    }
    return report;
}

FirmwareFileStatus FirmwareStore::loadFirmwareFileStatus(int32_t target) {
    if (!isFirmwareTarget(target))
        return FirmwareFileStatus::Missing;
    const std::filesystem::path path = filePath(target);
    std::error_code ec;
    // With the error_code overload nothing throws; a path that cannot be examined yields a status
    // that exists() rejects, so it counts as Missing.
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(st))
        return FirmwareFileStatus::Missing;
    // Opening a FIFO would block until someone writes to it; a directory holds no image.
    if (!std::filesystem::is_regular_file(st))
        return FirmwareFileStatus::NotRegular;
    const std::uintmax_t length = std::filesystem::file_size(path, ec);
    // Under two bytes there is no room for the two trailing bytes; exactly two gives an empty
    // image that still counts as Loaded, with blockCount 0.
    if (ec || length < 2)
        return FirmwareFileStatus::Unreadable;
    // A file of exactly kFirmwareImageSize + 2 bytes passes and yields a full 1 MiB image, so
    // prepareFirmwareImage's own size check never refuses what gets through here.
    if (length > kLargestFirmwareFile)
        return FirmwareFileStatus::TooLarge;

    const std::size_t imageLength = std::size_t(length - 2);
    std::vector<uint8_t> buffer(imageLength);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return FirmwareFileStatus::Unreadable;
    // The read is skipped for an empty image, whose buffer has no storage to read into.
    if (imageLength > 0 && !in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(imageLength)))
        return FirmwareFileStatus::Unreadable;
    prepareFirmwareImage(target, buffer.data(), imageLength);
    return FirmwareFileStatus::Loaded;
}

bool FirmwareStore::prepareFirmwareImage(int32_t target, const uint8_t* image, std::size_t length) {
    if (!isFirmwareTarget(target) || length > kFirmwareImageSize)
        return false;
    FirmwareImage& img = images_[std::size_t(target)];
    // The buffer is allocated once at full size and kept on later loads, so its address stays put
    // for senders; bytes beyond the new padding keep whatever they held before.
    if (img.bytes.size() != kFirmwareImageSize)
        img.bytes.assign(kFirmwareImageSize, 0);
    const std::size_t full = length / kFirmwareBlockSize;
    const std::size_t rest = length % kFirmwareBlockSize;
    if (length > 0)
        std::memcpy(img.bytes.data(), image, length);
    // With block size B, a length of 2B+10 gives full 2 and rest 10, sets bytes 2B+10 up to 3B to
    // 0xFF and blockCount 3; a length of exactly 2B gives 2 with no padding.
    if (rest > 0) {
        std::fill(img.bytes.begin() + std::ptrdiff_t(length),
                  img.bytes.begin() + std::ptrdiff_t((full + 1) * kFirmwareBlockSize), uint8_t(0xFF));
        img.blockCount = int32_t(full + 1);
    } else {
        img.blockCount = int32_t(full);
    }
    return true;
}

void showFirmwareLoadProblem(const FirmwareLoadReport& report, UserPrompts& prompts) {
    // Only Missing and TooLarge are shown at start-up; the other refusals are named by
    // firmwarePreflightMessage when programming is asked for.
    switch (report.status) {
    case FirmwareFileStatus::Missing:
        prompts.showMessage("One of the firmware has been lost~!", kLoadCaption);
        break;
    case FirmwareFileStatus::TooLarge:
        prompts.showMessage(std::string("The firmware file ") +
                                firmwareFileNames[std::size_t(report.stoppedAt)] +
                                " is too large (more than 1 MiB) and has not been loaded~!",
                            kLoadCaption);
        break;
    case FirmwareFileStatus::Loaded:
    case FirmwareFileStatus::Unreadable:
    case FirmwareFileStatus::NotRegular:
    case FirmwareFileStatus::NotLoaded:
        break;
    }
}

FirmwareFileCheck inspectFirmwareFile(int32_t target, const std::filesystem::path& file) {
    FirmwareFileCheck c;
    c.target = target;
    c.file = file;
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(file, ec);
    if (!std::filesystem::exists(st)) {
        c.status = FirmwareFileStatus::Missing;
        return c;
    }
    if (!std::filesystem::is_regular_file(st)) {
        c.status = FirmwareFileStatus::NotRegular;
        return c;
    }
    const std::uintmax_t length = std::filesystem::file_size(file, ec);
    if (ec || length < 2) {
        c.status = FirmwareFileStatus::Unreadable;
        return c;
    }
    c.size = length;
    if (length > kLargestFirmwareFile) {
        c.status = FirmwareFileStatus::TooLarge;
        return c;
    }
    // Rounds the image (file minus two bytes) up to whole blocks, matching prepareFirmwareImage: a
    // two-byte file gives 0, and B+3 bytes give 2.
    c.blockCount = int32_t((length - 2 + kFirmwareBlockSize - 1) / kFirmwareBlockSize);
    c.status = FirmwareFileStatus::Loaded;
    return c;
}

FirmwarePreflight preflightFirmware(const FirmwareStore& store) {
    FirmwarePreflight preflight;
    for (int32_t t = 0; t < kFirmwareTargets; ++t) {
        FirmwareFileCheck c = inspectFirmwareFile(t, store.filePath(t));
        const FirmwareFileStatus loaded = store.fileStatus(t);
        c.present = store.present(t);
        // The store's own state wins over the disk, because only the loaded buffer is sent.
        // Example: DSP1 after a missing KEY keeps NotLoaded if its file is fine now, but shows
        // Missing if its file is gone too.
        if (c.present) {
            c.blockCount = store.blockCount(t);
            c.status = FirmwareFileStatus::Loaded;
        } else if (loaded != FirmwareFileStatus::NotLoaded) {
            c.status = loaded; // the reason it was refused when the tool started
        } else if (c.status == FirmwareFileStatus::Loaded) {
            c.status = FirmwareFileStatus::NotLoaded; // fine on disk, but not read at start-up
        }
        preflight[std::size_t(t)] = c;
    }
    return preflight;
}

bool allFirmwareAccepted(const FirmwarePreflight& preflight) {
    // accepted() also requires present, so a target the store did not load fails however its file
    // looks now.
    for (const FirmwareFileCheck& c : preflight)
        if (!c.accepted())
            return false;
    return true;
}

std::string firmwarePreflightMessage(const FirmwarePreflight& preflight) {
    std::string message;
    for (const FirmwareFileCheck& c : preflight) {
        if (c.accepted())
            continue;
        const std::string name = firmwareFileNames[std::size_t(c.target)];
        std::string line;
        switch (c.status) {
        case FirmwareFileStatus::Missing:
            line = "Please check the firware of " + name + ",We found the file has lost!";
            break;
        case FirmwareFileStatus::TooLarge:
            line = "The firmware file " + name + " is too large (more than 1 MiB) and has not been loaded~!";
            break;
        case FirmwareFileStatus::Unreadable:
            line = "The firmware file " + name + " cannot be read (or is shorter than 2 bytes).";
            break;
        case FirmwareFileStatus::NotRegular:
            line = "The firmware file " + name + " is not a regular file.";
            break;
        case FirmwareFileStatus::NotLoaded:
        case FirmwareFileStatus::Loaded:
            line = "The firmware file " + name +
                   " was not loaded: an earlier file stopped the loading. Restart the tool.";
            break;
        }
        // Refused files are joined one per line, with no trailing newline.
        if (!message.empty())
            message += "\n";
        message += line;
    }
    return message;
}

bool checkBeforeProgramming(const FirmwareStore& store, bool linkConnected, UserPrompts& prompts) {
    const FirmwarePreflight preflight = preflightFirmware(store);
    if (!allFirmwareAccepted(preflight)) {
        prompts.showMessage(firmwarePreflightMessage(preflight), {});
        return false;
    }
    // A missing link only warns; true still lets the run start and wait for it.
    if (!linkConnected)
        prompts.showMessage("Please connect the Remote Device first~!", {});
    return true;
}
