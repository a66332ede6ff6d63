#include "firmware/FirmwareStore.h"

#include "protocol/UserPrompts.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

namespace {
const std::string kLoadCaption = "Firmware Detected waring!";
} // namespace

FirmwareStore::FirmwareStore(std::filesystem::path libDir) : libDir_(std::move(libDir)) {}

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
    if (started_.exchange(true))
        return;
    loader_ = std::thread([this, onFinished = std::move(onFinished)] {
        FirmwareLoadReport report;
        try {
            report = loadFirmwareImages();
        } catch (...) {
            report.result = -1;
        }
        finished_.store(true, std::memory_order_release);
        if (onFinished)
            onFinished(report);
    });
}

FirmwareLoadReport FirmwareStore::loadFirmwareImages() {
    FirmwareLoadReport report;
    for (int32_t target = 0; target < kFirmwareTargets; ++target) {
        const FirmwareFileStatus status = loadFirmwareFileStatus(target);
        images_[std::size_t(target)].present = status == FirmwareFileStatus::Loaded;
        if (status != FirmwareFileStatus::Loaded) {
            report.stoppedAt = target;
            report.status = status;
            report.result = status == FirmwareFileStatus::Unreadable ? -1 : 0;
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
    if (!std::filesystem::exists(path, ec))
        return FirmwareFileStatus::Missing;
    const std::uintmax_t length = std::filesystem::file_size(path, ec);
    if (ec || length < 2)
        return FirmwareFileStatus::Unreadable;
    if (length > kLargestFirmwareFile)
        return FirmwareFileStatus::TooLarge;

    const std::size_t imageLength = std::size_t(length - 2);
    std::vector<uint8_t> buffer(imageLength);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return FirmwareFileStatus::Unreadable;
    if (imageLength > 0 && !in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(imageLength)))
        return FirmwareFileStatus::Unreadable;
    prepareFirmwareImage(target, buffer.data(), imageLength);
    return FirmwareFileStatus::Loaded;
}

bool FirmwareStore::prepareFirmwareImage(int32_t target, const uint8_t* image, std::size_t length) {
    if (!isFirmwareTarget(target) || length > kFirmwareImageSize)
        return false;
    FirmwareImage& img = images_[std::size_t(target)];
    const std::size_t full = length / kFirmwareBlockSize;
    const std::size_t rest = length % kFirmwareBlockSize;
    if (length > 0)
        std::memcpy(img.bytes.data(), image, length);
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
        break;
    }
}

void btnTotalClick(const FirmwareStore& store, int32_t currentTarget, bool linkConnected,
                   UserPrompts& prompts) {
    if (isFirmwareTarget(currentTarget) && !store.present(currentTarget)) {
        prompts.showMessage(std::string("Please check the firware of ") +
                            firmwareFileNames[std::size_t(currentTarget)] + ",We found the file has lost!");
        return;
    }
    if (linkConnected)
        return;
    prompts.showMessage("Please connect the Remote Device first~!");
}
