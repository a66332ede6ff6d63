// Network discovery between two network namespaces joined by a veth pair: the tool side runs
// Discovery on the test's main thread (moved into its namespace), the mixer side is a small
// responder thread in the other one that answers the broadcast, answers the TCP probe and
// captures every frame the tool side puts on the wire. The namespaces are deleted on every exit.
#include "link/Discovery.h"
#include "support/Fakes.h"
#include "support/Netns.h"
#include "support/Printers.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::vector<uint8_t> kLinkProbe = hexBytes("01 20 03 0B 00 01 00 01 F9 01 40");
const std::string kToolAddress = Netns::address(Netns::Tool).toStdString();
const QString kMixerAddress = Netns::address(Netns::Mixer);

// A frame the tool side sent, as seen on the mixer's end of the pair.
struct Captured {
    uint16_t etherType = 0;
    uint8_t ipProtocol = 0;
    std::string source, destination;
    uint16_t sourcePort = 0, destinationPort = 0;
    std::vector<uint8_t> udpPayload;
    int64_t atMs = 0;
};

// The mixer: answers the broadcast with `replySize` bytes (none when 0), answers a TCP
// connection on port 5000 with one byte once it has received a whole probe (or, when
// `answersProbe` is false, accepts it and stays silent), and records what arrives.
class Mixer {
  public:
    Mixer(QString ns, QString link, size_t replySize, bool answersProbe = true)
        : replySize_(replySize), answersProbe_(answersProbe) {
        thread_ = std::thread([this, ns = std::move(ns), link = std::move(link)] { serve(ns, link); });
        std::unique_lock lock(mutex_);
        readyCond_.wait(lock, [this] { return state_ != State::Starting; });
    }
    ~Mixer() {
        stop_ = true;
        thread_.join();
    }
    bool ready() {
        std::lock_guard lock(mutex_);
        return state_ == State::Ready;
    }
    std::vector<Captured> captured() {
        std::lock_guard lock(mutex_);
        return captured_;
    }
    // The bytes of every TCP connection the tool has closed again.
    std::vector<std::vector<uint8_t>> connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    int accepted() {
        std::lock_guard lock(mutex_);
        return accepted_;
    }

  private:
    enum class State { Starting, Ready, Failed };

    void serve(const QString& ns, const QString& link) {
        int udp = -1, listener = -1, raw = -1, conn = -1;
        const bool ok = setUp(ns, link, udp, listener, raw);
        {
            std::lock_guard lock(mutex_);
            state_ = ok ? State::Ready : State::Failed;
        }
        readyCond_.notify_all();
        QElapsedTimer clock;
        clock.start();
        std::vector<uint8_t> current;
        bool answered = false;
        while (ok && !stop_) {
            pollfd fds[4] = {{udp, POLLIN, 0}, {listener, POLLIN, 0}, {raw, POLLIN, 0}, {conn, POLLIN, 0}};
            if (poll(fds, conn >= 0 ? 4 : 3, 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                uint8_t buf[2048];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n == 12 && replySize_ > 0) {
                    const std::vector<uint8_t> reply(replySize_, 0xA5);
                    sendto(udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
                }
            }
            if (fds[1].revents & POLLIN) {
                const int c = accept(listener, nullptr, nullptr);
                if (c >= 0) {
                    if (conn >= 0)
                        finish(conn, current);
                    conn = c;
                    answered = false;
                    std::lock_guard lock(mutex_);
                    ++accepted_;
                }
            }
            if (fds[2].revents & POLLIN)
                capture(raw, clock.elapsed());
            if (conn >= 0 && (fds[3].revents & (POLLIN | POLLHUP | POLLERR))) {
                uint8_t buf[256];
                const ssize_t n = ::read(conn, buf, sizeof buf);
                if (n <= 0) {
                    finish(conn, current);
                    conn = -1;
                } else {
                    current.insert(current.end(), buf, buf + n);
                    if (answersProbe_ && !answered && current.size() >= kLinkProbe.size()) {
                        const uint8_t one = 0x01;
                        answered = ::write(conn, &one, 1) == 1;
                    }
                }
            }
        }
        for (int fd : {udp, listener, raw, conn})
            if (fd >= 0)
                ::close(fd);
    }

    bool setUp(const QString& ns, const QString& link, int& udp, int& listener, int& raw) {
        if (!Netns::moveThreadInto(ns))
            return false;
        const int yes = 1;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        any.sin_port = htons(kDiscoveryUdpPort);
        if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            return false;
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        any.sin_port = htons(kMixerTcpPort);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
            listen(listener, 4) != 0)
            return false;
        raw = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        sockaddr_ll where{};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_ALL);
        where.sll_ifindex = int(if_nametoindex(link.toLocal8Bit().constData()));
        return raw >= 0 && where.sll_ifindex > 0 &&
               bind(raw, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    }

    void capture(int raw, int64_t atMs) {
        uint8_t frame[2048];
        sockaddr_ll from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(raw, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < ssize_t(sizeof(ethhdr)) || from.sll_pkttype == PACKET_OUTGOING)
            return;
        Captured c;
        c.atMs = atMs;
        c.etherType = ntohs(reinterpret_cast<const ethhdr*>(frame)->h_proto);
        if (c.etherType == ETH_P_IPV6)
            return; // the kernel's own neighbour discovery, not the tool's traffic
        const uint8_t* ip = frame + sizeof(ethhdr);
        if (c.etherType == ETH_P_IP && n >= ssize_t(sizeof(ethhdr) + sizeof(iphdr))) {
            // Copied out: the IP header sits 14 bytes into the frame, off its alignment.
            iphdr h;
            std::memcpy(&h, ip, sizeof h);
            char text[INET_ADDRSTRLEN];
            c.ipProtocol = h.protocol;
            c.source = inet_ntop(AF_INET, &h.saddr, text, sizeof text);
            c.destination = inet_ntop(AF_INET, &h.daddr, text, sizeof text);
            const uint8_t* l4 = ip + h.ihl * 4;
            if (h.protocol == IPPROTO_UDP && l4 + sizeof(udphdr) <= frame + n) {
                udphdr u;
                std::memcpy(&u, l4, sizeof u);
                c.sourcePort = ntohs(u.source);
                c.destinationPort = ntohs(u.dest);
                const uint8_t* payload = l4 + sizeof(udphdr);
                const size_t size =
                    std::min<size_t>(ntohs(u.len) - sizeof(udphdr), size_t(frame + n - payload));
                c.udpPayload.assign(payload, payload + size);
            }
        }
        std::lock_guard lock(mutex_);
        captured_.push_back(std::move(c));
    }

    void finish(int conn, std::vector<uint8_t>& bytes) {
        ::close(conn);
        std::lock_guard lock(mutex_);
        connections_.push_back(std::move(bytes));
        bytes.clear();
    }

    const size_t replySize_;
    const bool answersProbe_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable readyCond_;
    State state_ = State::Starting;
    std::vector<Captured> captured_;
    std::vector<std::vector<uint8_t>> connections_;
    int accepted_ = 0;
    std::thread thread_;
};

bool isDiscoveryBroadcast(const Captured& c) {
    return c.etherType == ETH_P_IP && c.ipProtocol == IPPROTO_UDP && c.source == kToolAddress &&
           c.destination == "255.255.255.255" && c.sourcePort == kDiscoveryUdpPort &&
           c.destinationPort == kDiscoveryUdpPort &&
           c.udpPayload == std::vector<uint8_t>(DiscoveryDatagram.begin(), DiscoveryDatagram.end());
}

size_t broadcastsIn(const std::vector<Captured>& frames) {
    return size_t(std::count_if(frames.begin(), frames.end(), isDiscoveryBroadcast));
}

DiscoveryOptions networkOnly(std::chrono::milliseconds period) {
    DiscoveryOptions o;
    o.serialScan = false;
    o.timing.broadcastPeriod = period;
    o.timing.searchTick = period;
    return o;
}

// Namespaces, the mixer in one, the test's thread in the other. Declared before the Discovery
// under test, so that its threads are gone before the thread leaves the namespace.
class DiscoveryNetwork : public ::testing::Test {
  protected:
    void SetUp() override {
        namespaces_ = std::make_unique<Netns>();
        if (!namespaces_->ok())
            GTEST_SKIP() << "no network namespaces here: " << namespaces_->error().toStdString();
    }
    // Starts the mixer and moves this thread to the tool side.
    void startMixer(size_t replySize) {
        mixer_ = std::make_unique<Mixer>(namespaces_->name(Netns::Mixer), namespaces_->device(Netns::Mixer),
                                         replySize);
        ASSERT_TRUE(mixer_->ready());
        inTool_ = std::make_unique<Netns::Scope>(*namespaces_, Netns::Tool);
        ASSERT_TRUE(inTool_->ok());
    }
    void TearDown() override {
        inTool_.reset();
        mixer_.reset();
        namespaces_.reset();
    }

    std::unique_ptr<Netns> namespaces_;
    std::unique_ptr<Mixer> mixer_;
    std::unique_ptr<Netns::Scope> inTool_;
};

} // namespace

TEST_F(DiscoveryNetwork, WithNoAnswerOnlyTheDatagramGoesOutOnceASecond) {
    startMixer(0);
    {
        Discovery discovery(networkOnly(1000ms));
        discovery.startDiscovery();
        discovery.startNetworkProbing();
        runEventsFor(2500);
    }
    const auto frames = mixer_->captured();
    for (const Captured& c : frames)
        EXPECT_TRUE(isDiscoveryBroadcast(c))
            << "ethertype " << c.etherType << " from " << c.source << " to " << c.destination << ":"
            << c.destinationPort << " payload " << toHex(c.udpPayload);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_LE(frames.size(), 3u);
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GE(frames[i].atMs - frames[i - 1].atMs, 900);
        EXPECT_LE(frames[i].atMs - frames[i - 1].atMs, 1500);
    }
    EXPECT_EQ(mixer_->accepted(), 0);
}

TEST_F(DiscoveryNetwork, AnswerIsProbedOverTcpRecordedAndFoundAgainAfterRefresh) {
    startMixer(13);
    Discovery discovery(networkOnly(100ms));
    QStringList labels;
    QObject::connect(&discovery, &Discovery::ipLabelTextChanged, [&](const QString& s) { labels << s; });
    discovery.startDiscovery();
    discovery.startNetworkProbing();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitUntil([&] { return discovery.deviceFound(); }, 5000));
        EXPECT_EQ(discovery.foundDevices(), QStringList{kMixerAddress});
        EXPECT_EQ(discovery.linkKind(), LinkNetwork);
        EXPECT_EQ(labels.last(), kMixerAddress);
        // The probe connection carried exactly LINK_PROBE and was closed after the answer.
        ASSERT_TRUE(waitUntil([&] { return mixer_->connections().size() == size_t(round + 1); }, 3000));
        EXPECT_EQ(toHex(mixer_->connections().back()), toHex(kLinkProbe));

        // Found: the search goes on for a second mixer, but the one recorded is not probed again.
        EXPECT_TRUE(discovery.ipSearchTimer().isActive());
        runEventsFor(150);
        const size_t sent = broadcastsIn(mixer_->captured());
        runEventsFor(500);
        EXPECT_GT(broadcastsIn(mixer_->captured()), sent);
        EXPECT_EQ(mixer_->accepted(), round + 1);
        EXPECT_EQ(discovery.foundDevices(), QStringList{kMixerAddress});

        // A connect ends the search: the broadcast stops.
        discovery.pauseForConnect();
        EXPECT_FALSE(discovery.ipSearchTimer().isActive());
        // A broadcast sent just before the pause may still be on its way on a loaded machine
        // (ThreadSanitizer's pace beside a build): it is counted before the quiet is measured.
        runEventsFor(500);
        const size_t paused = broadcastsIn(mixer_->captured());
        runEventsFor(500);
        EXPECT_EQ(broadcastsIn(mixer_->captured()), paused);

        discovery.refreshDiscovery();
        EXPECT_TRUE(discovery.foundDevices().isEmpty());
        EXPECT_TRUE(discovery.probedAddresses().isEmpty());
        EXPECT_EQ(labels.last(), QString());
    }
    EXPECT_EQ(mixer_->accepted(), 2);
}

TEST_F(DiscoveryNetwork, AnswerLongerThanAHundredBytesCounts) {
    startMixer(150);
    Discovery discovery(networkOnly(100ms));
    discovery.startDiscovery();
    discovery.startNetworkProbing();
    ASSERT_TRUE(waitUntil([&] { return discovery.deviceFound(); }, 5000));
    EXPECT_EQ(discovery.foundDevices(), QStringList{kMixerAddress});
}

TEST_F(DiscoveryNetwork, TwelveByteAnswerIsIgnored) {
    startMixer(12);
    Discovery discovery(networkOnly(100ms));
    discovery.startDiscovery();
    discovery.startNetworkProbing();
    // Ten broadcasts answered, ten ticks.
    runEventsFor(1000);
    EXPECT_GE(broadcastsIn(mixer_->captured()), 5u);
    EXPECT_EQ(discovery.lastHeardAddress(), QString());
    EXPECT_EQ(mixer_->accepted(), 0);
    EXPECT_FALSE(discovery.deviceFound());
}

// Port 8000 held by another search on this computer (the window, a q50ctl): the broadcast leaves
// from a port of its own, where the mixer's answer comes back.
TEST_F(DiscoveryNetwork, PortTakenBroadcastsFromAPortOfItsOwnAndStillFinds) {
    startMixer(13);
    const int blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kDiscoveryUdpPort);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    {
        Discovery discovery(networkOnly(100ms));
        discovery.startDiscovery();
        discovery.startNetworkProbing();
        ASSERT_TRUE(waitUntil([&] { return discovery.deviceFound(); }, 5000));
        EXPECT_TRUE(discovery.discoverySocketBound());
        EXPECT_NE(discovery.discoveryPort(), 0);
        EXPECT_NE(discovery.discoveryPort(), kDiscoveryUdpPort);
        EXPECT_EQ(discovery.foundDevices(), QStringList{kMixerAddress});
    }
    ::close(blocker);
    for (const Captured& c : mixer_->captured())
        if (c.ipProtocol == IPPROTO_UDP)
            EXPECT_NE(c.sourcePort, kDiscoveryUdpPort);
    EXPECT_EQ(mixer_->accepted(), 1);
}

// A host that accepts the probe's connection and never answers, heard and probed first, holds up
// neither the probe of the mixer heard after it nor the window's event loop.
TEST(DiscoveryNetworkOfTwo, ASilentHostHoldsUpNoOtherAndTheWindowStaysLive) {
    Netns net(2);
    if (!net.ok())
        GTEST_SKIP() << "no network namespaces here: " << net.error().toStdString();
    Mixer silent(net.name(Netns::Mixer, 0), net.device(Netns::Mixer, 0), 13, false);
    ASSERT_TRUE(silent.ready());
    std::unique_ptr<Mixer> mixer;
    {
        Netns::Scope inTool(net, Netns::Tool);
        ASSERT_TRUE(inTool.ok());
        DiscoveryOptions o = networkOnly(100ms);
        // Longer than the test: the silent probe is still open when the other host is found.
        o.timing.probe.firstDeadline = 60s;
        Discovery discovery(o);
        // The window's event loop: a timer that must keep firing whatever the probes do.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, longestGap = 0;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        beat.start(10);
        discovery.startDiscovery();
        discovery.startNetworkProbing();
        ASSERT_TRUE(waitUntil([&] { return silent.accepted() == 1; }, 5000));

        mixer = std::make_unique<Mixer>(net.name(Netns::Mixer, 1), net.device(Netns::Mixer, 1), 13);
        ASSERT_TRUE(mixer->ready());
        const QString answering = Netns::address(Netns::Mixer, 1);
        ASSERT_TRUE(waitUntil([&] { return discovery.deviceFound(); }, 5000));
        EXPECT_EQ(discovery.foundDevices(), QStringList{answering});
        EXPECT_EQ(discovery.probes().underWay(), 1) << "the silent probe runs on";
        EXPECT_EQ(silent.connections().size(), 0u) << "the silent host's connection is still open";
        EXPECT_EQ(silent.accepted(), 1) << "probed once, while its probe runs";
        EXPECT_LT(longestGap, 1000) << "the event loop stood still";
    }
    // Dropped with the discovery: the silent host received the probe and nothing else.
    ASSERT_TRUE(waitUntil([&] { return silent.connections().size() == 1; }, 3000));
    EXPECT_EQ(toHex(silent.connections().front()), toHex(kLinkProbe));
}
