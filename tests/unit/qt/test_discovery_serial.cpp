// The serial side of discovery over pseudo-terminals. The port lister is replaced, so only the
// test's own terminals are probed, and network discovery stays off.
#include "link/Discovery.h"
#include "link/SerialPort.h"
#include "link/SerialPorts.h"
#include "support/Fakes.h"
#include "support/Printers.h"
#include "support/Pty.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTimer>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace {

const std::vector<uint8_t> kLinkProbe = hexBytes("01 20 03 0B 00 01 00 01 F9 01 40");

DiscoveryOptions serialOnly(QStringList ports, std::chrono::milliseconds walkPause) {
    DiscoveryOptions o;
    o.network = false;
    o.timing.walkPause = walkPause;
    o.timing.portListRetry = std::chrono::milliseconds(100);
    o.listPorts = [ports] { return ports; };
    return o;
}

QStringList pathsOf(const std::vector<std::unique_ptr<PtyPair>>& ptys) {
    QStringList paths;
    for (const auto& p : ptys)
        paths << p->path;
    return paths;
}

// Records what discovery tells the main window.
struct WindowSide {
    QStringList labels;
    std::vector<bool> refreshEnabled;
    explicit WindowSide(Discovery& d) {
        QObject::connect(&d, &Discovery::ipLabelTextChanged, [this](const QString& s) { labels << s; });
        QObject::connect(&d, &Discovery::refreshEnabledChanged,
                         [this](bool on) { refreshEnabled.push_back(on); });
    }
};

// Paths of the pseudo-terminal slaves this process has open, apart from the test's own fds.
std::set<QString> openSlaves(const std::vector<std::unique_ptr<PtyPair>>& ptys) {
    std::set<QString> ours, open;
    std::set<int> ownFds;
    for (const auto& p : ptys) {
        ours.insert(p->path);
        ownFds.insert(p->slave);
        ownFds.insert(p->master);
    }
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (ownFds.count(entry.toInt()))
            continue;
        const QString target = QFileInfo(fds.filePath(entry)).symLinkTarget();
        if (ours.count(target))
            open.insert(target);
    }
    return open;
}

} // namespace

TEST(DiscoverySerial, WalksFromLastPortToFirstAndSkipsPortsThatDoNotOpen) {
    std::vector<std::unique_ptr<PtyPair>> ptys;
    for (int i = 0; i < 3; ++i)
        ptys.push_back(std::make_unique<PtyPair>(PtyPair::Slave::Held));
    QStringList ports = pathsOf(ptys);
    ports.insert(2, QStringLiteral("/dev/q50-no-such-port")); // walked between the last two
    Discovery discovery(serialOnly(ports, std::chrono::milliseconds(400)));
    discovery.startDiscovery();

    // Order and time at which each terminal first saw a whole probe, and the second walk's start.
    std::vector<int> order;
    QElapsedTimer clock;
    clock.start();
    qint64 firstWalkLast = -1, secondWalkFirst = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int i = 0; i < 3; ++i) {
                auto& p = *ptys[i];
                if (p.drain() == 0)
                    continue;
                if (p.received.size() == kLinkProbe.size()) {
                    order.push_back(i);
                    if (i == 0)
                        firstWalkLast = clock.elapsed();
                } else if (i == 2 && secondWalkFirst < 0 && p.received.size() >= 2 * kLinkProbe.size()) {
                    secondWalkFirst = clock.elapsed();
                }
            }
            return secondWalkFirst >= 0;
        },
        5000));

    EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(discovery.serialPorts(), ports);
    for (auto& p : ptys) {
        const std::vector<uint8_t> firstProbe(p->received.begin(), p->received.begin() + kLinkProbe.size());
        EXPECT_EQ(toHex(firstProbe), toHex(kLinkProbe)) << p->path.toStdString();
    }
    // The next walk waits for the pause after the previous one ended.
    EXPECT_GE(secondWalkFirst - firstWalkLast, 400);
    EXPECT_TRUE(discovery.foundDevices().isEmpty());
}

TEST(DiscoverySerial, OneByteAnswerRecordsThePortOnceAndRefreshFindsItAgain) {
    std::vector<std::unique_ptr<PtyPair>> ptys;
    for (int i = 0; i < 3; ++i)
        ptys.push_back(std::make_unique<PtyPair>(PtyPair::Slave::Held));
    DiscoveryOptions o = serialOnly(pathsOf(ptys), std::chrono::milliseconds(200));
    // A silent port is probed again at the next walk once its own deadline has passed.
    o.timing.serialAnswerDeadline = std::chrono::milliseconds(150);
    Discovery discovery(o);
    WindowSide window(discovery);
    discovery.startDiscovery();

    // The last terminal stays silent; the other two answer every probe with one byte, so the
    // middle one answers first and the first one's answer, if it is probed at all, comes later.
    auto answerProbes = [&] {
        for (int i = 0; i < 2; ++i) {
            if (ptys[i]->drain() > 0)
                ptys[i]->answer(0x5A);
        }
        ptys[2]->drain();
    };
    const QStringList expected{ptys[1]->path, ptys[0]->path};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The search goes on after the first answer: the first terminal, probed after the
        // middle one, is listed after it; the first found stays the chosen one.
        ASSERT_TRUE(waitUntil(
            [&] {
                answerProbes();
                return discovery.foundDevices().size() == 2;
            },
            5000));
        EXPECT_EQ(discovery.foundDevices(), expected);
        EXPECT_EQ(discovery.chosenIndex(), 0);
        EXPECT_EQ(discovery.chosenDevice(), (FoundDevice{expected[0], LinkSerial}));
        EXPECT_EQ(discovery.linkKind(), LinkSerial);
        EXPECT_TRUE(discovery.deviceFound());
        EXPECT_FALSE(discovery.discoveryPaused());
        // The label names the chosen one and is not moved by the second.
        EXPECT_EQ(window.labels.last(), expected[0]);
        EXPECT_EQ(window.refreshEnabled, std::vector<bool>(size_t(2 * (round + 1)), true));

        // A recorded port is not probed again, and an answer from it again changes nothing; the
        // silent one is still probed at each walk.
        discovery.serialPortAnswered(ptys[0]->path);
        size_t probesOfRecorded = 0, probesOfSilent = 0;
        waitUntil(
            [&] {
                probesOfRecorded += ptys[0]->drain() + ptys[1]->drain();
                probesOfSilent += ptys[2]->drain();
                return false;
            },
            700);
        EXPECT_EQ(probesOfRecorded, 0u);
        EXPECT_GE(probesOfSilent, kLinkProbe.size());
        EXPECT_EQ(discovery.foundDevices(), expected);
        EXPECT_EQ(window.refreshEnabled.size(), size_t(2 * (round + 1)));

        discovery.refreshDiscovery();
        EXPECT_FALSE(discovery.deviceFound());
        EXPECT_TRUE(discovery.foundDevices().isEmpty());
        EXPECT_EQ(discovery.chosenIndex(), -1);
        EXPECT_EQ(window.labels.last(), QString());
    }
}

TEST(DiscoverySerial, PauseForConnectReturnsWithNoPortHeldAndNoneOpenedAfter) {
    std::vector<std::unique_ptr<PtyPair>> ptys;
    for (int i = 0; i < 3; ++i)
        ptys.push_back(std::make_unique<PtyPair>(PtyPair::Slave::Held));
    // A short pause between walks keeps the scan inside a probe step most of the time.
    Discovery discovery(serialOnly(pathsOf(ptys), std::chrono::milliseconds(20)));
    discovery.startDiscovery();

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        discovery.refreshDiscovery();
        for (auto& p : ptys)
            p->drain();
        // A probe has just been written: the scan holds that port open right now.
        ASSERT_TRUE(waitUntil(
            [&] {
                size_t got = 0;
                for (auto& p : ptys)
                    got += p->drain();
                return got > 0;
            },
            3000));
        discovery.pauseForConnect();
        EXPECT_TRUE(openSlaves(ptys).empty());

        size_t probesAfterPause = 0;
        waitUntil(
            [&] {
                for (auto& p : ptys)
                    probesAfterPause += p->drain();
                return false;
            },
            300);
        EXPECT_EQ(probesAfterPause, 0u);
        EXPECT_TRUE(openSlaves(ptys).empty());
    }
}

TEST(DiscoverySerial, WithNoPortTheScanListsAgainUntilOneAppears) {
    auto pty = std::make_unique<PtyPair>(PtyPair::Slave::Held);
    auto available = std::make_shared<std::atomic<bool>>(false);
    const QString path = pty->path;
    DiscoveryOptions o = serialOnly({}, std::chrono::milliseconds(200));
    o.listPorts = [available, path] { return available->load() ? QStringList{path} : QStringList{}; };
    Discovery discovery(o);
    discovery.startDiscovery();

    runEventsFor(250);
    EXPECT_TRUE(discovery.serialPorts().isEmpty());
    available->store(true);
    ASSERT_TRUE(waitUntil([&] { return pty->drain() > 0; }, 3000));
    EXPECT_EQ(discovery.serialPorts(), QStringList{path});
}

// Closing the main window must not wait for the scan's pauses: one case inside the pause after a
// walk, one inside the wait for a first serial port.
TEST(DiscoverySerial, ClosingDuringAPauseEndsTheScanAtOnce) {
    PtyPair pty(PtyPair::Slave::Held);
    for (const bool withPort : {true, false}) {
        SCOPED_TRACE(withPort);
        DiscoveryOptions o =
            serialOnly(withPort ? QStringList{pty.path} : QStringList{}, std::chrono::hours(1));
        o.timing.portListRetry = std::chrono::hours(1);
        auto discovery = std::make_unique<Discovery>(o);
        discovery->startDiscovery();
        if (withPort) {
            ASSERT_TRUE(waitUntil([&] { return pty.drain() > 0; }, 3000));
        }
        QElapsedTimer t;
        t.start();
        discovery->stop();
        discovery.reset();
        EXPECT_LT(t.elapsed(), 2000);
    }
}

// Each port's probe runs on its own with its own deadline: a port whose driver takes seconds to
// open and one that never answers hold up neither the ports walked after them nor the window's
// event loop, a device that answers later than the walk's pace is still recorded, and a connect
// does not wait for the slow open (whose port is then closed unwritten).
TEST(DiscoverySerial, ASlowOrSilentPortHoldsUpNoOtherAndTheWindowStaysLive) {
    PtyPair fast(PtyPair::Slave::Held), late(PtyPair::Slave::Held), slowOpen(PtyPair::Slave::Held),
        silent(PtyPair::Slave::Held);
    // Walked from the last listed: silent, slowOpen, late, fast.
    DiscoveryOptions o =
        serialOnly({fast.path, late.path, slowOpen.path, silent.path}, std::chrono::hours(1));
    o.timing.serialAnswerWait = std::chrono::milliseconds(100);
    o.timing.serialAnswerDeadline = std::chrono::milliseconds(5000);
    auto inOpen = std::make_shared<std::atomic<int>>(0); // 1 inside the slow open, 2 once it returned
    o.beforeSerialOpen = [inOpen, path = slowOpen.path](const QString& port) {
        if (port != path)
            return;
        *inOpen = 1;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        *inOpen = 2;
    };
    Discovery discovery(o);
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

    // The fast one answers at once; the late one 600 ms after its probe, six times the pace.
    qint64 lateProbedAt = -1;
    bool lateAnswered = false;
    int stateWhenFastFound = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            silent.drain();
            if (fast.drain() > 0)
                fast.answer(0x5A);
            if (late.drain() > 0 && lateProbedAt < 0)
                lateProbedAt = clock.elapsed();
            if (lateProbedAt >= 0 && !lateAnswered && clock.elapsed() > lateProbedAt + 600) {
                late.answer(0x5A);
                lateAnswered = true;
            }
            if (stateWhenFastFound < 0 && discovery.foundDevices().contains(fast.path))
                stateWhenFastFound = *inOpen;
            return discovery.foundDevices().size() == 2;
        },
        10000));
    EXPECT_EQ(stateWhenFastFound, 1) << "found while the slow port was still opening";
    EXPECT_EQ(discovery.foundDevices(), (QStringList{fast.path, late.path}));
    ASSERT_EQ(*inOpen, 1) << "the slow open outlasted the test's walk";

    QElapsedTimer paused;
    paused.start();
    discovery.pauseForConnect();
    EXPECT_LT(paused.elapsed(), 1000) << "the connect waited for the slow open";
    ASSERT_TRUE(waitUntil([&] { return *inOpen == 2; }, 5000));
    runEventsFor(200);
    EXPECT_EQ(slowOpen.drain(), 0u) << "a port opened after the connect began is not written";
    EXPECT_LT(longestGap, 1000) << "the event loop stood still (the slow step takes 3 s)";
}

TEST(DiscoverySerial, SearchTickClosesTheLinkSocketOnlyWhileNothingIsRecorded) {
    DiscoveryOptions o;
    o.network = false;
    o.serialScan = false;
    o.timing.searchTick = std::chrono::milliseconds(10);
    Discovery discovery(o);
    int closes = 0;
    discovery.setLinkSocketCloser([&] { ++closes; });
    discovery.startDiscovery();
    discovery.startNetworkProbing();
    ASSERT_TRUE(waitUntil([&] { return closes >= 2; }, 2000));

    discovery.serialPortAnswered(QStringLiteral("ttyUSB0"));
    const int atRecord = closes;
    runEventsFor(100);
    EXPECT_EQ(closes, atRecord);
    // Nothing was heard on the network, so nothing was probed.
    EXPECT_TRUE(discovery.probedAddresses().isEmpty());
    EXPECT_EQ(discovery.probes().underWay(), 0);
}

TEST(SerialPorts, ListedNamesAreAcceptedAsPortNames) {
    for (const QString& name : listSerialPorts()) {
        SerialPort port;
        port.setPortName(name);
        EXPECT_EQ(port.portName(), name);
        EXPECT_TRUE(QSerialPortInfo(port.device()).systemLocation().startsWith(QLatin1Char('/')))
            << name.toStdString();
    }
}

// The list the main window offers: every mixer once, in the order found, the first chosen until
// the user chooses another; the label follows the choice; a refresh forgets list and choice.
TEST(DiscoveryChoice, FirstFoundIsChosenUntilAnotherIsAndRefreshForgetsBoth) {
    DiscoveryOptions o;
    o.serialScan = false;
    o.network = false;
    o.listPorts = [] { return QStringList(); };
    Discovery discovery(o);
    WindowSide window(discovery);
    int changes = 0;
    QObject::connect(&discovery, &Discovery::devicesChanged, [&] { ++changes; });
    EXPECT_EQ(discovery.chosenDevice(), FoundDevice{});

    discovery.addFoundDevice(QStringLiteral("10.50.0.3"), LinkNetwork);
    discovery.serialPortAnswered(QStringLiteral("COM3"));
    discovery.addFoundDevice(QStringLiteral("10.50.0.3"), LinkNetwork);
    EXPECT_EQ(discovery.devices(), (QList<FoundDevice>{{QStringLiteral("10.50.0.3"), LinkNetwork},
                                                       {QStringLiteral("COM3"), LinkSerial}}));
    EXPECT_EQ(discovery.chosenIndex(), 0);
    EXPECT_EQ(discovery.chosenDevice(), (FoundDevice{QStringLiteral("10.50.0.3"), LinkNetwork}));
    EXPECT_EQ(window.labels, QStringList{QStringLiteral("10.50.0.3")});
    EXPECT_EQ(changes, 2);

    discovery.chooseDevice(1);
    EXPECT_EQ(discovery.chosenDevice(), (FoundDevice{QStringLiteral("COM3"), LinkSerial}));
    EXPECT_EQ(window.labels.last(), QStringLiteral("COM3"));
    for (int outside : {-1, 2, 1}) {
        discovery.chooseDevice(outside);
        EXPECT_EQ(discovery.chosenIndex(), 1) << outside;
    }
    EXPECT_EQ(changes, 3);

    discovery.refreshDiscovery();
    EXPECT_TRUE(discovery.devices().isEmpty());
    EXPECT_EQ(discovery.chosenIndex(), -1);
    EXPECT_EQ(window.labels.last(), QString());
    EXPECT_EQ(changes, 4);
    discovery.addFoundDevice(QStringLiteral("COM3"), LinkSerial);
    EXPECT_EQ(discovery.chosenIndex(), 0);
}
