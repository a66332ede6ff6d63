#include "presets/PresetTransfer.h"

#include "presets/FileStore.h"
#include "protocol/Commands.h"
#include "protocol/Trace.h"

PresetTransfer::PresetTransfer(ActiveLink& link, NoticeSink& notices, UserPrompts& prompts, TData& data,
                               const bool& utype)
    : link_(link), notices_(notices), prompts_(prompts), data_(data), utype_(utype) {}

void PresetTransfer::registerHandlers(Dispatcher& dispatcher) {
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

void PresetTransfer::sendPresetDelete(int kind, int index) { ::sendPresetDelete(link_, kind, index); }

void PresetTransfer::sendPresetDataRead(int kind, int index) { ::sendPresetDataRead(link_, kind, index); }

bool PresetTransfer::loadPresetFile(int kind) {
    if (!isPresetKind(kind))
        return false;
    if (!prompts_.askYesNo("are you sure to read preset file to device?", "read presets to device"))
        return false;
    const auto chosen = prompts_.openFileName(fileFilter(kind));
    if (!chosen)
        return false;
    const std::string path = filestore::trimBlanks(*chosen);
    if (path.empty())
        return false;

    const std::size_t size = std::size_t(presetSize(kind));
    const filestore::Probe file = filestore::probe(path);
    if (file.kind == filestore::Kind::Missing)
        return false;
    if (file.kind != filestore::Kind::File) {
        prompts_.showMessage(filestore::cannotReadText(path, file.reason));
        return false;
    }
    if (file.size != kPresetFileHeader.size() + size) {
        notifyPresetWindow(notices_, NOTICE_PRESET_MISMATCH, 0);
        return false;
    }
    std::vector<uint8_t> bytes;
    const std::string error = filestore::readExactly(path, kPresetFileHeader.size() + size, bytes);
    if (!error.empty()) {
        prompts_.showMessage(filestore::cannotReadText(path, error));
        return false;
    }
    // The header is written but never examined.
    presetFileBuffer_.assign(bytes.begin() + std::ptrdiff_t(kPresetFileHeader.size()), bytes.end());
    return true;
}

void PresetTransfer::sendPresetDataWrite(int kind, int channel) {
    const int size = presetSize(kind);
    if (size == 0 || presetFileBuffer_.size() < std::size_t(size))
        return;
    ::sendPresetDataWrite(link_, presetFileBuffer_.data(), std::size_t(size), kind, channel);
}

bool PresetTransfer::savePresetFile(int kind, std::span<const uint8_t> frame) {
    const int size = presetSize(kind);
    if (size == 0 || frame.size() != std::size_t(size)) {
        prompts_.showMessage("Not right preset file to exported~!");
        return false;
    }
    if (!prompts_.askYesNo("Preset receive finished,are you sure to save to file ?!", "Save Preset to file."))
        return false;
    const auto chosen = prompts_.saveFileName(fileFilter(kind));
    if (!chosen)
        return false;
    const std::string name = filestore::trimBlanks(*chosen);
    if (name.empty())
        return false;
    // The extension goes on in every case, also onto a name that already ends with it.
    const std::string path = name + std::string(presetFileExts[std::size_t(kind)]);
    const auto* header = reinterpret_cast<const uint8_t*>(kPresetFileHeader.data());
    const std::string error =
        filestore::writeAtomically(path, {std::span<const uint8_t>(header, kPresetFileHeader.size()), frame});
    if (!error.empty()) {
        prompts_.showMessage(filestore::cannotSaveText(path, error));
        return false;
    }
    return true;
}

void PresetTransfer::onPresetDataRead(const FrameView& frame) {
    const int kind = frame.at(9) - 1;
    try {
        savePresetFile(kind, std::span<const uint8_t>(frame.data(), frame.size()));
    } catch (...) {
        // The window waits for the notice below to stop its busy indicator, whatever happened.
    }
    notifyPresetWindow(notices_, NOTICE_PRESET_READ, 0);
}

void PresetTransfer::onPresetDataStored(const FrameView& frame) {
    const int kind = frame.at(9) - 1;
    debugLog("send ms");
    notifyPresetWindow(notices_, NOTICE_PRESET_WRITTEN, kind);
}
