// Every sender's bytes on the wire, the silent drop without a connected link, and the trace.
#include "protocol/Commands.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

#include <functional>

// Each sender gets a fresh fake link and must write exactly one frame with exactly these bytes.
TEST(Commands, ShortRequestsByteForByte) {
    struct Case {
        const char* name;
        std::function<void(ActiveLink&)> send;
        const char* hex;
    };
    // The expected frames show the block count in big-endian order (1024 as 04 00, 200 as 00 C8),
    // the delete slot sent as given (23 as 17), and the read slot sent plus one (47 as 30, 0 as
    // 01).
    const std::vector<Case> cases = {
        {"list 1", [](ActiveLink& l) { requestPresetList(l, 1); }, "01 20 03 0B 00 01 00 01 18 01 40"},
        {"list 4", [](ActiveLink& l) { requestPresetList(l, 4); }, "01 20 03 0B 00 01 00 01 18 04 40"},
        {"export", [](ActiveLink& l) { sendMemoryExportRequest(l); }, "01 20 03 0B 00 01 00 01 2F 00 40"},
        {"begin", [](ActiveLink& l) { sendFirmwareBegin(l); }, "01 20 03 0B 00 01 00 01 F8 00 40"},
        {"start main 1024 blocks", [](ActiveLink& l) { sendFirmwareStart(l, 0, 1024); },
         "01 20 03 0F 00 01 00 01 FA 00 04 00 01 01 40"},
        {"start dsp2 200 blocks", [](ActiveLink& l) { sendFirmwareStart(l, 3, 200); },
         "01 20 03 0F 00 01 00 01 F0 03 00 C8 01 01 40"},
        {"delete dfx 0", [](ActiveLink& l) { sendPresetDelete(l, 2, 0); },
         "01 20 03 0C 00 01 00 01 17 03 00 40"},
        {"delete scene 23", [](ActiveLink& l) { sendPresetDelete(l, 3, 23); },
         "01 20 03 0C 00 01 00 01 17 04 17 40"},
        {"read dfx 0", [](ActiveLink& l) { sendPresetDataRead(l, 2, 0); },
         "01 20 03 0C 00 01 00 01 32 03 01 40"},
        {"read dsp 47", [](ActiveLink& l) { sendPresetDataRead(l, 0, 47); },
         "01 20 03 0C 00 01 00 01 32 01 30 40"},
    };
    for (const auto& c : cases) {
        LinkWithFake f;
        c.send(f.link);
        EXPECT_EQ(f.writtenHex(), std::vector<std::string>{c.hex}) << c.name;
    }
}

// The probe takes a client pointer, not a link; a disconnected client or a null pointer gets
// nothing, and neither call crashes.
TEST(Commands, LinkProbeGoesToTheGivenClientOnly) {
    FakeClient probe;
    sendLinkProbe(&probe);
    ASSERT_EQ(probe.writes.size(), 1u);
    EXPECT_EQ(toHex(probe.writes[0]), "01 20 03 0B 00 01 00 01 F9 01 40");
    probe.connected = false;
    sendLinkProbe(&probe);
    sendLinkProbe(nullptr);
    EXPECT_EQ(probe.writes.size(), 1u);
}

// The 16 name bytes are copied into the frame, and a null name becomes 16 zero bytes. The first
// and third arguments are sent plus one (3 as 04, 8 as 09), and the second as given (5 as 05).
TEST(Commands, PresetNameSaveCarriesTheNameAndZeroesWithout) {
    LinkWithFake f;
    const auto name = hexBytes("52 6F 63 6B 20 20 20 20 20 20 20 20 20 20 20 20"); // "Rock" + 12 blanks
    sendPresetNameSave(f.link, 3, 5, 0, name.data());
    sendPresetNameSave(f.link, 1, 2, 8, nullptr);
    ASSERT_EQ(f.client->writes.size(), 2u);
    EXPECT_EQ(toHex(f.client->writes[0]),
              "01 20 03 1D 00 01 00 01 16 04 01 05 52 6F 63 6B 20 20 20 20 20 20 20 20 20 20 20 20 40");
    EXPECT_EQ(toHex(f.client->writes[1]),
              "01 20 03 1D 00 01 00 01 16 02 09 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 40");
}

TEST(Commands, FirmwareBlockFrameAndEndOfImage) {
    // Two blocks of distinct bytes, so a payload taken from the wrong offset would not compare
    // equal.
    std::vector<uint8_t> image(2 * kFirmwareBlockSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + 3);
    LinkWithFake f;
    sendFirmwareBlock(f.link, 1, 0, image.data(), 2);
    sendFirmwareBlock(f.link, 0, 2, image.data(), 2);
    sendFirmwareBlock(f.link, 2, 1, image.data(), 2); // past the image
    sendFirmwareBlock(f.link, 0, 1, nullptr, 0);      // empty image
    ASSERT_EQ(f.client->writes.size(), 4u);

    const auto& main = f.client->writes[0];
    // 1040 bytes is a 12-byte header, the 1024-byte block taken from image + 1024 because the
    // second argument is block 1, and a 4-byte tail.
    ASSERT_EQ(main.size(), 1040u);
    EXPECT_EQ(toHex({main.begin(), main.begin() + 12}), "01 20 03 10 00 01 00 01 FB 00 00 01");
    EXPECT_TRUE(std::equal(main.begin() + 12, main.begin() + 1036, image.begin() + 1024));
    EXPECT_EQ(toHex({main.end() - 4, main.end()}), "00 00 00 40");

    const auto& dsp1 = f.client->writes[1];
    EXPECT_EQ(toHex({dsp1.begin(), dsp1.begin() + 12}), "01 20 03 10 00 01 00 01 F1 02 00 00");
    EXPECT_TRUE(std::equal(dsp1.begin() + 12, dsp1.begin() + 1036, image.begin()));

    // A block index at or past the image's block count, and an empty image, both send the single
    // byte 04 instead of a frame.
    EXPECT_EQ(toHex(f.client->writes[2]), "04");
    EXPECT_EQ(toHex(f.client->writes[3]), "04");
}

TEST(Commands, StoredFramesGoBackWithOnlyTheirCommandAndDestinationChanged) {
    // A stored frame is sent back with only bytes 8 and 10 changed. Byte 3, set to 99, shows that
    // the rest is left untouched.
    auto stored = makeFrame(69, 0x32, {0x01, 0x07, 0xAA}, 0x5A);
    stored[3] = 0x99; // whatever the mixer put there goes back unchanged
    LinkWithFake f;
    sendPresetDataWrite(f.link, stored.data(), stored.size(), 0, 4);
    sendPresetDataWrite(f.link, stored.data(), stored.size(), 3, 4);
    ASSERT_EQ(f.client->writes.size(), 2u);
    auto expected = stored;
    expected[8] = 0x23;
    // For destination type 0, byte 10 becomes slot 4 plus one.
    expected[10] = 0x05;
    EXPECT_EQ(toHex(f.client->writes[0]), toHex(expected));
    expected[10] = 0x07; // a scene keeps its byte 10
    EXPECT_EQ(toHex(f.client->writes[1]), toHex(expected));

    const auto packet = makeFrame(2796, 0x2F, {0x01, 0x19}, 0x40);
    EXPECT_TRUE(sendMemoryImportPacket(f.link, packet.data(), packet.size()));
    auto sent = packet;
    // An import packet is resent with only byte 8 changed, from 2F to 31, and the call returns
    // true.
    sent[8] = 0x31;
    EXPECT_EQ(f.client->writes.back(), sent);
}

TEST(Commands, EverySenderDropsSilentlyWithoutAConnectedClient) {
    const std::vector<uint8_t> stored = makeFrame(69, 0x32, {0x01});
    const std::vector<uint8_t> image(kFirmwareBlockSize);
    // Covers every sender in this file, with both firmware block variants.
    const std::vector<std::function<void(ActiveLink&)>> senders = {
        [](ActiveLink& l) { requestPresetList(l, 1); },
        [](ActiveLink& l) { sendMemoryExportRequest(l); },
        [&](ActiveLink& l) { EXPECT_FALSE(sendMemoryImportPacket(l, stored.data(), stored.size())); },
        [](ActiveLink& l) { sendFirmwareBegin(l); },
        [](ActiveLink& l) { sendFirmwareStart(l, 0, 1); },
        [&](ActiveLink& l) { sendFirmwareBlock(l, 0, 0, image.data(), 1); },
        [&](ActiveLink& l) { sendFirmwareBlock(l, 1, 0, image.data(), 1); },
        [](ActiveLink& l) { sendPresetNameSave(l, 0, 0, 0, nullptr); },
        [](ActiveLink& l) { sendPresetDelete(l, 0, 0); },
        [](ActiveLink& l) { sendPresetDataRead(l, 0, 0); },
        [&](ActiveLink& l) { sendPresetDataWrite(l, stored.data(), stored.size(), 0, 0); },
    };
    for (std::size_t i = 0; i < senders.size(); ++i) {
        // A default ActiveLink has no client, so each sender must simply return.
        ActiveLink none;
        senders[i](none); // no client at all: no crash, nothing to write to

        LinkWithFake down;
        down.client->connected = false;
        senders[i](down.link);
        EXPECT_TRUE(down.client->writes.empty()) << "sender " << i;
    }
}

TEST(Commands, TraceTexts) {
    {
        TraceCapture trace;
        LinkWithFake f;
        sendFirmwareStart(f.link, 3, 200);
        sendMemoryExportRequest(f.link);
        sendPresetNameSave(f.link, 3, 5, 0, nullptr);
        sendPresetDelete(f.link, 2, 0);
        sendPresetDataRead(f.link, 2, 0);
        // Only the firmware start line is framed by CR LF; the other senders write a label, " -- "
        // and the frame in hex.
        EXPECT_EQ(
            trace.lines,
            (std::vector<std::string>{
                "\r\n SendData: 3  01 20 03 0F 00 01 00 01 F0 03 00 C8 01 01 40 \r\n ",
                "memory export -- 01 20 03 0B 00 01 00 01 2F 00 40",
                "save presetname to device -- 01 20 03 1D 00 01 00 01 16 04 01 05 00 00 00 00 00 00 00 00 "
                "00 00 00 00 00 00 00 00 40",
                "send delete preset -- 01 20 03 0C 00 01 00 01 17 03 00 40",
                "load preset from device -- 01 20 03 0C 00 01 00 01 32 03 01 40",
            }));
    }
    {
        // Without a link the firmware start line is not written; the export line still is.
        TraceCapture trace;
        // Without a link, the firmware start writes no trace line, while the export request still
        // logs its line.
        ActiveLink none;
        sendFirmwareStart(none, 0, 1);
        sendMemoryExportRequest(none);
        EXPECT_EQ(trace.lines, std::vector<std::string>{"memory export -- 01 20 03 0B 00 01 00 01 2F 00 40"});
    }
}
