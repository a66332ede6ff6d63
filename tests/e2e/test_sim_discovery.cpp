// The discovery answer across a LAN of two network namespaces: the datagram goes out from the
// tool's side, the simulator answers from the mixer's side, and only to the sender.
#include "support/Netns.h"
#include "support/SimProcess.h"
#include "support/SimWire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The discovery datagram; only these exact 12 bytes are answered, as the last test shows.
const uint8_t datagram[12] = {0x01, 0x02, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF};

struct Heard {
    std::vector<uint8_t> bytes;
    std::string from;
};

// From inside the tool's namespace: a socket on port 8000 like the tool's, one datagram to
// `to`, and whatever comes back within the time.
std::optional<Heard> ask(const char* to, const uint8_t* data, size_t size, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(8000);
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(8000);
    ::inet_pton(AF_INET, to, &dest.sin_addr);
    std::optional<Heard> heard;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) == ssize_t(size)) {
        // A broadcast comes back to its own sender too; only the other side's answer counts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The time left is worked out again on each pass, so repeated echoes cannot stretch the
        // wait past the deadline. A datagram from the tool's own address is skipped, and the loop
        // goes on polling.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1)
                break;
            uint8_t buf[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            if (n >= 0 && Netns::address(Netns::Tool) != text) {
                heard = Heard{{buf, buf + n}, text};
                break;
            }
        }
    }
    ::close(fd);
    return heard;
}

// Every test is skipped when the network namespaces cannot be made, and each test gets its own
// namespaces and simulator.
class SimDiscoveryTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!net.ok())
            GTEST_SKIP() << "no network namespaces here: " << net.error().toStdString();
    }
    Netns net;
    SimProcess sim;
};

TEST_F(SimDiscoveryTest, BroadcastIsAnsweredByTheMixerSideThenItsTcpProbe) {
    // The simulator runs in the mixer's namespace with UDP answering on and TCP on port 5000, so
    // the same address can be probed after discovery.
    ASSERT_TRUE(
        sim.start({"--udp", "--bind", "0.0.0.0", "--port", "5000", "--no-pty"}, net.name(Netns::Mixer)))
        << sim.error().toStdString();
    Netns::Scope inTool(net, Netns::Tool);
    ASSERT_TRUE(inTool.ok());
    // This goes to the broadcast address, so it also tests that the answer comes from the mixer's
    // side alone.
    const auto heard = ask("255.255.255.255", datagram, sizeof datagram, 3000);
    ASSERT_TRUE(heard);
    EXPECT_GE(heard->bytes.size(), 13u);
    EXPECT_LE(heard->bytes.size(), 100u);
    EXPECT_EQ(heard->from, Netns::address(Netns::Mixer).toStdString());

    // The address heard is then probed over TCP port 5000, as discovery does.
    auto link = SimWire::connectTcp(QString::fromStdString(heard->from), 5000);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->send(wire::linkProbe()));
    EXPECT_TRUE(link->readFrame());
    // The log line records the sender's address and port and the datagram in hex, as the simulator
    // received it.
    EXPECT_TRUE(sim.waitForLog("UDP 10.50.0.1:8000 0102000C000000000001FFFF answered 24"));
}

TEST_F(SimDiscoveryTest, ReplyModesAndOtherDatagrams) {
    struct Case {
        const char* mode;
        std::optional<size_t> size;
    };
    // The three reply modes: short must answer with 12 bytes, long with 150, and none must not
    // answer at all. The wait for none is 300 ms, so the missing answer does not cost 3 s.
    const Case cases[] = {{"short", 12}, {"long", 150}, {"none", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(
            sim.start({"--udp", "--no-tcp", "--no-pty", "--udp-reply", c.mode}, net.name(Netns::Mixer)))
            << sim.error().toStdString();
        Netns::Scope inTool(net, Netns::Tool);
        const auto heard = ask("10.50.0.2", datagram, sizeof datagram, c.size ? 3000 : 300);
        ASSERT_EQ(heard.has_value(), c.size.has_value());
        if (heard) {
            EXPECT_EQ(heard->bytes.size(), *c.size);
        }
    }
    // Anything but the exact 12 bytes gets no answer.
    ASSERT_TRUE(sim.start({"--udp", "--no-tcp", "--no-pty"}, net.name(Netns::Mixer)));
    Netns::Scope inTool(net, Netns::Tool);
    // The same datagram with one extra zero byte.
    const uint8_t longer[13] = {0x01, 0x02, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0x00};
    EXPECT_FALSE(ask("10.50.0.2", longer, sizeof longer, 300));
    // The exact datagram is still answered afterwards, so the silence above was a refusal and not
    // a stopped simulator.
    EXPECT_TRUE(ask("10.50.0.2", datagram, sizeof datagram, 3000));
}

TEST_F(SimDiscoveryTest, TheAnswerTakesTheNetworksLatency) {
    // With 600 ms of latency, a 300 ms wait hears nothing, while a 3000 ms wait gets the delayed
    // answer.
    ASSERT_TRUE(sim.start({"--udp", "--no-tcp", "--no-pty", "--latency", "600"}, net.name(Netns::Mixer)));
    Netns::Scope inTool(net, Netns::Tool);
    EXPECT_FALSE(ask("10.50.0.2", datagram, sizeof datagram, 300));
    EXPECT_TRUE(ask("10.50.0.2", datagram, sizeof datagram, 3000));
}

} // namespace
