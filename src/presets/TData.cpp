/*
 * Holds the preset names in one flat 3584-byte block split into per-kind tables of 16-byte
 * entries, along with the firmware version texts. Every name access goes through nameEntry, which
 * checks kind and index and yields null outside the tables.
 */
#include "presets/TData.h"

#include "presets/NameText.h"

TData* Data = nullptr;

// The block is zero-filled first, then each place of each kind gets the placeholder name.
TData::TData() {
    presetNameBlock.fill(0);
    for (int kind = 0; kind < kPresetKinds; ++kind)
        resetPresetNames(kind);
}

// Example: Geq starts at (48+104)*16 = 2432 bytes and Scene at 3200, which leaves 384 bytes, or 24
// entries, before the block ends.
std::size_t TData::tableOffset(int kind) {
    // The block keeps the device's order: DSP channel, DFX, GEQ, scene.
    switch (kind) {
    case DspChannel:
        return 0;
    case Dfx:
        return 48 * 16;
    case Geq:
        return (48 + 104) * 16;
    case Scene:
        return (48 + 104 + 48) * 16;
    default:
        return 0;
    }
}

uint8_t* TData::nameEntry(int kind, int index) {
    if (!isPresetKind(kind) || index < 0 || index >= capacity(kind))
        return nullptr;
    return presetNameBlock.data() + tableOffset(kind) + std::size_t(index) * kPresetNameSize;
}

const uint8_t* TData::nameEntry(int kind, int index) const {
    // The const form reuses the checked lookup and does not write through the pointer.
    return const_cast<TData*>(this)->nameEntry(kind, index);
}

void TData::setPresetName(int kind, int index, const std::string& text) {
    if (uint8_t* entry = nameEntry(kind, index))
        padWithSpaces(entry, text.c_str(), kPresetNameSize);
}

std::string TData::presetItemText(int index, int kind) const {
    std::string line = presetNumberPrefix(index + 1);
    const uint8_t* entry = nameEntry(kind, index);
    if (!entry)
        return line;
    std::string name = bytesToText(entry, kPresetNameSize);
    // Zero bytes are swapped so that a shorter name shows trailing blanks in the list.
    for (char& c : name)
        if (c == '\0')
            c = ' ';
    return line + name;
}

void TData::resetPresetNames(int kind) {
    for (int i = 0; i < capacity(kind); ++i)
        setPresetName(kind, i, "------empty------");
}
