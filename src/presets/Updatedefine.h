#pragma once
// Constant tables shared by the preset windows and the preset transfer.
#include "protocol/FrameSizes.h"

#include <array>
#include <cstdint>
#include <string_view>

enum PresetKind : int { DspChannel = 0, Geq = 1, Dfx = 2, Scene = 3 };

inline constexpr int kPresetKinds = 4;
inline constexpr bool isPresetKind(int kind) {
    return kind >= 0 && kind < kPresetKinds;
}
// The wire code that byte 9 of every preset frame carries.
inline constexpr int presetWireCode(int kind) {
    return kind + 1;
}

inline constexpr std::array<std::string_view, 4> presetKindNames{"DSP Channel", "GEQ", "DFX", "Scene"};
inline constexpr std::array<std::string_view, 4> presetFileExts{".sDsp", ".sGEQ", ".sDFX", ".sScen"};
inline constexpr std::array<int, 4> presetCapacities{48, 48, 104, 24};

// The whole PRESET_DATA_READ reply of a kind; the scene preset depends on the device variant.
inline constexpr int presetDataSizes(int kind, bool utype) {
    if (!isPresetKind(kind))
        return 0;
    return int(frameLength(PRESET_DATA_READ, uint8_t(presetWireCode(kind)), utype));
}

inline constexpr std::array<std::string_view, 30> channelNames{
    "CH01", "CH02", "CH03", "CH04", "CH05",    "CH06",    "CH07", "CH08", "CH09", "CH10",
    "CH11", "CH12", "CH13", "CH14", "CH15",    "CH16",    "AUX1", "AUX2", "AUX3", "AUX4",
    "SUB1", "SUB2", "SUB3", "SUB4", "CH17_18", "CH19_20", "FX1",  "FX2",  "USB",  "MAIN"};

// The first nine are GEQ destinations, the last two DFX destinations.
inline constexpr std::array<std::string_view, 11> busNames{"MAIN", "SUB1", "SUB2", "SUB3", "SUB4", "AUX1",
                                                           "AUX2", "AUX3", "AUX4", "DFX1", "DFX2"};

// The preset window's type index (0 Scene, 1 DSP Channel, 2 DFX, 3 GEQ) to PresetKind.
inline constexpr std::array<int, 4> presetTypeToKind{Scene, DspChannel, Dfx, Geq};
