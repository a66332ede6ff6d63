#pragma once
// The data module: the mixer's preset names (a local copy) and the firmware version texts.
#include "presets/Updatedefine.h"

#include <array>
#include <cstdint>
#include <string>

inline constexpr int kPresetNameSize = 16;

class TData {
  public:
    TData();

    // Writes the first 16 characters of text, blank-padded. A kind outside 0..3 does nothing;
    // an index outside the kind's table does nothing either.
    void setPresetName(int kind, int index, const std::string& text);
    // presetNumberPrefix(index + 1) and the 16 name characters; the prefix alone for a kind
    // outside 0..3 or an index outside its table. A zero byte in a name shows as a blank.
    std::string presetItemText(int index, int kind) const;
    void resetPresetNames(int kind);

    // The 16 bytes of one entry, or null for a kind or index outside the tables.
    uint8_t* nameEntry(int kind, int index);
    const uint8_t* nameEntry(int kind, int index) const;
    static int capacity(int kind) { return isPresetKind(kind) ? presetCapacities[std::size_t(kind)] : 0; }

    // DspChannel names, then Dfx, then Geq, then Scene; 16 bytes each.
    std::array<uint8_t, 3584> presetNameBlock{};
    std::string mcuVersion;
    std::string keyVersion;
    std::string dsp1Version;
    std::string dsp2Version;

  private:
    static std::size_t tableOffset(int kind);
};

// The one instance, created at start before the main window.
extern TData* Data;
