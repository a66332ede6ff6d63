// The simulator's answers, byte for byte, over TCP loopback and over its pseudo-terminal alike.
#include "support/Fakes.h"
#include "support/SimProcess.h"
#include "support/SimWire.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

using Transport = SimWire::Kind;

std::unique_ptr<SimWire> connect(SimProcess& sim, Transport t) {
    // Returns a null pointer when the simulator cannot be reached; startWith asserts on that.
    return t == Transport::Tcp ? SimWire::connectTcp(sim.tcpHost(), sim.tcpPort())
                               : SimWire::openPty(sim.ptyPath());
}

void expectHead(const WireBytes& f, uint8_t command, size_t length) {
    // ASSERT_EQ in a void helper only ends the helper, but the length check runs first, so later
    // indexing stays inside the frame.
    ASSERT_EQ(f.size(), length);
    EXPECT_EQ(hexOf(WireBytes(f.begin(), f.begin() + 3)), "01 20 03");
    // Byte 3 holds only the low byte of the length. For 779 = 0x30B it reads 0x0B, which is why
    // longer frames are checked by size and not by this byte.
    EXPECT_EQ(f[3], uint8_t(length & 0xFF));
    EXPECT_EQ(hexOf(WireBytes(f.begin() + 4, f.begin() + 8)), "00 01 00 01");
    EXPECT_EQ(f[8], command);
}

std::string nameAt(const WireBytes& f, size_t index) {
    // Names are 16-byte fields starting at byte 10. Index 5, for example, covers bytes 90 to 105.
    return std::string(f.begin() + 10 + long(index * 16), f.begin() + 26 + long(index * 16));
}

class SimWireTest : public testing::TestWithParam<Transport> {
  protected:
    // Every test starts from a fresh simulator with no options, so changes a test makes to names,
    // presets or memory do not carry over.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startWith({})); }
    void startWith(const QStringList& args) {
        // The link is released before the simulator stops, and a new one is opened after it
        // starts, because the old link belonged to the stopped process.
        link.reset();
        sim.stop();
        ASSERT_TRUE(sim.start(args)) << sim.error().toStdString();
        link = connect(sim, GetParam());
        ASSERT_TRUE(link) << "cannot reach the simulator";
        // The link's utype setting follows whether --utype was among the simulator options.
        link->setUtype(args.contains("--utype"));
    }
    WireBytes frame(int timeoutMs = 5000) {
        auto f = link->readFrame(timeoutMs);
        return f ? *f : WireBytes{};
    }
    SimProcess sim;
    std::unique_ptr<SimWire> link;
};

TEST_P(SimWireTest, ProbeIsAnsweredAndLogged) {
    // The probe is written out byte for byte and checked against the builder, so the builder, the
    // wire and the simulator's log all agree.
    const WireBytes probe = hexBytes("01 20 03 0B 00 01 00 01 F9 01 40");
    ASSERT_EQ(probe, wire::linkProbe());
    ASSERT_TRUE(link->send(probe));
    EXPECT_FALSE(frame().empty());
    ASSERT_TRUE(sim.waitForFrames(1));
    EXPECT_EQ(sim.receivedFrames().front(), probe);
}

TEST_P(SimWireTest, NameListsHaveTheirLengthsAndDefaultNames) {
    struct Case {
        int list;
        size_t length;
        size_t places;
        const char* first;
        const char* last;
    };
    // Each length is 10 header bytes, 16 bytes per name and one closing 0x40. For list 1: 10 + 48
    // × 16 + 1 = 779.
    const Case cases[] = {{1, 779, 48, "SimDsp 01       ", "SimDsp 48       "},
                          {2, 779, 48, "SimGeq 01       ", "SimGeq 48       "},
                          {3, 1675, 104, "SimDfx 001      ", "SimDfx 104      "},
                          {4, 395, 24, "SimScene 01     ", "SimScene 24     "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        ASSERT_TRUE(link->send(wire::presetList(c.list)));
        const WireBytes f = frame();
        expectHead(f, 0x18, c.length);
        EXPECT_EQ(f[9], c.list);
        EXPECT_EQ(nameAt(f, 0), c.first);
        EXPECT_EQ(nameAt(f, c.places - 1), c.last);
        EXPECT_EQ(f.back(), 0x40);
    }
}

TEST_P(SimWireTest, NameSaveAndDeleteChangeTheListAndTheDump) {
    // The 16-byte name goes in before the closing byte, and byte 3 is set to the new length: 13 +
    // 16 = 29.
    WireBytes save = wire::request(0x16, {0x04, 0x01, 0x05});
    save.insert(save.end() - 1,
                {'R', 'o', 'c', 'k', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
    save[3] = uint8_t(save.size());
    ASSERT_EQ(save.size(), 29u);
    ASSERT_TRUE(link->send(save));
    ASSERT_TRUE(link->send(wire::request(0x17, {0x03, 0x00}))); // delete DFX place 0
    ASSERT_TRUE(link->send(wire::presetList(4)));
    const WireBytes scenes = frame();
    ASSERT_EQ(scenes.size(), 395u);
    EXPECT_EQ(nameAt(scenes, 5), "Rock            ");
    ASSERT_TRUE(link->send(wire::presetList(3)));
    // After the delete, place 0 of list 3 reads as the empty placeholder.
    EXPECT_EQ(nameAt(frame(), 0), "------empty-----");

    const QByteArray names = sim.outFile("names.bin");
    // names.bin holds all 48 + 48 + 104 + 24 = 224 names of 16 bytes in list order, so scene place
    // 5 starts at (48 + 48 + 104 + 5) × 16 = 3280 bytes.
    ASSERT_EQ(names.size(), 224 * 16);
    EXPECT_EQ(names.mid((48 + 48 + 104 + 5) * 16, 16), "Rock            ");
    EXPECT_EQ(names.mid((48 + 48) * 16, 16), "------empty-----");
}

TEST_P(SimWireTest, PresetReadsHaveTheKindsSizesAndTheNastyScene) {
    // Reply lengths for preset kinds 1 to 4, indexed by kind − 1.
    const size_t sizes[] = {69, 44, 25, 3938};
    for (int kind = 1; kind <= 4; ++kind) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(link->send(wire::request(0x32, {uint8_t(kind), 0x03})));
        const WireBytes f = frame();
        expectHead(f, 0x32, sizes[kind - 1]);
        EXPECT_EQ(f[9], kind);
        EXPECT_EQ(f[10], 3);
        EXPECT_EQ(f.back(), 0x40);
        if (kind == 4) {
            // 3938 is 0xF62. A receiver that took byte 3 as the length would read 0x62 = 98 and
            // end the frame at index 97, which here is a 0x40 that looks like an end byte.
            EXPECT_EQ(f[0x62 - 1], 0x40) << "a scene preset that a byte-3 receiver would cut at 98 bytes";
        }
    }
    // The same place reads the same twice.
    ASSERT_TRUE(link->send(wire::request(0x32, {0x01, 0x07})));
    const WireBytes a = frame();
    ASSERT_TRUE(link->send(wire::request(0x32, {0x01, 0x07})));
    EXPECT_EQ(frame(), a);
}

TEST_P(SimWireTest, UtypeScenePresetIs3939Bytes) {
    ASSERT_NO_FATAL_FAILURE(startWith({"--utype"}));
    ASSERT_TRUE(link->send(wire::request(0x32, {0x04, 0x01})));
    expectHead(frame(), 0x32, 3939);
}

// Each preset is read, turned into a write by setting byte 8 to 0x23, and sent back. Kind 1 is
// moved to place 5 through byte 10.
TEST_P(SimWireTest, PresetWriteIsStoredAndConfirmed) {
    for (int kind : {1, 4}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(link->send(wire::request(0x32, {uint8_t(kind), 0x02})));
        WireBytes preset = frame();
        ASSERT_FALSE(preset.empty());
        preset[8] = 0x23;
        if (kind == 1)
            preset[10] = 5;
        ASSERT_TRUE(link->send(preset));
        const WireBytes stored = frame();
        expectHead(stored, 0x33, 11);
        EXPECT_EQ(stored[9], kind);
        EXPECT_EQ(stored[10], 0x40);
        const QByteArray dump = sim.outFile(QString("preset%1.bin").arg(kind));
        EXPECT_EQ(WireBytes(dump.begin(), dump.end()), preset);
    }
    // Each line of preset-writes.txt is kind, place and length: "1 5 69" and "4 2 3938".
    EXPECT_EQ(sim.outFile("preset-writes.txt"), "1 5 69\n4 2 3938\n");
}

TEST_P(SimWireTest, MemoryExportSendsThirtyPacketsWithTheNastyByte) {
    ASSERT_TRUE(link->send(wire::memoryExport()));
    // The area byte expected in byte 9 of each export packet, indexed by packet number − 1.
    const int areas[] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                         4, 4, 4, 4, 4, 4, 4, 4, 4, 1, 1, 3, 3, 2, 5};
    WireBytes all;
    for (int k = 1; k <= 30; ++k) {
        SCOPED_TRACE(k);
        const WireBytes p = frame();
        expectHead(p, 0x2F, wire::memoryPacketSize(k));
        EXPECT_EQ(p[9], areas[k - 1]);
        EXPECT_EQ(p[10], k);
        EXPECT_EQ(p.back(), 0x40);
        // p[3] is the low byte of the length. The byte where a receiver trusting it would stop
        // must be 0x40, so such a receiver cuts the packet at a plausible end.
        EXPECT_EQ(p[p[3] - 1], 0x40) << "the packet must hold 0x40 where byte 3 would cut it";
        EXPECT_GT(std::count(p.begin() + 11, p.end() - 1, 0x40), 100);
        EXPECT_GT(std::count(p.begin() + 11, p.end() - 1, 0x01), 50);
        all.insert(all.end(), p.begin(), p.end());
    }
    // The thirty packets together make 113768 bytes, and memory.bin must hold exactly that byte
    // stream.
    ASSERT_EQ(all.size(), 113768u);
    EXPECT_EQ(all[171], 0x40);
    const QByteArray dump = sim.outFile("memory.bin");
    EXPECT_EQ(WireBytes(dump.begin(), dump.end()), all);
}

TEST_P(SimWireTest, MemoryImportIsAcknowledgedAndStored) {
    ASSERT_TRUE(link->send(wire::memoryExport()));
    std::vector<WireBytes> packets;
    for (int k = 1; k <= 30; ++k)
        packets.push_back(frame());
    ASSERT_EQ(packets.back().size(), 4012u);

    // Send back changed packets 1, 25 and 30 as import data.
    for (int k : {1, 25, 30}) {
        SCOPED_TRACE(k);
        WireBytes p = packets[k - 1];
        p[8] = 0x31;
        // Byte 20 is set to 0xA0 + k, so each stored packet can be told apart from its exported
        // form.
        p[20] = uint8_t(0xA0 + k);
        ASSERT_TRUE(link->send(p));
        const WireBytes ack = frame();
        ASSERT_GE(ack.size(), 11u);
        // The acknowledgement's byte 3 must equal its own length, with command 0x30, the packet's
        // area in byte 9 and its number in byte 10.
        EXPECT_EQ(ack[3], ack.size());
        EXPECT_EQ(ack[8], 0x30);
        EXPECT_EQ(ack[9], p[9]);
        EXPECT_EQ(ack[10], k);
        EXPECT_EQ(ack.back(), 0x40);
        // The kept copy takes the changed byte 20 but keeps byte 8 as exported, because memory.bin
        // is expected to hold the packets in their export form.
        packets[k - 1][20] = p[20];
    }
    WireBytes expected;
    for (const auto& p : packets)
        expected.insert(expected.end(), p.begin(), p.end());
    const QByteArray dump = sim.outFile("memory.bin");
    EXPECT_EQ(WireBytes(dump.begin(), dump.end()), expected) << "stored as exported again: byte 8 back to 47";

    // A packet whose area does not fit its number is not acknowledged.
    WireBytes wrong = packets[0];
    wrong[8] = 0x31;
    // Packet 1's area with number 25 does not match. The next frame must be the probe's 0xF9
    // reply, which shows that no acknowledgement came before it.
    wrong[10] = 25;
    ASSERT_TRUE(link->send(wrong));
    ASSERT_TRUE(link->send(wire::linkProbe()));
    EXPECT_EQ(frame()[8], 0xF9);
}

TEST_P(SimWireTest, FirmwareExchangeAsksEachBlockAndWritesTheImage) {
    const int blocks = 3;
    WireBytes image(blocks * 1024);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + i / 1024);

    ASSERT_TRUE(link->send(wire::firmwareBegin()));
    ASSERT_TRUE(link->send(wire::firmwareStart(0, blocks)));
    const WireBytes start = frame();
    expectHead(start, 0xFA, 15);
    EXPECT_EQ(start[9], 0);
    EXPECT_EQ(start[12], 0) << "ready";
    EXPECT_EQ(start[14], 0x40);

    int next = 0;
    while (next < blocks) {
        // The block sent is whichever the last reply asked for, not a loop counter, just as the
        // tool drives the exchange.
        ASSERT_TRUE(link->send(wire::firmwareData(0, next, image.data() + next * 1024)));
        const WireBytes r = frame();
        expectHead(r, 0xFB, 15);
        EXPECT_EQ(r[9], 0);
        EXPECT_EQ(r[12], 0);
        ASSERT_EQ(r[10] * 256 + r[11], next + 1);
        next = r[10] * 256 + r[11];
    }
    // The image file is written apart from the replies, so the test polls until it holds all 3072
    // bytes.
    ASSERT_TRUE(waitUntil([&] { return sim.outFile("target0.bin").size() == blocks * 1024; }));
    const QByteArray got = sim.outFile("target0.bin");
    EXPECT_EQ(WireBytes(got.begin(), got.end()), image);

    // Target 2 with no blocks: the tool answers the ready reply with END_OF_IMAGE.
    ASSERT_TRUE(link->send(wire::firmwareStart(2, 0)));
    expectHead(frame(), 0xF0, 15);
    // The single byte 0x04 is the tool's end-of-image answer, and the simulator confirms it with
    // 0xF1, target 2 and block 0.
    ASSERT_TRUE(link->send({0x04}));
    const WireBytes done = frame();
    expectHead(done, 0xF1, 15);
    EXPECT_EQ(done[9], 2);
    EXPECT_EQ(done[10] * 256 + done[11], 0);

    const auto received = sim.receivedFrames();
    // The frames received are the begin, the start of target 0, its three blocks, the start of
    // target 2 and the 0x04: 2 + 3 + 2 = 7.
    ASSERT_EQ(received.size(), 2u + blocks + 2u);
    EXPECT_EQ(received.front(), wire::firmwareBegin());
    EXPECT_EQ(received.back(), WireBytes{0x04});
}

TEST_P(SimWireTest, NoiseBeforeAFrameIsSkippedAndLogged) {
    // The noise includes 0x01 0x20 pairs that look like the start of a frame. Only the probe that
    // follows may be logged as a frame, and the noise is logged under SKIP.
    WireBytes bytes = {0x00, 0xFF, 0x01, 0x20, 0x99, 0x01, 0x55};
    const WireBytes probe = wire::linkProbe();
    bytes.insert(bytes.end(), probe.begin(), probe.end());
    ASSERT_TRUE(link->send(bytes));
    EXPECT_EQ(frame()[8], 0xF9);
    ASSERT_TRUE(sim.waitForFrames(1));
    EXPECT_EQ(sim.receivedFrames(), std::vector<WireBytes>{probe});
    EXPECT_FALSE(sim.logLines("SKIP").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Links, SimWireTest, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return info.param == Transport::Tcp ? "Tcp" : "Pty"; });

} // namespace
