// The link end to end: the connection manager with its real port and socket, and a mixer played
// by the test, on 127.0.0.1 over TCP and on a pseudo-terminal, alike.
#include "link/LinkManager.h"
#include "protocol/ActiveLink.h"
#include "protocol/Commands.h"
#include "protocol/ReadLoop.h"
#include "protocol/RxAssembler.h"
#include "support/Fakes.h"
#include "support/LinkFakes.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Connects a real LinkManager, with its serial port and TCP socket, to a mixer end the test plays,
// once over a loopback TCP server and once over a pseudo-terminal, through one parameterised
// fixture. MixerEnd hides the transport: record tells the fake discovery where the mixer is,
// connectOrDisconnect opens the link, the opened handler sends kFirstRequest, and the test reads
// it back through received(). Bytes the mixer sends pass through ReadLoop into RxAssembler, whose
// callback appends each whole frame to frames. TcpLinkFaults covers refused and at-once-closed TCP
// connections with no MixerEnd. kFirstRequest holds the 11 bytes each new link must send first.
const std::vector<uint8_t> kFirstRequest = hexBytes("01 20 03 0B 00 01 00 01 18 01 40");

// The mixer's side of one link.
class MixerEnd {
  public:
    virtual ~MixerEnd() = default;
    // Makes the discovery report this mixer; a TCP end also gives the manager the port its server
    // was given.
    virtual void record(FakeDiscovery& discovery, LinkManager& manager) = 0;
    // All the tool has sent since this end came up.
    virtual std::vector<uint8_t> received() = 0;
    virtual void send(const std::vector<uint8_t>& bytes) = 0;
    // The mixer ends the link: a TCP peer closes, a pseudo-terminal's master goes away.
    virtual void hangUp() = 0;
    // The tool has closed its side.
    virtual bool toolClosed() = 0;
};

// A loopback TCP server that keeps only the latest accepted connection; its byte buffer and closed
// flag start afresh with each one, so a reconnect to the same mixer is seen from an empty buffer.
class TcpMixer : public MixerEnd {
  public:
    explicit TcpMixer(bool closeAtOnce = false) {
        // Port 0 lets the system pick a free port, which record reads back through serverPort.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this, closeAtOnce] {
            peer_ = server_.nextPendingConnection();
            gone_ = false;
            bytes_.clear();
            QObject::connect(peer_, &QTcpSocket::readyRead, peer_, [this] {
                const QByteArray b = peer_->readAll();
                bytes_.insert(bytes_.end(), b.begin(), b.end());
            });
            QObject::connect(peer_, &QTcpSocket::disconnected, peer_, [this] { gone_ = true; });
            // With closeAtOnce the server drops each connection as soon as it accepts it, so the
            // tool meets a peer that closes before anything is exchanged.
            if (closeAtOnce)
                peer_->disconnectFromHost();
        });
    }
    void record(FakeDiscovery& discovery, LinkManager& manager) override {
        discovery.record(QStringLiteral("127.0.0.1"), LinkNetwork);
        manager.setNetworkPort(server_.serverPort());
    }
    std::vector<uint8_t> received() override { return bytes_; }
    void send(const std::vector<uint8_t>& bytes) override {
        // send and hangUp use the latest accepted connection, so they may only be called after
        // connectTo has succeeded.
        peer_->write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        peer_->flush();
    }
    void hangUp() override { peer_->disconnectFromHost(); }
    bool toolClosed() override { return gone_; }

  private:
    QTcpServer server_;
    QTcpSocket* peer_ = nullptr;
    std::vector<uint8_t> bytes_;
    bool gone_ = false;
};

class SerialMixer : public MixerEnd {
  public:
    // Reports the pseudo-terminal's path as a serial link; no port number is needed for it.
    void record(FakeDiscovery& discovery, LinkManager&) override { discovery.record(pty_.path, LinkSerial); }
    // Pumps the pseudo-terminal before returning what it has gathered; unlike TcpMixer this buffer
    // is not cleared on a reconnect, so it keeps the bytes of every link.
    std::vector<uint8_t> received() override {
        pty_.pump();
        return pty_.received;
    }
    void send(const std::vector<uint8_t>& bytes) override { pty_.send(bytes); }
    void hangUp() override { pty_.hangUp(); }
    // A false return from pump is taken as the tool's side being closed.
    bool toolClosed() override { return !pty_.pump(); }

  private:
    PtyPair pty_;
};

enum class Transport { Tcp, Serial };

class LinkEndToEnd : public ::testing::TestWithParam<Transport> {
  protected:
    // Builds a fresh mixer end for the test's parameter: a TcpMixer with its own port, or a new
    // pseudo-terminal pair.
    std::unique_ptr<MixerEnd> newMixer() const {
        if (GetParam() == Transport::Tcp)
            return std::make_unique<TcpMixer>();
        return std::make_unique<SerialMixer>();
    }
    // As the workbench wires it: the first request on a new link is the first name list.
    void SetUp() override {
        manager.setLinkOpenedHandler([this] { requestPresetList(link, 1); });
    }
    // Opens the link as a click on Connect would, then is true once the view's LED is on and at
    // least the 11 bytes of kFirstRequest have reached the mixer.
    bool connectTo(MixerEnd& mixer) {
        mixer.record(discovery, manager);
        manager.connectOrDisconnect();
        return waitUntil([&] { return view.led && mixer.received().size() >= kFirstRequest.size(); });
    }

    // Declaration order matters: rx exists before reader takes it, and link, reader, discovery and
    // view all exist before manager takes them, which also makes manager the first member
    // destroyed.
    ActiveLink link;
    std::vector<Frame> frames;
    RxAssembler rx{[this](Frame f) { frames.push_back(std::move(f)); }};
    ReadLoop reader{rx};
    FakeDiscovery discovery;
    RecordingLinkView view;
    LinkManager manager{link, reader, discovery, view};
};

// Builds a size-byte frame filled with fill: the eight bytes of head, then the low byte of size in
// byte 3 (779 gives 0x0B), command in byte 8, selector in byte 9 and 0x40 as the last byte; size
// must be at least 10.
std::vector<uint8_t> frameOf(std::size_t size, uint8_t command, uint8_t selector, uint8_t fill) {
    std::vector<uint8_t> f(size, fill);
    const auto head = hexBytes("01 20 03 00 00 01 00 01");
    std::copy(head.begin(), head.end(), f.begin());
    f[3] = uint8_t(size);
    f[8] = command;
    f[9] = selector;
    f.back() = 0x40;
    return f;
}

TEST_P(LinkEndToEnd, ConnectShowsTheLinkAndAsksForTheFirstPresetList) {
    auto mixer = newMixer();
    ASSERT_TRUE(connectTo(*mixer));
    EXPECT_EQ(view.caption, "Disconnect");
    EXPECT_FALSE(view.refreshEnabled);
    // Opening the link pauses discovery exactly once.
    EXPECT_EQ(discovery.pauses, 1);
    EXPECT_EQ(toHex(mixer->received()), toHex(kFirstRequest));
    if (GetParam() == Transport::Serial) {
        // The serial link is opened at 19200 baud.
        EXPECT_EQ(manager.m_port.device().baudRate(), 19200);
    }
}

TEST_P(LinkEndToEnd, MixerBytesReachTheAssemblerWholeAndInOrder) {
    auto mixer = newMixer();
    ASSERT_TRUE(connectTo(*mixer));

    // A preset list reply in pieces of 1, 10, 300 and the rest, each its own receive event.
    const auto list = frameOf(779, PRESET_LIST, 1, 0x41);
    std::size_t sent = 0;
    // The pieces add up to 1, 11, 311 and 779, so after each the assembler must hold sent % 779
    // bytes and have delivered sent / 779 frames: 1, 11 and 311 queued with no frame, then 0
    // queued and one frame.
    for (std::size_t piece : {std::size_t(1), std::size_t(10), std::size_t(300), std::size_t(468)}) {
        mixer->send(std::vector<uint8_t>(list.begin() + sent, list.begin() + sent + piece));
        sent += piece;
        ASSERT_TRUE(waitUntil([&] { return rx.queued() == sent % 779 && frames.size() == sent / 779; }));
    }

    // More than one read buffer's worth in one write: three memory packets and a short frame.
    std::vector<Frame> expected{list};
    std::vector<uint8_t> burst;
    for (uint8_t area : {4, 5, 4}) {
        expected.push_back(frameOf(4012, MEMORY_EXPORT, area, area));
        burst.insert(burst.end(), expected.back().begin(), expected.back().end());
    }
    expected.push_back(hexBytes("01 20 03 0B 00 01 00 01 33 01 40"));
    burst.insert(burst.end(), expected.back().begin(), expected.back().end());
    // The burst is 3 × 4012 + 11 = 12047 bytes.
    ASSERT_GT(burst.size(), 8192u);
    mixer->send(burst);

    ASSERT_TRUE(waitUntil([&] { return frames.size() == expected.size(); }));
    // frames holds the preset list reply first, then the burst's four frames in the order they
    // were sent.
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(rx.queued(), 0u);
}

TEST_P(LinkEndToEnd, DisconnectThenConnectAgain) {
    auto mixer = newMixer();
    ASSERT_TRUE(connectTo(*mixer));

    // A second click disconnects: the mixer must see the close, the view goes back to Connect,
    // discovery refreshes once and the link no longer exists.
    manager.connectOrDisconnect();
    EXPECT_TRUE(waitUntil([&] { return mixer->toolClosed(); }));
    EXPECT_FALSE(view.led);
    EXPECT_EQ(view.caption, "Connect");
    EXPECT_EQ(discovery.refreshes, 1);
    EXPECT_FALSE(link.exists());

    ASSERT_TRUE(connectTo(*mixer)); // discovery records the same mixer again
    EXPECT_EQ(view.caption, "Disconnect");
    const auto got = mixer->received();
    // Only the last 11 bytes are compared because the serial end keeps the bytes of both links,
    // while the TCP end holds only the new connection's.
    EXPECT_EQ(toHex(std::vector<uint8_t>(got.end() - 11, got.end())), toHex(kFirstRequest));
}

// A TCP peer closing, or a pseudo-terminal whose master is closed (a serial adapter pulled).
TEST_P(LinkEndToEnd, MixerEndingTheLinkShowsItClosedAndAClickConnectsAnew) {
    auto mixer = newMixer();
    ASSERT_TRUE(connectTo(*mixer));
    // Bytes have gone both ways before the mixer goes.
    mixer->send(hexBytes("01 20 03 0B 00 01 00 01 33 01 40"));
    ASSERT_TRUE(waitUntil([&] { return frames.size() == 1; }));

    mixer->hangUp();
    // The manager must notice the hang-up by itself; no click happens before this wait.
    ASSERT_TRUE(waitUntil([&] { return !view.led && view.caption == "Connect"; }));
    EXPECT_FALSE(manager.m_port.isOpen());
    EXPECT_FALSE(manager.ClientSocket1.isActive());
    // After the mixer ends the link the manager is back in Opening with port and socket closed and
    // no message shown, so the next click starts a new connection.
    EXPECT_EQ(manager.state(), LinkManager::State::Opening);
    EXPECT_TRUE(view.messages.empty());

    // A new mixer end, with its own port or pseudo-terminal, shows the click reconnects to
    // wherever discovery now points.
    auto next = newMixer();
    ASSERT_TRUE(connectTo(*next));
    EXPECT_EQ(toHex(next->received()), toHex(kFirstRequest));
}

// Runs every LinkEndToEnd test once per transport, named Tcp or Serial.
INSTANTIATE_TEST_SUITE_P(Transports, LinkEndToEnd, ::testing::Values(Transport::Tcp, Transport::Serial),
                         [](const auto& info) { return info.param == Transport::Tcp ? "Tcp" : "Serial"; });

// Plain TCP failures with no MixerEnd; frames are dropped because only the link state is checked.
class TcpLinkFaults : public ::testing::Test {
  protected:
    ActiveLink link;
    RxAssembler rx{[](Frame) {}};
    ReadLoop reader{rx};
    FakeDiscovery discovery;
    RecordingLinkView view;
    LinkManager manager{link, reader, discovery, view};
};

TEST_F(TcpLinkFaults, RefusedConnectionStaysSilentUntilTheMixerIsThere) {
    // The probe server takes a free port and closes at the end of the block, so the first connect
    // goes to a port where nothing listens and is refused.
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    discovery.record(QStringLiteral("127.0.0.1"), LinkNetwork);
    manager.setNetworkPort(port);
    manager.connectOrDisconnect();
    ASSERT_TRUE(waitUntil([&] { return !manager.ClientSocket1.isBusy(); }));
    // A refused connection logs nothing and leaves the manager in Opening.
    EXPECT_TRUE(view.log.empty());
    EXPECT_EQ(manager.state(), LinkManager::State::Opening);

    QTcpServer mixer;
    // Listening on that same port lets the second click connect; the test never takes the pending
    // connection, yet the LED must come on.
    ASSERT_TRUE(mixer.listen(QHostAddress::LocalHost, port));
    manager.connectOrDisconnect();
    EXPECT_TRUE(waitUntil([&] { return view.led; }));
}

TEST_F(TcpLinkFaults, PeerThatClosesAtOnceLeavesTheLinkClosed) {
    TcpMixer mixer(/*closeAtOnce=*/true);
    mixer.record(discovery, manager);
    manager.connectOrDisconnect();
    // Waits both for the server to see the tool's side close and for the client socket to stop
    // being busy before the view is checked.
    ASSERT_TRUE(waitUntil([&] { return mixer.toolClosed() && !manager.ClientSocket1.isBusy(); }));
    EXPECT_FALSE(view.led);
    EXPECT_EQ(view.caption, "Connect");
    EXPECT_EQ(manager.state(), LinkManager::State::Opening);
    EXPECT_TRUE(view.messages.empty());
}

} // namespace
