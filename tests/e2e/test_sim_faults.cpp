// Fault injection: each option changes the one answer it names, over TCP and the pseudo-terminal.
#include "support/SimProcess.h"
#include "support/SimWire.h"

#include <QThread>
#include <gtest/gtest.h>

namespace {

using Transport = SimWire::Kind;

const uint8_t zeros[1024] = {};

class SimFaultTest : public testing::TestWithParam<Transport> {
  protected:
    // ASSERT_TRUE inside a void helper only leaves the helper, so callers wrap start in
    // ASSERT_NO_FATAL_FAILURE to stop the test when the simulator does not start or cannot be
    // reached.
    void start(const QStringList& args) {
        ASSERT_TRUE(sim.start(args)) << sim.error().toStdString();
        reconnect();
    }
    void reconnect() {
        // The transport comes from the test parameter, so every test below runs once over TCP and
        // once over the pseudo-terminal. The drop test calls this again to open a fresh link after
        // a hang-up.
        link = GetParam() == Transport::Tcp ? SimWire::connectTcp(sim.tcpHost(), sim.tcpPort())
                                            : SimWire::openPty(sim.ptyPath());
        ASSERT_TRUE(link);
    }
    WireBytes frame(int timeoutMs = 5000) {
        auto f = link->readFrame(timeoutMs);
        // A timeout gives an empty WireBytes, so the tests check .empty() to mean "nothing was
        // answered in the wait".
        return f ? *f : WireBytes{};
    }
    // Sends a data block and returns (next block, status) of the reply; (-1, -1) without one.
    std::pair<int, int> block(int target, int n, int timeoutMs = 5000) {
        // Every block carries the 1024 bytes of zeros as its payload.
        EXPECT_TRUE(link->send(wire::firmwareData(target, n, zeros)));
        const WireBytes r = frame(timeoutMs);
        // Anything shorter than a 15-byte firmware reply counts as no reply, which the silence
        // tests expect as (-1, -1).
        if (r.size() < 15)
            return {-1, -1};
        // The next block is big-endian in bytes 10 and 11 and the status is byte 12; for example,
        // r[10] = 0, r[11] = 2, r[12] = 0 gives (2, 0).
        return {r[10] * 256 + r[11], r[12]};
    }
    SimProcess sim;
    std::unique_ptr<SimWire> link;
};

TEST_P(SimFaultTest, NotReadyTarget) {
    // With --not-ready 1, target 0 still answers ready (status 0). Target 1 answers with a 15-byte
    // reply whose command is 0xF0, whose target byte is 1 and whose status is not zero.
    ASSERT_NO_FATAL_FAILURE(start({"--not-ready", "1"}));
    ASSERT_TRUE(link->send(wire::firmwareStart(0, 2)));
    EXPECT_EQ(frame()[12], 0);
    ASSERT_TRUE(link->send(wire::firmwareStart(1, 2)));
    const WireBytes r = frame();
    ASSERT_EQ(r.size(), 15u);
    EXPECT_EQ(r[8], 0xF0);
    EXPECT_EQ(r[9], 1);
    EXPECT_NE(r[12], 0);
}

TEST_P(SimFaultTest, FailedAndRepeatedBlocks) {
    // Fault options: block 2 of target 3 fails and block 1 of target 3 is asked for again once.
    // Trace: block 0 gives next 1; the first block 1 gives next 1 again; the second block 1 gives
    // next 2; block 2 gives status 1.
    ASSERT_NO_FATAL_FAILURE(start({"--fail-block", "3:2", "--repeat-block", "3:1"}));
    ASSERT_TRUE(link->send(wire::firmwareStart(3, 4)));
    ASSERT_EQ(frame()[12], 0);
    EXPECT_EQ(block(3, 0), std::make_pair(1, 0));
    EXPECT_EQ(block(3, 1), std::make_pair(1, 0)) << "block 1 asked again";
    EXPECT_EQ(block(3, 1), std::make_pair(2, 0)) << "only once";
    EXPECT_EQ(block(3, 2).second, 1) << "failed";
}

TEST_P(SimFaultTest, SilentFromABlockOn) {
    // Silence starts at block 1 of target 0. The short 300 ms waits keep the test fast, since no
    // answer is expected. The four logged frames are the start, block 0, block 1 and the probe.
    ASSERT_NO_FATAL_FAILURE(start({"--silent-from", "0:1"}));
    ASSERT_TRUE(link->send(wire::firmwareStart(0, 3)));
    ASSERT_EQ(frame()[12], 0);
    EXPECT_EQ(block(0, 0), std::make_pair(1, 0));
    EXPECT_EQ(block(0, 1, 300), std::make_pair(-1, -1));
    ASSERT_TRUE(link->send(wire::linkProbe()));
    EXPECT_TRUE(frame(300).empty()) << "nothing is answered any more";
    EXPECT_TRUE(sim.waitForFrames(4)) << "but everything is still logged";
}

TEST_P(SimFaultTest, DroppedLinkAtABlockThenServedAgain) {
    ASSERT_NO_FATAL_FAILURE(start({"--drop-at", "2:1"}));
    // The first pseudo-terminal path is kept so that, after the drop, the test can wait for the
    // simulator to offer a different one before reconnecting.
    const QString firstPty = sim.ptyPath();
    ASSERT_TRUE(link->send(wire::firmwareStart(2, 3)));
    ASSERT_EQ(frame()[12], 0);
    EXPECT_EQ(block(2, 0), std::make_pair(1, 0));
    ASSERT_TRUE(link->send(wire::firmwareData(2, 1, zeros)));
    EXPECT_TRUE(link->waitForHangUp());
    if (GetParam() == Transport::Pty) {
        // Over TCP the same port is reconnected directly. Over the pseudo-terminal the new path
        // must exist first, or reconnect would open nothing.
        ASSERT_TRUE(sim.waitForNewPty(firstPty));
    }
    ASSERT_NO_FATAL_FAILURE(reconnect());
    EXPECT_EQ(block(2, 1), std::make_pair(2, 0))
        << "the drop happens once; the block is taken on the new link";
    EXPECT_EQ(block(2, 2), std::make_pair(3, 0));
    // The image file is written apart from the replies, so the test polls until all three blocks
    // (3 × 1024 = 3072 bytes) are on disk.
    EXPECT_TRUE(waitUntil([&] { return sim.outFile("target2.bin").size() == 3 * 1024; }));
}

// The main controller's restart once target 0 is complete: the reply asking the block after its
// last still comes; then a TCP link is closed and connects are refused for a while, and every
// link is silent for a while (a pseudo-terminal stays open). Both end by themselves.
TEST_P(SimFaultTest, RestartAfterTheMainControllerDropsTcpAndFallsSilent) {
    // Both phases follow the last block of target 0: a dropped TCP link with refused connects, and
    // a silent link. The option values set how long they last.
    ASSERT_NO_FATAL_FAILURE(start({"--reboot-drop", "0.5", "--reboot-silent", "0.5"}));
    ASSERT_TRUE(link->send(wire::firmwareStart(0, 2)));
    ASSERT_EQ(frame()[12], 0);
    EXPECT_EQ(block(0, 0), std::make_pair(1, 0));
    EXPECT_EQ(block(0, 1), std::make_pair(2, 0)) << "the end of the image is still answered";
    if (GetParam() == Transport::Tcp) {
        EXPECT_TRUE(link->waitForHangUp());
        // The 200 ms connect timeout is far shorter than the restart, so a null link here means
        // the connect was refused.
        EXPECT_EQ(SimWire::connectTcp(sim.tcpHost(), sim.tcpPort(), 200), nullptr)
            << "refused while it restarts";
        // The log line marks the end of the refusal, so the reconnect below is not made too early.
        ASSERT_TRUE(sim.waitForLog("listening again"));
        reconnect();
    } else {
        ASSERT_TRUE(link->send(wire::linkProbe()));
        EXPECT_TRUE(frame(200).empty()) << "silent while it restarts";
        EXPECT_TRUE(sim.waitForLog("restarting: frame not answered"));
    }
    // Answered again once the restart is over, on the same port or the same terminal.
    bool answered = false;
    // Probes poll for up to 30 × 100 ms, about three seconds, and the loop stops at the first
    // answer.
    for (int i = 0; i < 30 && !answered; ++i) {
        ASSERT_TRUE(link->send(wire::linkProbe()));
        answered = !frame(100).empty();
    }
    EXPECT_TRUE(answered);
}

TEST_P(SimFaultTest, MemoryExportWithheldPacketAndDropAfterPacket) {
    // Export packet 12 is withheld and the link drops after packet 20. Byte 10 of each packet is
    // its number, so the numbers seen should be 1 to 20 without 12.
    ASSERT_NO_FATAL_FAILURE(start({"--withhold-export", "12", "--drop-export-after", "20"}));
    ASSERT_TRUE(link->send(wire::memoryExport()));
    std::vector<int> numbers;
    // The first wait is the default 5 s and the later ones are 500 ms. The first gap longer than
    // that ends the loop, which the drop after packet 20 provides.
    for (WireBytes p = frame(); !p.empty(); p = frame(500))
        numbers.push_back(p[10]);
    std::vector<int> expected;
    for (int k = 1; k <= 20; ++k)
        if (k != 12)
            expected.push_back(k);
    EXPECT_EQ(numbers, expected);
    EXPECT_TRUE(link->waitForHangUp());
}

TEST_P(SimFaultTest, ImportAckWithheldAndDropOnImport) {
    // The acknowledgement of import packet 2 is withheld and the link drops on import packet 3.
    // The thirty exported packets are reused as import data, and the 4012-byte packet 30 shows
    // that the export arrived whole.
    ASSERT_NO_FATAL_FAILURE(start({"--withhold-ack", "2", "--drop-import-after", "3"}));
    ASSERT_TRUE(link->send(wire::memoryExport()));
    std::vector<WireBytes> packets;
    for (int k = 1; k <= 30; ++k)
        packets.push_back(frame());
    ASSERT_EQ(packets[29].size(), 4012u);
    for (auto& p : packets)
        p[8] = 0x31;
    ASSERT_TRUE(link->send(packets[0]));
    EXPECT_EQ(frame()[10], 1);
    ASSERT_TRUE(link->send(packets[1]));
    EXPECT_TRUE(frame(300).empty()) << "packet 2 unacknowledged";
    ASSERT_TRUE(link->send(packets[2]));
    EXPECT_TRUE(link->waitForHangUp());
}

TEST_P(SimFaultTest, DroppedMidNameListChain) {
    // The name-list chain drops on the request for list 3, so lists 1 and 2 still come back at
    // their full 779 bytes.
    ASSERT_NO_FATAL_FAILURE(start({"--drop-list-at", "3"}));
    ASSERT_TRUE(link->send(wire::presetList(1)));
    EXPECT_EQ(frame().size(), 779u);
    ASSERT_TRUE(link->send(wire::presetList(2)));
    EXPECT_EQ(frame().size(), 779u);
    ASSERT_TRUE(link->send(wire::presetList(3)));
    EXPECT_TRUE(link->waitForHangUp());
}

TEST_P(SimFaultTest, GarbageAndJunkFramesSitBetweenValidReplies) {
    // Junk frames of 5000 bytes come before every second reply, and each reply is preceded by
    // garbage. The replies still carry their list number in byte 9.
    ASSERT_NO_FATAL_FAILURE(start({"--garbage", "--junk", "5000", "--junk-every", "2"}));
    for (int list = 1; list <= 4; ++list) {
        ASSERT_TRUE(link->send(wire::presetList(list)));
        const WireBytes f = frame();
        ASSERT_GE(f.size(), 395u);
        EXPECT_EQ(f[9], list);
    }
    // 4 x 12 garbage bytes and 2 junk frames of 5000 bytes, each skipped before its reply.
    EXPECT_EQ(link->skipped().size(), 4u * 12 + 2u * 5000);
}

TEST_P(SimFaultTest, SilentNeverAnswers) {
    // A fully silent simulator still logs what it receives: both frames reach its log though
    // neither is answered.
    ASSERT_NO_FATAL_FAILURE(start({"--silent"}));
    ASSERT_TRUE(link->send(wire::linkProbe()));
    ASSERT_TRUE(link->send(wire::presetList(1)));
    EXPECT_TRUE(frame(300).empty());
    EXPECT_TRUE(sim.waitForFrames(2));
}

TEST_P(SimFaultTest, DelayedRepliesKeepTheirOrder) {
    // Each reply is delayed by 20 ms. The requests go out 4, 1, 3 before any reply is read, and
    // the replies must come back in that order, not sorted.
    ASSERT_NO_FATAL_FAILURE(start({"--delay", "20"}));
    for (int list : {4, 1, 3})
        ASSERT_TRUE(link->send(wire::presetList(list)));
    for (int list : {4, 1, 3})
        EXPECT_EQ(frame()[9], list);
}

// A real console's pace: nothing comes early, everything comes, in order.
TEST_P(SimFaultTest, EraseWriteTimeAndSlowBlockDelayTheirRepliesOnly) {
    // Each empty read below uses a wait shorter than the delay it probes, and the read after it
    // uses the full 5 s. Together they show that a reply comes neither early nor never.
    ASSERT_NO_FATAL_FAILURE(start({"--erase", "0.4", "--block-time", "150", "--slow-block", "0:1:0.5",
                                   "--latency", "20", "--jitter", "20"}));
    ASSERT_TRUE(link->send(wire::firmwareStart(0, 3)));
    EXPECT_TRUE(frame(300).empty()) << "the erase comes first";
    ASSERT_EQ(frame().size(), 15u);
    ASSERT_TRUE(link->send(wire::firmwareData(0, 0, zeros)));
    EXPECT_TRUE(frame(100).empty()) << "each block takes its write time";
    // Byte 11 is the low byte of the next block, so after block 0 it reads 1.
    EXPECT_EQ(frame()[11], 1);
    ASSERT_TRUE(link->send(wire::firmwareData(0, 1, zeros)));
    EXPECT_TRUE(frame(500).empty()) << "block 1 is slower still";
    EXPECT_EQ(frame()[11], 2);
    // Block 1 is sent again, so its reply again asks for block 2. It still takes its normal write
    // time, but not the slow block's extra time a second time.
    ASSERT_TRUE(link->send(wire::firmwareData(0, 1, zeros)));
    EXPECT_TRUE(frame(60).empty()) << "the slow block's extra time is spent once";
    EXPECT_EQ(frame()[11], 2);
    ASSERT_TRUE(link->send(wire::linkProbe()));
    // An 11-byte reply within 2 s shows that the probe waits on neither the erase nor a block
    // write.
    EXPECT_EQ(frame(2000).size(), 11u) << "a probe takes no write time";
}

TEST_P(SimFaultTest, SlowAcknowledgementAndSlowStoredConfirmation) {
    // The acknowledgement of import packet 2 is slowed, and so is the confirmation of a stored
    // preset. Only packets 1 to 3 are kept, but all thirty are read so that no export packet is
    // left in the link before the import.
    ASSERT_NO_FATAL_FAILURE(start({"--slow-ack", "2:0.5", "--slow-store", "0.4"}));
    ASSERT_TRUE(link->send(wire::memoryExport()));
    std::vector<WireBytes> packets;
    for (int k = 1; k <= 3; ++k)
        packets.push_back(frame());
    for (int k = 4; k <= 30; ++k)
        ASSERT_FALSE(frame().empty());
    for (auto& p : packets)
        p[8] = 0x31;
    ASSERT_TRUE(link->send(packets[0]));
    EXPECT_EQ(frame()[10], 1);
    ASSERT_TRUE(link->send(packets[1]));
    EXPECT_TRUE(frame(300).empty()) << "packet 2's acknowledgement is late";
    EXPECT_EQ(frame()[10], 2) << "but it comes";
    ASSERT_TRUE(link->send(packets[2]));
    EXPECT_EQ(frame(300)[10], 3) << "the next one is on time";

    // Request 0x32 with kind 2 and place 1 reads a preset. Setting byte 8 to 0x23 turns the reply
    // into a write of the same preset.
    ASSERT_TRUE(link->send(wire::request(0x32, {0x02, 0x01})));
    WireBytes preset = frame();
    ASSERT_FALSE(preset.empty());
    preset[8] = 0x23;
    ASSERT_TRUE(link->send(preset));
    EXPECT_TRUE(frame(250).empty()) << "the store takes its time";
    const WireBytes stored = frame();
    ASSERT_EQ(stored.size(), 11u);
    // 51 is 0x33, the stored-confirmation command, which comes in an 11-byte reply.
    EXPECT_EQ(stored[8], 51);
}

TEST_P(SimFaultTest, SilenceForAWhileThenAnswersAgain) {
    // Silence starts at block 1 of target 1 and lasts for a set time. After sleeping that long,
    // the same block is sent again and is answered with next block 2.
    ASSERT_NO_FATAL_FAILURE(start({"--silent-from", "1:1", "--silent-for", "0.5"}));
    ASSERT_TRUE(link->send(wire::firmwareStart(1, 3)));
    ASSERT_EQ(frame()[12], 0);
    EXPECT_EQ(block(1, 0), std::make_pair(1, 0));
    EXPECT_EQ(block(1, 1, 200), std::make_pair(-1, -1)) << "the block that begins the silence";
    ASSERT_TRUE(link->send(wire::linkProbe()));
    EXPECT_TRUE(frame(100).empty()) << "still silent";
    // The four frames are the start, block 0, block 1 and the probe. The probe is received and
    // logged even though it is not answered.
    EXPECT_TRUE(sim.waitForFrames(4));
    QThread::msleep(500); // the silence's own length, the behaviour under test
    EXPECT_EQ(block(1, 1), std::make_pair(2, 0)) << "the same block, sent again, is answered";
}

// The name callback gives each instance a readable suffix, Tcp or Pty, instead of an index.
INSTANTIATE_TEST_SUITE_P(Links, SimFaultTest, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return info.param == Transport::Tcp ? "Tcp" : "Pty"; });

} // namespace
