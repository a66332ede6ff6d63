// The real tool against a peer that misbehaves on purpose (not our simulator), over TCP and a
// pseudo-terminal: a flood while a question is open, a peer that never reads. Each case checks a
// bound: resident memory, bytes held in the tool, output pending toward the peer.
#include "protocol/Client.h"
#include "shell/TMainForm.h"
#include "support/Fakes.h"
#include "support/HostilePeer.h"
#include "support/ToolHarness.h"
#include "widgets/XLed.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes frame(std::size_t length, uint8_t command, uint8_t selector, uint8_t fill) {
    Bytes f(length, fill);
    const uint8_t head[] = {0x01, 0x20, 0x03, uint8_t(length), 0x00, 0x01, 0x00, 0x01, command, selector};
    std::copy(std::begin(head), std::end(head), f.begin());
    f.back() = 0x40;
    return f;
}

// What floods: frames of a code nobody handles, between runs of noise.
Bytes floodPiece() {
    Bytes piece;
    for (int i = 0; i < 64; ++i) {
        const Bytes f = frame(11, 99, uint8_t(i), 0x00);
        piece.insert(piece.end(), f.begin(), f.end());
        piece.insert(piece.end(), 53, uint8_t(0x55));
    }
    return piece;
}

class HostilePeerTest : public ::testing::TestWithParam<Transport> {
  protected:
    void SetUp() override {
        peer = HostilePeer::create(GetParam() == Transport::Tcp ? HostilePeer::Transport::Tcp
                                                                : HostilePeer::Transport::Pty);
        ASSERT_TRUE(peer);
        tool.show();
    }

    // Records the peer as the found device and clicks "Connect", as a user would.
    bool connectTool() {
        Workbench& b = tool.bench();
        if (GetParam() == Transport::Tcp) {
            b.link.setNetworkPort(peer->port());
            b.discovery.addFoundDevice(QStringLiteral("127.0.0.1"), LinkNetwork);
        } else {
            b.discovery.addFoundDevice(QString::fromStdString(peer->devicePath()), LinkSerial);
        }
        tool.window().connectButton->click();
        return waitUntil([&] { return b.activeClient.isConnected(); });
    }

    // What the tool's link holds received and not yet taken.
    qint64 waitingInTransport() {
        Workbench& b = tool.bench();
        return GetParam() == Transport::Tcp ? b.link.ClientSocket1.bytesWaiting()
                                            : b.link.m_port.bytesAvailable();
    }
    qint64 pendingOutput() {
        Workbench& b = tool.bench();
        return GetParam() == Transport::Tcp ? b.link.ClientSocket1.bytesToWrite()
                                            : b.link.m_port.bytesToWrite();
    }

    // Lets the event loop turn for `ms` milliseconds, calling `sample` on every turn.
    static void turnFor(int ms, const std::function<void()>& sample) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            sample();
        }
    }

    ToolHarness tool;
    std::unique_ptr<HostilePeer> peer;
};

// While "save to file ?!" waits for the user, the peer floods. The tool reads no more than it
// can use, so memory stays flat and the sender is held back; after "No" it reads on at once.
TEST_P(HostilePeerTest, FloodWhileAQuestionIsOpenIsHeldBackNotKept) {
    ASSERT_TRUE(connectTool());
    Workbench& b = tool.bench();

    HostilePeer::Script script;
    script.first = frame(69, 50, 1, 0x11); // the preset that was asked for
    script.burst = floodPiece();
    script.afterToolSent = 11 + 12; // the name list request on opening, then the preset read
    peer->start(script);

    long rssBefore = 0, rssMost = 0;
    std::size_t keptMost = 0;
    qint64 waitingMost = 0;
    uint64_t sentDuring = 0;
    int questions = 0;
    tool.prompts.onAsk = [&](const std::string&) {
        ++questions;
        // Let the flood reach its steady state first, then measure.
        turnFor(300, [] {});
        rssBefore = residentKiB();
        const uint64_t sentBefore = peer->bytesSent();
        turnFor(1500, [&] {
            rssMost = std::max(rssMost, residentKiB());
            keptMost = std::max(keptMost, b.RxQueue.waiting() + b.RxQueue.queued());
            waitingMost = std::max(waitingMost, waitingInTransport());
        });
        sentDuring = peer->bytesSent() - sentBefore;
    };
    b.presets.sendPresetDataRead(0, 0);
    ASSERT_TRUE(waitUntil([&] { return questions == 1; }, 10000));
    tool.prompts.onAsk = nullptr;

#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine, so every piece read and dropped shows
    // as resident; the bytes held, below, are the bound in that build.
    static_cast<void>(rssBefore);
    static_cast<void>(rssMost);
#else
    EXPECT_LT(rssMost - rssBefore, 32 * 1024) << "KiB grown while the question was open";
#endif
    EXPECT_LE(keptMost, kLongestFrame) << "bytes the assembler kept";
    EXPECT_LE(waitingMost, qint64(kReadAheadBound)) << "bytes read ahead by the link";
    // Flow control holds the sender back: a few socket buffers at most, not a second's flood.
    EXPECT_LT(sentDuring, uint64_t(16) << 20) << "bytes the peer got rid of while the question was open";

    // After the answer the window takes its events again while the flood goes on, and the
    // tool reads the flood again.
    bool answered = false;
    QTimer::singleShot(0, [&] { answered = true; });
    EXPECT_TRUE(waitUntil([&] { return answered; }, 5000));
    const uint64_t sentAfter = peer->bytesSent();
    EXPECT_TRUE(waitUntil([&] { return peer->bytesSent() > sentAfter + (1u << 20); }, 10000));
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(b.activeClient.isConnected());
    peer->stop();
}

// A peer that never reads: the output the tool holds for it stays under its bound, and past it
// the link is closed and shown closed.
TEST_P(HostilePeerTest, PeerThatNeverReadsIsDroppedWithOutputBounded) {
    ASSERT_TRUE(connectTool());
    Workbench& b = tool.bench();
    HostilePeer::Script script;
    script.reads = false;
    peer->start(script);

    const Bytes block = frame(1040, 251, 0, 0xA5); // the size of a firmware data frame
    qint64 pendingMost = 0;
    long writes = 0;
    const long rssBefore = residentKiB();
    // Far more than the operating system's buffers take on loopback or a pseudo-terminal.
    while (b.activeClient.isConnected() && writes < 200000) {
        b.activeClient.send(block.data(), block.size());
        ++writes;
        pendingMost = std::max(pendingMost, pendingOutput());
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(b.activeClient.isConnected()) << writes << " frames written";
    EXPECT_LE(pendingMost, qint64(kPendingOutputBound + block.size()));
    EXPECT_LT(residentKiB() - rssBefore, 32 * 1024);
    ASSERT_TRUE(waitUntil([&] { return tool.window().xled->brushColor() == XLed::clMedGray; }));
    EXPECT_EQ(tool.window().connectButton->text(), QStringLiteral("Connect"));
    peer->stop();
}

// Replies that nobody asked for, with nothing running: firmware start replies (ready and not
// ready) and data replies asking for blocks (the one past the end included), preset data
// replies, import acknowledgements, an export packet. A mixer only ever answers, so the tool
// sends nothing, asks nothing and starts no wait.
TEST_P(HostilePeerTest, UnaskedRepliesStartNothing) {
    ASSERT_TRUE(connectTool());
    const int64_t clockBefore = tool.pump.now;
    // The loader's own message about the missing images comes at start, before the peer speaks.
    const std::vector<std::string> messagesBefore = tool.prompts.messages;

    auto reply = [](uint8_t command, std::initializer_list<uint8_t> params) {
        Bytes f{0x01, 0x20, 0x03, 0x00, 0x00, 0x01, 0x00, 0x01, command};
        f.insert(f.end(), params);
        f.push_back(0x40);
        f[3] = uint8_t(f.size());
        return f;
    };
    Bytes burst;
    for (uint8_t target = 0; target < 4; ++target) {
        for (const Bytes& f :
             {reply(250, {target, 0x04, 0x00, 0x00}), reply(240, {target, 0x04, 0x00, 0x00}),
              reply(240, {target, 0x00, 0x00, 0x02}), reply(251, {target, 0x00, 0x00, 0x00, 0x01}),
              reply(241, {target, 0x00, 0x03, 0x00, 0x01}), reply(241, {target, 0xFF, 0xFF, 0x00, 0x00}),
              reply(251, {target, 0x00, 0x05, 0x01, 0x00})})
            burst.insert(burst.end(), f.begin(), f.end());
    }
    // Preset data replies of every kind, a stored acknowledgement, memory import acknowledgements
    // and a memory export packet.
    for (uint8_t kind = 1; kind <= 3; ++kind) {
        const Bytes f = frame(kind == 1 ? 69 : kind == 2 ? 44 : 25, 50, kind, 0x22);
        burst.insert(burst.end(), f.begin(), f.end());
    }
    for (const Bytes& f :
         {reply(51, {0x02, 0x01}), reply(48, {0x04, 0x01, 0x00}), reply(48, {0x02, 0x1D, 0x00})})
        burst.insert(burst.end(), f.begin(), f.end());
    Bytes packet = frame(4012, 47, 4, 0x33);
    packet[10] = 1;
    burst.insert(burst.end(), packet.begin(), packet.end());

    HostilePeer::Script script;
    script.burst = burst;
    script.repeats = 200;
    peer->start(script);
    ASSERT_TRUE(waitUntil([&] { return peer->burstsSent() == 200; }, 20000));
    // Whatever the tool would do, it has had the time to start doing it.
    turnFor(300, [] {});

    // Only the name list request that opening the link sends.
    EXPECT_EQ(toHex(peer->received()), "01 20 03 0B 00 01 00 01 18 01 40") << "frames sent unasked";
    EXPECT_TRUE(tool.prompts.questions.empty());
    EXPECT_EQ(tool.prompts.messages, messagesBefore);
    EXPECT_EQ(tool.pump.now, clockBefore) << "a wait was started";
    EXPECT_TRUE(tool.bench().activeClient.isConnected());
    peer->stop();
}

INSTANTIATE_TEST_SUITE_P(Links, HostilePeerTest, ::testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });

} // namespace
