#include "link/ClientSocket.h"
#include "link/ComClient.h"
#include "link/LinkManager.h"
#include "link/NetClient.h"
#include "link/SerialPort.h"
#include "protocol/ActiveLink.h"
#include "protocol/ReadLoop.h"
#include "protocol/RxAssembler.h"
#include "support/Fakes.h"
#include "support/LinkFakes.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <memory>

namespace {

// A mixer on 127.0.0.1 that accepts one connection at a time and records what it receives.
struct LoopbackMixer {
    // Listening on port 0 lets the system pick a free port; `port()` reads it back. Each new
    // connection replaces `peer` and clears `peerGone`, so after a reconnect the fields describe
    // the newest connection only.
    LoopbackMixer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            peer = server.nextPendingConnection();
            peerGone = false;
            // The handlers take the socket as context, so they go away with it; `received` is
            // never cleared and gathers bytes from every connection.
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [this] { received += peer->readAll(); });
            QObject::connect(peer, &QTcpSocket::disconnected, peer, [this] { peerGone = true; });
        });
    }
    quint16 port() const { return server.serverPort(); }
    // Needs a connected `peer`, so callers wait for `mixer.peer` first; the flush hands the bytes
    // to the socket at once rather than at a later turn of the event loop.
    void send(const std::vector<uint8_t>& bytes) {
        peer->write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        peer->flush();
    }

    QTcpServer server;
    QTcpSocket* peer = nullptr;
    QByteArray received;
    bool peerGone = false;
};

// A port on 127.0.0.1 that refuses connections.
quint16 refusingPort() {
    // The server closes when it goes out of scope, so the port it was given has no listener and a
    // connect to it is refused, unless something else takes that port in between.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Fixed frames fed to the assembler: A and C are 11 bytes, B is 12, and the tests split them at
// byte counts (B after 5, C after 4) so that a frame spans two deliveries.
const std::vector<uint8_t> kFrameA = hexBytes("01 20 03 0B 00 01 00 01 33 01 40");
const std::vector<uint8_t> kFrameB = hexBytes("01 20 03 0C 00 01 00 01 30 02 07 40");
const std::vector<uint8_t> kFrameC = hexBytes("01 20 03 0B 00 01 00 01 33 03 40");

class LinkManagerTest : public ::testing::Test {
  protected:
    // `opened` counts each time the manager reports a link open, which lets tests check that a
    // reopen or a failed connect fires it the right number of times.
    void SetUp() override {
        manager.setLinkOpenedHandler([this] { ++opened; });
    }

    void recordMixer(const LoopbackMixer& mixer) {
        discovery.record(QStringLiteral("127.0.0.1"), LinkNetwork);
        manager.setNetworkPort(mixer.port());
    }
    // The view logs caption changes as "caption <text>", so this tells whether a caption was ever
    // shown, not just the current one.
    bool sawCaption(const char* caption) const {
        const std::string entry = std::string("caption ") + caption;
        return std::count(view.log.begin(), view.log.end(), entry) > 0;
    }

    ActiveLink link;
    std::vector<Frame> frames;
    std::function<void()> onFrame;
    // `onFrame` is moved out and cleared before it runs, so a frame dispatched while it turns the
    // event loop does not run it a second time.
    RxAssembler rx{[this](Frame f) {
        frames.push_back(std::move(f));
        if (onFrame) {
            auto once = std::move(onFrame);
            onFrame = nullptr;
            once();
        }
    }};
    FakeDiscovery discovery;
    RecordingLinkView view;
    // Members are built in declaration order, and this order is required: the reader takes the
    // assembler, and the manager takes the link, reader, discovery and view.
    ReadLoop reader{rx};
    LinkManager manager{link, reader, discovery, view};
    int opened = 0;
};

// With nothing recorded, a click only shows the message: no link is made and discovery is not
// paused.
TEST_F(LinkManagerTest, NoDeviceClickShowsMessageAndCreatesNothing) {
    EXPECT_EQ(manager.state(), LinkManager::State::NoDevice);
    manager.connectOrDisconnect();
    EXPECT_EQ(view.messages, std::vector<std::string>{"has not Devices"});
    EXPECT_FALSE(link.exists());
    EXPECT_EQ(discovery.pauses, 0);
    EXPECT_EQ(manager.state(), LinkManager::State::NoDevice);
}

// The TCP connect finishes asynchronously, so the click leaves the state at Opening, and the view
// changes only when the connect event arrives. Disconnecting asks discovery for a refresh and goes
// back to NoDevice, with refresh still off.
TEST_F(LinkManagerTest, TcpLinkGoesFromRecordedThroughOpeningToOpenAndBack) {
    LoopbackMixer mixer;
    recordMixer(mixer);
    EXPECT_EQ(manager.state(), LinkManager::State::DeviceRecorded);

    manager.connectOrDisconnect();
    EXPECT_EQ(discovery.pauses, 1);
    EXPECT_EQ(manager.state(), LinkManager::State::Opening);
    EXPECT_TRUE(view.log.empty()) << "nothing shows before the connect event";
    EXPECT_EQ(opened, 0);

    ASSERT_TRUE(waitUntil([&] { return manager.state() == LinkManager::State::Open; }));
    EXPECT_EQ(view.log, (std::vector<std::string>{"led on", "refresh off", "caption Disconnect"}));
    EXPECT_EQ(opened, 1);

    manager.connectOrDisconnect();
    EXPECT_FALSE(link.exists());
    EXPECT_EQ(discovery.refreshes, 1);
    EXPECT_EQ(manager.state(), LinkManager::State::NoDevice);
    EXPECT_FALSE(view.led);
    EXPECT_EQ(view.caption, "Connect");
    EXPECT_FALSE(view.refreshEnabled) << "only discovery enables refresh again";
    EXPECT_TRUE(waitUntil([&] { return mixer.peerGone; }));
    EXPECT_TRUE(view.messages.empty());
}

// With two devices listed the manager takes entry zero, and with no port set it dials 5000;
// closeLinks removes the link and leaves the socket idle.
TEST_F(LinkManagerTest, NetworkLinkUsesEntryZeroOnPort5000) {
    discovery.devices = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
    discovery.kind = LinkNetwork;
    manager.connectOrDisconnect();
    ASSERT_TRUE(link.exists());
    EXPECT_EQ(link.client()->getAddress(), "127.0.0.1:5000");
    manager.closeLinks();
    EXPECT_FALSE(link.exists());
    EXPECT_FALSE(manager.ClientSocket1.isBusy());
}

// Discovery and manager carry over between cases; only the view and the counter are reset. A link
// that never opened stays in Opening with no LED, caption or message, and the next click connects
// to whatever is recorded then.
TEST_F(LinkManagerTest, ClickOnLinkThatNeverOpenedConnectsAgain) {
    struct Case {
        const char* name;
        std::function<void(FakeDiscovery&, LinkManager&)> recordDead;
    };
    const Case cases[] = {
        {"refused TCP connect",
         [](FakeDiscovery& d, LinkManager& m) {
             d.record(QStringLiteral("127.0.0.1"), LinkNetwork);
             m.setNetworkPort(refusingPort());
         }},
        {"serial port that does not open",
         [](FakeDiscovery& d, LinkManager&) {
             d.record(QStringLiteral("/dev/q50-no-such-port"), LinkSerial);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = RecordingLinkView{};
        opened = 0;
        c.recordDead(discovery, manager);
        manager.connectOrDisconnect();
        // Let a refused connect report its error.
        waitUntil([&] { return !manager.ClientSocket1.isBusy(); });
        EXPECT_EQ(manager.state(), LinkManager::State::Opening);
        EXPECT_FALSE(view.led);
        EXPECT_FALSE(sawCaption("Disconnect"));
        EXPECT_TRUE(view.messages.empty());

        LoopbackMixer mixer;
        recordMixer(mixer);
        manager.connectOrDisconnect();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == LinkManager::State::Open; }));
        EXPECT_TRUE(view.led);
        EXPECT_EQ(opened, 1);
        manager.closeLinks();
    }
}

// A click on a dead link checks the device list again, and once the list is empty it gives the
// same message as with no device.
TEST_F(LinkManagerTest, ClickOnDeadLinkWithNoDeviceLeftShowsMessage) {
    discovery.record(QStringLiteral("/dev/q50-no-such-port"), LinkSerial);
    manager.connectOrDisconnect();
    ASSERT_EQ(manager.state(), LinkManager::State::Opening);
    discovery.devices.clear();
    manager.connectOrDisconnect();
    EXPECT_FALSE(link.exists());
    EXPECT_EQ(view.messages, std::vector<std::string>{"has not Devices"});
}

// A serial port opens synchronously, so the click itself reaches Open. Closing logs "led off" and
// "caption Connect" but nothing about refresh, since only discovery turns refresh on again.
TEST_F(LinkManagerTest, SerialLinkShowsOpenAndClosedInOrder) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    discovery.record(pty.path, LinkSerial);
    manager.connectOrDisconnect();
    // The after-open event comes within the click.
    EXPECT_EQ(manager.state(), LinkManager::State::Open);
    EXPECT_EQ(view.log, (std::vector<std::string>{"led on", "refresh off", "caption Disconnect"}));
    manager.connectOrDisconnect();
    EXPECT_EQ(view.log, (std::vector<std::string>{"led on", "refresh off", "caption Disconnect", "led off",
                                                  "caption Connect"}));
    EXPECT_FALSE(manager.m_port.isOpen());
    EXPECT_EQ(discovery.refreshes, 1);
}

// Depending on what the pseudo-terminal carried, its loss shows as a resource error or as a read
// error repeated on every turn of the event loop; either way the port has to close.
TEST_F(LinkManagerTest, SerialPortThatVanishesWhileOpenClosesTheLink) {
    // Held in a unique_ptr so the master can be destroyed while the link is open. Losing the port
    // returns the manager to Opening, not NoDevice, so the device stays recorded for a new click.
    auto pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->ok());
    discovery.record(pty->path, LinkSerial);
    manager.connectOrDisconnect();
    ASSERT_EQ(manager.state(), LinkManager::State::Open);
    pty.reset(); // the master goes away with the request still unread in it
    ASSERT_TRUE(waitUntil([&] { return !manager.m_port.isOpen(); }));
    EXPECT_FALSE(view.led);
    EXPECT_EQ(view.caption, "Connect");
    EXPECT_EQ(manager.state(), LinkManager::State::Opening);
}

TEST_F(LinkManagerTest, OpeningAndClosingALinkEmptiesRxQueue) {
    // Five stray bytes sit in the assembler before the link opens; opening must drop them. Feeding
    // them again before the peer disconnects shows that closing drops them too.
    const auto partial = hexBytes("01 20 03 0B 00");
    rx.feed(partial.data(), partial.size());
    LoopbackMixer mixer;
    recordMixer(mixer);
    manager.connectOrDisconnect();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == LinkManager::State::Open; }));
    EXPECT_EQ(rx.queued(), 0u);

    rx.feed(partial.data(), partial.size());
    mixer.peer->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return !view.led; }));
    EXPECT_EQ(rx.queued(), 0u);
}

// A frame's dispatch may wait with the event loop turning (the firmware window's reboot wait);
// the socket holds back its read event meanwhile, so the bytes that came have to be read when
// the dispatch returns, after the rest of the piece, with no further event to prompt it.
TEST_F(LinkManagerTest, BytesThatCameDuringADispatchFollowInOrder) {
    LoopbackMixer mixer;
    recordMixer(mixer);
    manager.connectOrDisconnect();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == LinkManager::State::Open && mixer.peer; }));

    // Runs inside the dispatch of frame A: it sends the rest of B and then all of C, and waits
    // until the socket has buffered them. Because the socket raises no new read event for them,
    // the manager has to read them itself once the dispatch returns.
    onFrame = [&] {
        mixer.send(std::vector<uint8_t>(kFrameB.begin() + 5, kFrameB.end()));
        mixer.send(kFrameC);
        const qint64 rest = qint64(kFrameB.size() - 5 + kFrameC.size());
        waitUntil([&] { return manager.ClientSocket1.bytesWaiting() >= rest; });
    };
    // The first delivery is A plus the first 5 bytes of B, so B is completed only by bytes that
    // arrive during A's dispatch.
    std::vector<uint8_t> first = kFrameA;
    first.insert(first.end(), kFrameB.begin(), kFrameB.begin() + 5);
    mixer.send(first);

    ASSERT_TRUE(waitUntil([&] { return frames.size() == 3; }));
    EXPECT_EQ(frames[0], kFrameA);
    EXPECT_EQ(frames[1], kFrameB);
    EXPECT_EQ(frames[2], kFrameC);
}

// The firmware window's reboot wait runs inside the dispatch of a frame and throws away all
// that the mixer sends meanwhile, over either transport, a frame begun before it included.
TEST_F(LinkManagerTest, DiscardInputThrowsAwayWhatCameDuringTheWait) {
    struct Transport {
        const char* name;
        std::function<void(const std::vector<uint8_t>&)> send;
        std::function<qint64()> waiting;
    };
    LoopbackMixer mixer;
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // The TCP entry must come first: the serial pass's wait also tests `mixer.peer`, which only
    // the earlier TCP connection has set.
    const Transport transports[] = {
        {"tcp", [&](const std::vector<uint8_t>& b) { mixer.send(b); },
         [&] { return manager.ClientSocket1.bytesWaiting(); }},
        {"serial", [&](const std::vector<uint8_t>& b) { pty.send(b); },
         [&] { return manager.m_port.bytesAvailable(); }},
    };
    for (const Transport& t : transports) {
        SCOPED_TRACE(t.name);
        if (std::string(t.name) == "tcp")
            recordMixer(mixer);
        else
            discovery.record(pty.path, LinkSerial);
        frames.clear();
        manager.connectOrDisconnect();
        ASSERT_TRUE(waitUntil([&] { return manager.state() == LinkManager::State::Open && mixer.peer; }));

        // From inside A's dispatch, B is sent and buffered and then discarded. The first delivery
        // also carried the first 4 bytes of C, and they must go too, so the later full C is
        // assembled alone and B never appears.
        onFrame = [&] {
            t.send(kFrameB);
            waitUntil([&] { return t.waiting() >= qint64(kFrameB.size()); });
            manager.discardInput();
            EXPECT_EQ(t.waiting(), 0);
        };
        std::vector<uint8_t> first = kFrameA;
        first.insert(first.end(), kFrameC.begin(), kFrameC.begin() + 4);
        t.send(first);
        ASSERT_TRUE(waitUntil([&] { return frames.size() == 1; }));
        t.send(kFrameC);
        ASSERT_TRUE(waitUntil([&] { return frames.size() == 2; }));
        EXPECT_EQ(frames[1], kFrameC);
        manager.closeLinks();
    }
}

TEST_F(LinkManagerTest, CloseLinksEndsTheOpenLink) {
    LoopbackMixer mixer;
    recordMixer(mixer);
    manager.connectOrDisconnect();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == LinkManager::State::Open; }));
    manager.closeLinks();
    EXPECT_FALSE(link.exists());
    EXPECT_FALSE(manager.ClientSocket1.isBusy());
    EXPECT_TRUE(waitUntil([&] { return mixer.peerGone; }));
}

// A client dropped while its connect was still under way must not light the link later.
TEST_F(LinkManagerTest, ConnectionNobodyWaitsForIsClosed) {
    // The client is destroyed right after the click, while its connect may still be under way. The
    // server still accepts and then sees the connection close, with no bytes written, no LED and
    // no open reported.
    LoopbackMixer mixer;
    recordMixer(mixer);
    manager.connectOrDisconnect();
    manager.destroyActiveClient();
    ASSERT_TRUE(waitUntil([&] { return mixer.peer && mixer.peerGone; }));
    EXPECT_FALSE(view.led);
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(mixer.received.isEmpty());
}

// Both transports report through their Client alone: opened, bytes waiting (taken with read),
// closed by the far end. That is the one receive path the connection manager relies on.
TEST(ClientEvents, SerialAndTcpReportOpenBytesAndCloseToTheListener) {
    struct Recorder : ClientListener {
        void onOpened(Client&) override { log.push_back("opened"); }
        // Reads in 64-byte pieces until `read` returns zero or less, taking all that is waiting in
        // one event.
        void onBytes(Client& c) override {
            uint8_t buffer[64];
            for (int32_t n; (n = c.read(buffer, sizeof buffer)) > 0;)
                bytes.insert(bytes.end(), buffer, buffer + n);
        }
        void onClosed(Client&) override { log.push_back("closed"); }
        std::vector<std::string> log;
        std::vector<uint8_t> bytes;
    };
    struct Transport {
        const char* name;
        std::function<void(Recorder&)> run;
    };
    // The test passes only if each transport gives exactly one "opened", all of A's bytes and one
    // "closed", in that order.
    const Transport transports[] = {
        {"tcp",
         [](Recorder& r) {
             LoopbackMixer mixer;
             ClientSocket socket;
             NetClient client(&socket);
             client.setListener(&r);
             client.setAddress("127.0.0.1:" + std::to_string(mixer.port()));
             client.open();
             ASSERT_TRUE(waitUntil([&] { return client.isConnected() && mixer.peer; }));
             mixer.send(kFrameA);
             ASSERT_TRUE(waitUntil([&] { return r.bytes.size() == kFrameA.size(); }));
             mixer.peer->disconnectFromHost();
             ASSERT_TRUE(waitUntil([&] { return !client.isConnected(); }));
             QCoreApplication::processEvents();
         }},
        {"serial",
         [](Recorder& r) {
             auto pty = std::make_unique<PtyPair>();
             ASSERT_TRUE(pty->ok());
             SerialPort port;
             // The serial client opens synchronously, so `isConnected` is checked at once with no
             // wait.
             port.setup();
             ComClient client(&port);
             client.setListener(&r);
             client.setAddress(pty->path.toStdString());
             client.open();
             ASSERT_TRUE(client.isConnected());
             pty->send(kFrameA);
             ASSERT_TRUE(waitUntil([&] { return r.bytes.size() == kFrameA.size(); }));
             pty.reset(); // the far end goes away
             ASSERT_TRUE(waitUntil([&] { return !client.isConnected(); }));
         }},
    };
    for (const Transport& t : transports) {
        SCOPED_TRACE(t.name);
        Recorder r;
        t.run(r);
        EXPECT_EQ(r.log, (std::vector<std::string>{"opened", "closed"}));
        EXPECT_EQ(r.bytes, kFrameA);
    }
}

TEST(NetClientAddress, SplitsAtFirstColonAndSurvivesBadText) {
    struct Case {
        const char* address;
        const char* host;
        quint16 port;
    };
    // The host is the text before the first colon. The port becomes 0 unless what follows is one
    // whole number that fits 16 bits: "5000:7", "abc", "70000" and an empty tail all give 0. A
    // bare "5000" gives port 5000 with an empty host, while "nocolon" gives 0. `getAddress`
    // rebuilds "host:port" from the parsed parts.
    const Case cases[] = {
        {"192.168.1.20:5000", "192.168.1.20", 5000},
        {"127.0.0.1:5000:7", "127.0.0.1", 0},
        {"5000", "", 5000},
        {"nocolon", "", 0},
        {"127.0.0.1:abc", "127.0.0.1", 0},
        {"127.0.0.1:70000", "127.0.0.1", 0},
        {"127.0.0.1:", "127.0.0.1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ClientSocket socket;
        NetClient client(&socket);
        client.setAddress(c.address);
        EXPECT_EQ(socket.host(), QString::fromLatin1(c.host));
        EXPECT_EQ(socket.port(), c.port);
        EXPECT_EQ(client.getAddress(), std::string(c.host) + ":" + std::to_string(c.port));
        // Only the first case has both a host and a port, so it is not opened and the test never
        // dials out. Every other case is opened to check that it fails.
        if (c.port != 0 && !socket.host().isEmpty())
            continue;
        // Opening what cannot be reached ends in the error event, never in a connection.
        bool failed = false;
        QObject::connect(&socket, &ClientSocket::error, [&] { failed = true; });
        client.open();
        EXPECT_TRUE(waitUntil([&] { return failed; }));
        EXPECT_FALSE(client.isConnected());
    }
}

} // namespace

// A mixer that restarts drops its link; an update opens the same one again. The device connected
// last is remembered apart from discovery's list (which a refresh or another record may have
// changed since), the handler hears of the close of the wanted link only, and a reopen of an open
// link leaves it be.
TEST_F(LinkManagerTest, TheLinkConnectedLastIsOpenedAgainAfterTheMixerDroppedIt) {
    // `closes` counts the manager's closed-link reports, which must come for the wanted link only.
    int closes = 0;
    manager.setLinkClosedHandler([&] { ++closes; });
    EXPECT_FALSE(manager.reopenLastLink()) << "no link was ever connected";
    EXPECT_FALSE(manager.hasLastLink());

    LoopbackMixer mixer;
    recordMixer(mixer);
    manager.connectOrDisconnect();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == LinkManager::State::Open; }));
    ASSERT_TRUE(waitUntil([&] { return mixer.peer != nullptr; }));
    EXPECT_TRUE(manager.hasLastLink());
    // Reopening a link that is already open returns true but does nothing; the single pause shows
    // that no second connect began.
    EXPECT_TRUE(manager.reopenLastLink());
    EXPECT_EQ(discovery.pauses, 1) << "an open link is not opened again";

    QTcpSocket* first = mixer.peer;
    first->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return closes == 1; }));
    EXPECT_FALSE(link.isConnected());
    EXPECT_EQ(view.caption, "Connect");
    // Discovery meanwhile found something else, or nothing at all.
    discovery.record(QStringLiteral("/dev/ttyS9"), LinkSerial);
    manager.setNetworkPort(refusingPort());

    EXPECT_TRUE(manager.reopenLastLink());
    ASSERT_TRUE(waitUntil([&] { return manager.state() == LinkManager::State::Open; }));
    ASSERT_TRUE(waitUntil([&] { return mixer.peer != first; }));
    EXPECT_EQ(link.client()->getAddress(), "127.0.0.1:" + std::to_string(mixer.port()));
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(closes, 1);
}

// Two mixers recorded, the second chosen: "Connect" opens the chosen one, on its own transport,
// and an update's reopen comes back to it after a refresh has emptied the list and put the
// other one first again.
TEST_F(LinkManagerTest, TheChosenMixerIsTheOneConnectedAndOpenedAgain) {
    // `found.value` gives a default FoundDevice for an index outside the list. Kind is serial
    // while entry zero is a network address, so a connect that used entry zero or `kind` would
    // fail this test.
    struct ChoosingDiscovery : FakeDiscovery {
        QList<FoundDevice> found;
        int chosen = 0;
        FoundDevice chosenDevice() const override { return found.value(chosen); }
    };
    ChoosingDiscovery choosing;
    LinkManager chooser{link, reader, choosing, view};
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    LoopbackMixer unchosen;
    chooser.setNetworkPort(unchosen.port());
    choosing.found = {{QStringLiteral("127.0.0.1"), LinkNetwork}, {pty.path, LinkSerial}};
    choosing.devices = {choosing.found[0].address, choosing.found[1].address};
    choosing.kind = LinkSerial;
    choosing.chosen = 1;

    // The serial client names a port without its "/dev/".
    auto onThePty = [&] { return pty.path.endsWith(QString::fromStdString(link.client()->getAddress())); };
    chooser.connectOrDisconnect();
    ASSERT_EQ(chooser.state(), LinkManager::State::Open);
    EXPECT_TRUE(onThePty()) << link.client()->getAddress();
    EXPECT_TRUE(chooser.m_port.isOpen());

    chooser.connectOrDisconnect();
    EXPECT_EQ(choosing.refreshes, 1);
    // After the disconnect and refresh, the network entry is chosen. The reopen still opens the
    // pseudo-terminal, since it follows the last link, not the current choice.
    choosing.chosen = 0;
    EXPECT_TRUE(chooser.reopenLastLink());
    EXPECT_EQ(chooser.state(), LinkManager::State::Open);
    EXPECT_TRUE(onThePty()) << link.client()->getAddress();
    // Turns the event loop for 100 ms so that any stray TCP connect would have reached the
    // unchosen server before `peer` is checked.
    runEventsFor(100);
    EXPECT_EQ(unchosen.peer, nullptr) << "the mixer that was not chosen is never connected";
    chooser.closeLinks();
}
