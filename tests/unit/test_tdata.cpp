// The preset name tables and their list texts.
#include "presets/TData.h"

#include <gtest/gtest.h>

namespace {
const std::string kEmpty = "------empty-----";
}

// Each list text is the index plus one as three digits with leading zeros, a dot, then the place's
// sixteen-character name: index 8 gives "009." and index 103 gives "104.".
TEST(TData, FreshTablesHoldTheEmptyNameInEveryPlace) {
    TData data;
    EXPECT_EQ(data.presetItemText(0, Scene), "001." + kEmpty);
    EXPECT_EQ(data.presetItemText(23, Scene), "024." + kEmpty);
    EXPECT_EQ(data.presetItemText(103, Dfx), "104." + kEmpty);
    EXPECT_EQ(data.presetItemText(8, Geq), "009." + kEmpty);
    EXPECT_EQ(data.presetItemText(98, Dfx), "099." + kEmpty);
    EXPECT_EQ(data.presetItemText(99, Dfx), "100." + kEmpty);
    EXPECT_TRUE(data.mcuVersion.empty() && data.keyVersion.empty() && data.dsp1Version.empty() &&
                data.dsp2Version.empty());
    // All 224 places, and nothing else, in the block.
    EXPECT_EQ(data.presetNameBlock.size(), 224u * 16u);
    // Every place in the block, not only the ones read above, must hold the empty name byte for
    // byte.
    for (std::size_t i = 0; i < data.presetNameBlock.size(); i += 16)
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data.presetNameBlock[i]), 16), kEmpty) << i;
}

TEST(TData, SetPresetNamePadsOrCutsToSixteen) {
    TData data;
    data.setPresetName(Geq, 2, "Rock");
    // Shorter names are padded with spaces to sixteen characters and longer ones are cut after the
    // sixteenth; an empty name becomes sixteen spaces, not the empty-name text.
    EXPECT_EQ(data.presetItemText(2, Geq), "003.Rock            ");
    data.setPresetName(Dfx, 103, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(data.presetItemText(103, Dfx), "104.ABCDEFGHIJKLMNOP");
    data.setPresetName(Scene, 0, "");
    EXPECT_EQ(data.presetItemText(0, Scene), "001." + std::string(16, ' '));
    // Other tables and neighbours untouched.
    EXPECT_EQ(data.presetItemText(1, Geq), "002." + kEmpty);
    EXPECT_EQ(data.presetItemText(2, DspChannel), "003." + kEmpty);
}

TEST(TData, TablesLieInTheDevicesOrder) {
    TData data;
    data.setPresetName(DspChannel, 0, "d");
    data.setPresetName(Dfx, 0, "x");
    data.setPresetName(Geq, 0, "g");
    data.setPresetName(Scene, 0, "s");
    // Offsets in the block: DspChannel at byte 0, Dfx after 48 places (byte 768), Geq after 152
    // (byte 2432), Scene after 200 (byte 3200), so the tables hold 48, 104, 48 and 24 places.
    EXPECT_EQ(data.presetNameBlock[0], 'd');
    EXPECT_EQ(data.presetNameBlock[48 * 16], 'x');
    EXPECT_EQ(data.presetNameBlock[(48 + 104) * 16], 'g');
    EXPECT_EQ(data.presetNameBlock[(48 + 104 + 48) * 16], 's');
}

TEST(TData, OutOfRangeKindsAndPlacesAreHarmless) {
    TData data;
    const auto before = data.presetNameBlock;
    // Unknown kinds and places outside their table must write nothing, even where the computed
    // position would still lie inside the block.
    data.setPresetName(7, 0, "x");
    data.setPresetName(-1, 0, "x");
    data.setPresetName(Geq, 48, "x"); // one past the table would be the Scene table's first name
    data.setPresetName(Scene, 24, "x");
    data.setPresetName(Dfx, -1, "x");
    data.resetPresetNames(9);
    EXPECT_EQ(data.presetNameBlock, before);
    // For a place that does not exist the text is the number alone, with no name after the dot.
    EXPECT_EQ(data.presetItemText(5, 7), "006.");
    EXPECT_EQ(data.presetItemText(24, Scene), "025.");
    EXPECT_EQ(data.nameEntry(DspChannel, 48), nullptr);
}

TEST(TData, ZeroBytesFromTheMixerShowAsBlanks) {
    TData data;
    // nameEntry points into the block itself, so bytes copied there change the list text directly;
    // zero bytes show as spaces.
    uint8_t* entry = data.nameEntry(Scene, 3);
    const char name[16] = {'A', 0, 'B'};
    std::copy(name, name + 16, entry);
    EXPECT_EQ(data.presetItemText(3, Scene), "004.A B             ");
    // Resetting one kind puts the empty name back in each of its places.
    data.resetPresetNames(Scene);
    EXPECT_EQ(data.presetItemText(3, Scene), "004." + kEmpty);
}
