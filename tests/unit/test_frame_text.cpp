// Frames in words, as q50ctl decode prints a trace: one case per kind of frame and direction,
// from the bytes of the wire.
#include "protocol/FrameText.h"
#include "support/Fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parses the hex text; when `length` exceeds the parsed bytes it pads with `fill` up to `length`
// and then sets the final byte to 0x40. So frame("01 20", 5) gives 01 20 00 00 40. A `length` of
// 0, or one not above the parsed size, leaves the bytes exactly as written.
std::vector<uint8_t> frame(const std::string& hex, std::size_t length = 0, uint8_t fill = 0) {
    std::vector<uint8_t> f = hexBytes(hex);
    if (length > f.size()) {
        f.resize(length, fill);
        f.back() = 0x40;
    }
    return f;
}

// Passes the frame's bytes and size to describeFrame; the same bytes can read differently by
// direction, as the probe and its answer below show.
std::string said(const std::vector<uint8_t>& f, FrameDirection d) {
    return describeFrame(f.data(), f.size(), d);
}

// Short names keep each row of the case table on one line.
constexpr auto To = FrameDirection::ToMixer;
constexpr auto From = FrameDirection::FromMixer;

} // namespace

// Each case pairs the wire bytes and direction of one frame with the exact text describeFrame must
// give. An unknown command code is printed in decimal, so 0x99 becomes 153, and bytes that are not
// a frame are printed back with their count.
TEST(FrameText, EveryKindOfFrameInWords) {
    // A 779-byte reply padded with spaces; its first name is copied in at byte 10 so the expected
    // text can quote it.
    std::vector<uint8_t> list1 = frame("01 20 03 0B 00 01 00 01 18 01", 779, ' ');
    const std::string name = "SimDsp 01";
    std::copy(name.begin(), name.end(), list1.begin() + 10);
    // `what` only labels a failure; `text` is compared whole, so any change of wording fails its
    // case.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        FrameDirection direction;
        const char* text;
    } cases[] = {
        {"probe", frame("01 20 03 0B 00 01 00 01 F9 01 40"), To, "LINK_PROBE"},
        {"probe answer", frame("01 20 03 0B 00 01 00 01 F9 01 40"), From, "LINK_PROBE answer"},
        {"list request", frame("01 20 03 0B 00 01 00 01 18 04 40"), To, "PRESET_LIST list 4 (Scene)"},
        {"list reply", list1, From, "PRESET_LIST reply, list 1 (DSP Channel): 48 names, first \"SimDsp 01\""},
        {"name save",
         frame("01 20 03 1D 00 01 00 01 16 04 01 05 53 68 6F 77 20 41 20 20 20 20 20 20 20 20 20 20 40"), To,
         "PRESET_NAME_SAVE kind 4 (Scene) place 6 channel 1 name \"Show A\""},
        {"delete", frame("01 20 03 0C 00 01 00 01 17 02 01 40"), To, "PRESET_DELETE kind 2 (GEQ) place 2"},
        {"read request", frame("01 20 03 0C 00 01 00 01 32 01 03 40"), To,
         "PRESET_DATA_READ request, kind 1 (DSP Channel) place 3"},
        {"read reply", frame("01 20 03 45 00 01 00 01 32 01", 69), From,
         "PRESET_DATA_READ kind 1 (DSP Channel), 69 bytes"},
        {"write", frame("01 20 03 45 00 01 00 01 23 01 05", 69), To,
         "PRESET_DATA_WRITE kind 1 (DSP Channel) channel 5, 69 bytes"},
        {"write scene", frame("01 20 03 62 00 01 00 01 23 04 01", 3938), To,
         "PRESET_DATA_WRITE kind 4 (Scene), 3938 bytes"},
        {"stored", frame("01 20 03 0B 00 01 00 01 33 02 40"), From, "PRESET_DATA_STORED kind 2 (GEQ)"},
        {"export request", frame("01 20 03 0B 00 01 00 01 2F 00 40"), To, "MEMORY_EXPORT request"},
        {"export packet", frame("01 20 03 AC 00 01 00 01 2F 04 01", 4012), From,
         "MEMORY_EXPORT area 4 (scene) packet 1, 4012 bytes"},
        {"import packet", frame("01 20 03 EC 00 01 00 01 31 01 19", 2796), To,
         "MEMORY_IMPORT_DATA area 1 (DSP channel) packet 25, 2796 bytes"},
        {"import ack", frame("01 20 03 0C 00 01 00 01 30 05 1E 40"), From,
         "MEMORY_IMPORT_ACK area 5 (current scene) packet 30"},
        {"begin", frame("01 20 03 0B 00 01 00 01 F8 00 40"), To, "FIRMWARE_BEGIN"},
        {"start main", frame("01 20 03 0F 00 01 00 01 FA 00 04 00 01 01 40"), To,
         "FIRMWARE_START_MAIN target 0 (main controller), 1024 blocks"},
        {"start reply", frame("01 20 03 0E 00 01 00 01 F0 02 00 00 01 40"), From,
         "FIRMWARE_START reply, target 2 (DSP 1) status 1 (not ready)"},
        {"data main", frame("01 20 03 10 00 01 00 01 FB 00 00 05", 1040), To,
         "FIRMWARE_DATA_MAIN target 0 (main controller) block 5"},
        {"data reply", frame("01 20 03 0F 00 01 00 01 F1 03 00 C8 00 00 40"), From,
         "FIRMWARE_DATA reply, target 3 (DSP 2) asks block 200, status 0 (go on)"},
        {"failed block", frame("01 20 03 0F 00 01 00 01 F1 01 00 05 01 00 40"), From,
         "FIRMWARE_DATA reply, target 1 (key panel) asks block 5, status 1 (failed)"},
        {"end of image", frame("04"), To, "END_OF_IMAGE"},
        {"unknown command", frame("01 20 03 0C 00 01 00 01 99 01 02 40"), From,
         "command 153 (not in the catalogue), 12 bytes"},
        {"no frame", frame("02 00 01"), From, "not a frame (3 bytes: 02 00 01)"},
    };
    // The streamed label names the failing case, since every case shares this one assertion.
    for (const Case& c : cases)
        EXPECT_EQ(said(c.bytes, c.direction), c.text) << c.what;
}

// Mixer text loses its trailing spaces and stops at the first zero byte. Control bytes appear as
// lowercase \xNN escapes, including \x0a for a newline, and a backslash is doubled. 0xE9 comes out
// in its two-byte UTF-8 form while 0x9B is escaped. The explicit lengths keep embedded zero and
// control bytes inside the std::string.
TEST(FrameText, MixerTextIsShownEscapedNeverRaw) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"Show A          ", "Show A"},
        {std::string("\x1b[2J\x07\x08\nX", 8), "\\x1b[2J\\x07\\x08\\x0aX"},
        {"back\\slash", "back\\\\slash"},
        {std::string("ab\0cd", 5), "ab"},
        {"\xe9t\xe9\x9b", "\xc3\xa9t\xc3\xa9\\x9b"},
    };
    // The input goes in as raw bytes with its own size, so a zero byte inside it reaches
    // escapeMixerText rather than ending the string early.
    for (const Case& c : cases)
        EXPECT_EQ(escapeMixerText(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()), c.out)
            << c.out;
}
