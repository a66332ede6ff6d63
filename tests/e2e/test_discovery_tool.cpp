// Discovery in the whole tool against the simulator: on a LAN made of network namespaces (the
// test's thread moves to the tool's side before the tool is built, so the tool's discovery
// threads live there too; the simulators run in their own), over pseudo-terminals handed in by
// the port lister, and closing the window while discovery runs.
#include "presets/TData.h"
#include "shell/EndProcess.h"
#include "shell/TMainForm.h"
#include "support/MaskedSerial.h"
#include "support/Netns.h"
#include "support/Printers.h"
#include "support/Pty.h"
#include "support/ToolHarness.h"
#include "widgets/XLed.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;

namespace {

const char* const kLinkProbeHex = "01 20 03 0B 00 01 00 01 F9 01 40";
const char* const kFirstListRequestHex = "01 20 03 0B 00 01 00 01 18 01 40";

bool nameListsRead() {
    return Data->presetItemText(23, Scene).find("SimScene 24") != std::string::npos;
}

std::vector<std::string> receivedHex(const SimProcess& sim) {
    std::vector<std::string> hex;
    for (const auto& frame : sim.receivedFrames())
        hex.push_back(toHex(frame));
    return hex;
}

// Network discovery only, quick broadcasts; a tick of an hour means the test ticks by hand.
Workbench::Options lanOptions(std::chrono::milliseconds tick) {
    Workbench::Options o;
    o.discovery.serialScan = false;
    o.discovery.timing.broadcastPeriod = 100ms;
    o.discovery.timing.searchTick = tick;
    return o;
}

QStringList simOnLan(int mixer, const QStringList& more = {}) {
    return QStringList{"--udp", "--bind", Netns::address(Netns::Mixer, mixer), "--port", "5000", "--no-pty"} +
           more;
}

// ---- the LAN ----

struct LanCase {
    const char* name;
    const char* reply; // the simulator's --udp-reply
    bool probed;
};

void PrintTo(const LanCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolOnLan : public testing::TestWithParam<LanCase> {};

TEST_P(ToolOnLan, AnswerIsProbedRecordedShownAndConnectsOrIsIgnored) {
    Netns net;
    if (!net.ok())
        GTEST_SKIP() << "no network namespaces here: " << net.error().toStdString();
    SimProcess sim;
    ASSERT_TRUE(sim.start(simOnLan(0, {"--udp-reply", GetParam().reply}), net.name(Netns::Mixer)))
        << sim.error().toStdString();
    Netns::Scope inTool(net, Netns::Tool);
    ASSERT_TRUE(inTool.ok());
    ToolHarness tool(lanOptions(100ms));
    tool.show();
    Discovery& discovery = tool.bench().discovery;
    TMainForm& w = tool.window();
    const QString mixer = Netns::address(Netns::Mixer);

    if (!GetParam().probed) {
        // Five broadcasts answered, as many ticks: nothing is heard, nothing probed.
        ASSERT_TRUE(waitUntil([&] { return sim.logLines("UDP").filter("answered 12").size() >= 5; }));
        EXPECT_TRUE(discovery.lastHeardAddress().isEmpty());
        EXPECT_TRUE(sim.logLines("LINK").isEmpty());
        EXPECT_FALSE(discovery.deviceFound());
        EXPECT_EQ(w.ipLabel->text(), "127.0.0.1");
        return;
    }

    // Found, then "Reflesh" forgets it and finds it again, then "Connect", then "Disconnect"
    // (which refreshes too) finds it once more. Each find is one more probe on port 5000.
    std::vector<std::string> expected;
    for (int find = 0; find < 3; ++find) {
        SCOPED_TRACE(find);
        ASSERT_TRUE(waitUntil([&] { return discovery.deviceFound(); }, 10000));
        expected.push_back(kLinkProbeHex);
        EXPECT_EQ(discovery.foundDevices(), QStringList{mixer});
        EXPECT_EQ(discovery.linkKind(), LinkNetwork);
        EXPECT_EQ(w.ipLabel->text(), mixer);
        // The search goes on for a second mixer until a connect.
        EXPECT_TRUE(w.IPSearchTimer->isActive());
        // Exactly the 11 bytes of LINK_PROBE, nothing before or after them.
        ASSERT_TRUE(waitUntil([&] { return receivedHex(sim).size() == expected.size(); }));
        EXPECT_EQ(receivedHex(sim), expected);
        EXPECT_TRUE(sim.logLines("SKIP").isEmpty());
        EXPECT_TRUE(sim.logLines("BAD").isEmpty());

        if (find == 0) {
            ASSERT_TRUE(w.refleshBtn->isEnabled());
            w.refleshBtn->click();
        } else if (find == 1) {
            w.connectButton->click();
            ASSERT_TRUE(waitUntil([&] { return tool.bench().activeClient.isConnected(); }));
            EXPECT_TRUE(w.xled->isActive());
            EXPECT_EQ(w.connectButton->text(), "Disconnect");
            ASSERT_TRUE(waitUntil(nameListsRead));
            for (int list = 1; list <= 4; ++list)
                expected.push_back("01 20 03 0B 00 01 00 01 18 0" + std::to_string(list) + " 40");
            EXPECT_EQ(receivedHex(sim), expected);
            w.connectButton->click();
            ASSERT_TRUE(waitUntil([&] { return !tool.bench().activeClient.isConnected(); }));
            EXPECT_EQ(w.connectButton->text(), "Connect");
            EXPECT_FALSE(w.xled->isActive());
        } else {
            break;
        }
        EXPECT_TRUE(discovery.foundDevices().isEmpty());
        EXPECT_EQ(w.ipLabel->text(), QString());
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ToolOnLan,
                         testing::Values(LanCase{"Full24Bytes", "full", true},
                                         LanCase{"Long150Bytes", "long", true},
                                         LanCase{"Short12BytesIgnored", "short", false}),
                         CaseName());

// Every host heard since the last tick is probed, each on a connection of its own; one that did
// not answer is probed again only once heard again.
TEST(ToolOnLanOfTwo, EveryHostHeardIsProbedAndOneThatDidNotAnswerOnlyOnceHeardAgain) {
    Netns net(2);
    if (!net.ok())
        GTEST_SKIP() << "no network namespaces here: " << net.error().toStdString();
    const QString first = Netns::address(Netns::Mixer, 0), second = Netns::address(Netns::Mixer, 1);
    // The first is a whole mixer; the second answers the broadcast but refuses the probe, so
    // that the search goes on after probing it.
    SimProcess a, b;
    ASSERT_TRUE(a.start(simOnLan(0), net.name(Netns::Mixer, 0))) << a.error().toStdString();
    Netns::Scope inTool(net, Netns::Tool);
    ASSERT_TRUE(inTool.ok());
    ToolHarness tool(lanOptions(1h));
    tool.show();
    Discovery& discovery = tool.bench().discovery;

    // Both heard, the second one last: the first stops answering before the second starts.
    ASSERT_TRUE(waitUntil([&] { return discovery.lastHeardAddress() == first; }));
    a.stop();
    ASSERT_TRUE(b.start({"--udp", "--no-tcp", "--no-pty"}, net.name(Netns::Mixer, 1)))
        << b.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return discovery.lastHeardAddress() == second; }));
    discovery.onNetworkSearchTick();
    EXPECT_EQ(discovery.probedAddresses(), (QStringList{second, first}));

    // Both probes are refused; the second keeps answering the broadcast, the first is silent:
    // only the second is probed again.
    ASSERT_TRUE(waitUntil([&] { return discovery.probes().underWay() == 0; }));
    const qsizetype answered = b.logLines("UDP").size();
    ASSERT_TRUE(waitUntil([&] { return b.logLines("UDP").size() >= answered + 3; }));
    discovery.onNetworkSearchTick();
    EXPECT_EQ(discovery.probedAddresses(), (QStringList{second, first}));
    EXPECT_FALSE(discovery.deviceFound());

    // Heard again: the next tick probes it, and it is the one recorded.
    ASSERT_TRUE(a.start(simOnLan(0), net.name(Netns::Mixer, 0))) << a.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return discovery.lastHeardAddress() == first; }));
    ASSERT_TRUE(waitUntil([&] {
        discovery.onNetworkSearchTick();
        return discovery.deviceFound();
    }));
    EXPECT_EQ(discovery.probedAddresses(), (QStringList{second, first}));
    EXPECT_EQ(discovery.foundDevices(), QStringList{first});
    EXPECT_EQ(tool.window().ipLabel->text(), first);
    EXPECT_EQ(receivedHex(a), std::vector<std::string>{kLinkProbeHex});
}

// ---- serial ports ----

Workbench::Options serialOptions(const QStringList& ports) {
    Workbench::Options o;
    o.discovery.network = false;
    o.discovery.timing.walkPause = 300ms;
    // Room between two probes, so that the order shows.
    o.discovery.timing.serialAnswerWait = 150ms;
    o.discovery.listPorts = [ports] { return ports; };
    return o;
}

TEST(ToolOnSerialPorts, WalkFromLastToFirstFindsTheSimulatorAndConnectOpensIt) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--no-tcp"})) << sim.error().toStdString();
    PtyPair quiet1(PtyPair::Slave::Held), quiet2(PtyPair::Slave::Held);
    const QStringList ports{sim.ptyPath(), quiet1.path, quiet2.path};
    // The ports are listed only once the test watches, so that the first walk is seen whole
    // however slowly the tool starts.
    auto watching = std::make_shared<std::atomic<bool>>(false);
    Workbench::Options options = serialOptions(ports);
    options.discovery.timing.portListRetry = 50ms;
    options.discovery.listPorts = [ports, watching] { return watching->load() ? ports : QStringList(); };
    ToolHarness tool(std::move(options));
    tool.show();
    Discovery& discovery = tool.bench().discovery;
    TMainForm& w = tool.window();

    QStringList order;
    *watching = true;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (PtyPair* p : {&quiet1, &quiet2})
                if (p->drain() > 0 && !order.contains(p->path))
                    order << p->path;
            if (!order.contains(ports[0]) && !sim.receivedFrames().empty())
                order << ports[0];
            return discovery.deviceFound();
        },
        10000));
    EXPECT_EQ(order, (QStringList{ports[2], ports[1], ports[0]}));
    EXPECT_EQ(quiet1.receivedHex(0, 11), kLinkProbeHex);
    EXPECT_EQ(quiet2.receivedHex(0, 11), kLinkProbeHex);
    EXPECT_EQ(receivedHex(sim), std::vector<std::string>{kLinkProbeHex});
    EXPECT_EQ(discovery.foundDevices(), QStringList{ports[0]});
    EXPECT_EQ(discovery.linkKind(), LinkSerial);
    EXPECT_EQ(w.ipLabel->text(), ports[0]);
    EXPECT_TRUE(w.refleshBtn->isEnabled());

    w.connectButton->click();
    ASSERT_TRUE(waitUntil([&] { return tool.bench().activeClient.isConnected(); }));
    EXPECT_TRUE(w.xled->isActive());
    EXPECT_EQ(w.connectButton->text(), "Disconnect");
    EXPECT_FALSE(w.refleshBtn->isEnabled());
    ASSERT_TRUE(waitUntil(nameListsRead));
    EXPECT_EQ(receivedHex(sim)[1], kFirstListRequestHex);

    // Disconnecting restarts discovery; "Reflesh" stays disabled until a serial port answers.
    w.connectButton->click();
    ASSERT_TRUE(waitUntil([&] { return !tool.bench().activeClient.isConnected(); }));
    EXPECT_EQ(w.ipLabel->text(), QString());
    EXPECT_FALSE(w.refleshBtn->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return discovery.deviceFound(); }, 10000));
    EXPECT_EQ(w.ipLabel->text(), ports[0]);
    EXPECT_TRUE(w.refleshBtn->isEnabled());
}

TEST(ToolOnSerialPorts, OneByteAnswerRecordsThePortAndConnectOpensIt) {
    PtyPair quiet(PtyPair::Slave::Held), answering(PtyPair::Slave::Held);
    ToolHarness tool(serialOptions({quiet.path, answering.path}));
    // Not shown yet: "Reflesh" is still disabled, so what enables it is the answer.
    Discovery& discovery = tool.bench().discovery;
    TMainForm& w = tool.window();
    ASSERT_FALSE(w.refleshBtn->isEnabled());
    ASSERT_TRUE(waitUntil(
        [&] {
            quiet.drain();
            if (answering.drain() > 0 && answering.received.size() == 11)
                answering.answer(0x5A);
            return discovery.deviceFound();
        },
        10000));
    EXPECT_EQ(answering.receivedHex(0, 11), kLinkProbeHex);
    EXPECT_EQ(discovery.foundDevices(), QStringList{answering.path});
    EXPECT_EQ(discovery.linkKind(), LinkSerial);
    EXPECT_EQ(w.ipLabel->text(), answering.path);
    EXPECT_TRUE(w.refleshBtn->isEnabled());

    answering.drain();
    const size_t before = answering.received.size();
    w.connectButton->click();
    ASSERT_TRUE(waitUntil([&] { return tool.bench().activeClient.isConnected(); }));
    ASSERT_TRUE(waitUntil([&] {
        answering.drain();
        return answering.received.size() >= before + 11;
    }));
    EXPECT_EQ(answering.receivedHex(before, 11), kFirstListRequestHex);
}

// ---- the choice of mixer ----

// Moves the drop-down's choice to entry `index` with the arrow keys, as a person does who has
// reached it with Tab.
void chooseWithKeys(QComboBox* box, int index) {
    box->setFocus(Qt::TabFocusReason);
    for (int i = box->currentIndex(); i < index; ++i)
        QTest::keyClick(box, Qt::Key_Down);
}

// Two mixers answer, on one LAN or on two serial ports: both are listed, the first found is
// chosen; the user chooses the other and connects, and only that one gets more than the probe.
class ChoiceOfMixer : public testing::TestWithParam<Transport> {};

TEST_P(ChoiceOfMixer, BothListedTheSecondChosenIsConnectedTheFirstOnlyProbed) {
    const bool lan = GetParam() == Transport::Tcp;
    std::unique_ptr<Netns> net;
    std::unique_ptr<Netns::Scope> inTool;
    SimProcess sims[2];
    QStringList addresses;
    Workbench::Options options;
    if (lan) {
        net = std::make_unique<Netns>(2);
        if (!net->ok())
            GTEST_SKIP() << "no network namespaces here: " << net->error().toStdString();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(sims[i].start(simOnLan(i), net->name(Netns::Mixer, i)))
                << sims[i].error().toStdString();
            addresses << Netns::address(Netns::Mixer, i);
        }
        inTool = std::make_unique<Netns::Scope>(*net, Netns::Tool);
        ASSERT_TRUE(inTool->ok());
        options = lanOptions(100ms);
    } else {
        for (SimProcess& sim : sims) {
            ASSERT_TRUE(sim.start({"--no-tcp"})) << sim.error().toStdString();
            addresses << sim.ptyPath();
        }
        options = serialOptions(addresses);
    }
    ToolHarness tool(options);
    tool.show();
    TMainForm& w = tool.window();
    Discovery& discovery = tool.bench().discovery;

    ASSERT_TRUE(waitUntil([&] { return discovery.foundDevices().size() == 2; }, 10000));
    // Which one answers first is the network's or the walk's business.
    const int first = discovery.foundDevices().first() == addresses[0] ? 0 : 1;
    const int second = 1 - first;
    const QString how = lan ? QStringLiteral(" (network)") : QStringLiteral(" (serial port)");
    QComboBox* box = w.mixerBox;
    EXPECT_EQ(box->accessibleName(), "Mixer");
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), addresses[first] + how);
    EXPECT_EQ(box->itemText(1), addresses[second] + how);
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(w.ipLabel->text(), addresses[first]);
    ASSERT_TRUE(box->isEnabled());

    chooseWithKeys(box, 1);
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_EQ(w.ipLabel->text(), addresses[second]);
    QTest::mouseClick(w.connectButton, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return tool.bench().activeClient.isConnected(); }));
    ASSERT_TRUE(waitUntil(nameListsRead));
    EXPECT_FALSE(box->isEnabled()) << "no other choice while the link is open";

    std::vector<std::string> expected{kLinkProbeHex};
    for (int list = 1; list <= 4; ++list)
        expected.push_back("01 20 03 0B 00 01 00 01 18 0" + std::to_string(list) + " 40");
    EXPECT_EQ(receivedHex(sims[second]), expected);
    EXPECT_EQ(receivedHex(sims[first]), std::vector<std::string>{kLinkProbeHex});
}

INSTANTIATE_TEST_SUITE_P(Links, ChoiceOfMixer, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });

// ---- closing the window while discovery runs ----

const char* const kCloseChildVariable = "Q50_DISCOVERY_CLOSE_FILE";
const char* const kCloseChildReady = "discovery-close-child-ready";

struct CloseCase {
    const char* name;
    const char* reply;    // the simulator's --udp-reply
    const char* extra;    // one more simulator option, or empty
    const char* runsWhen; // text in the simulator's log once discovery is at the point of the case
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosingDuringDiscovery : public testing::TestWithParam<CloseCase> {};

TEST_P(ClosingDuringDiscovery, EndsTheProcessAtOnceWithExitCodeZero) {
    Netns net;
    if (!net.ok())
        GTEST_SKIP() << "no network namespaces here: " << net.error().toStdString();
    const CloseCase& c = GetParam();
    SimProcess sim;
    QStringList args = simOnLan(0, {"--udp-reply", c.reply});
    if (*c.extra)
        args << c.extra;
    ASSERT_TRUE(sim.start(args, net.name(Netns::Mixer))) << sim.error().toStdString();

    // A copy of this executable under a name of its own: closing ends every copy of its name.
    QTemporaryDir dir;
    const QString copy = dir.filePath(
        QStringLiteral("q50-disco-close-%1-%2").arg(QCoreApplication::applicationPid()).arg(c.name));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner);
    QDir().mkpath(dir.filePath("lib"));
    const QString closeFile = dir.filePath("close-now");

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert(kCloseChildVariable, closeFile);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const MaskedCommand masked =
        maskedSerial(copy, {"--gtest_filter=DiscoveryCloseChild.*"}, {}, net.execPrefix(Netns::Tool));
    child.start(masked.program, masked.arguments);
    struct Stop {
        QProcess& p;
        ~Stop() {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    } stop{child};
    QByteArray output;
    ASSERT_TRUE(waitUntil(
        [&] {
            output += child.readAll();
            return output.contains(kCloseChildReady) || child.state() == QProcess::NotRunning;
        },
        15000));
    ASSERT_TRUE(output.contains(kCloseChildReady)) << output.constData();
    ASSERT_TRUE(sim.waitForLog(c.runsWhen, 10000)) << sim.logLines().join('\n').toStdString();

    ASSERT_EQ(child.state(), QProcess::Running) << output.constData();
    QFile(closeFile).open(QIODevice::WriteOnly);
    ASSERT_TRUE(child.waitForFinished(10000)) << "still running after the window was closed";
    output += child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_FALSE(output.contains("was not ended")) << output.constData();
}

INSTANTIATE_TEST_SUITE_P(Moments, ClosingDuringDiscovery,
                         testing::Values(
                             // Broadcasting and walking the serial ports, nobody answering.
                             CloseCase{"Searching", "none", "",
                                       "UDP 10.50.0.1:8000 0102000C000000000001FFFF unanswered"},
                             // A probe connection open to a mixer that never answers it.
                             CloseCase{"ProbeUnanswered", "full", "--silent", "0120030B00010001F90140"}),
                         CaseName());

} // namespace

// Not a test of its own: the copies started by ClosingDuringDiscovery run this. It is the tool
// as its entry starts it (discovery on, real timing, a serial scan over the computer's ports,
// masked), inside the namespace it was started in, with prompts that answer nothing.
TEST(DiscoveryCloseChild, RunsOnlyWhenStartedByTheCloseTest) {
    const QString closeFile = qEnvironmentVariable(kCloseChildVariable);
    if (closeFile.isEmpty())
        GTEST_SKIP() << "started only as a child of ClosingDuringDiscovery";
    installEndProcessHandler();
    if (!Data)
        Data = new TData;
    ScriptedPrompts prompts;
    Workbench::Options options;
    options.prompts = &prompts;
    auto* bench = new Workbench(std::move(options)); // lives until the process ends, as in the tool
    bench->window().show();
    std::printf("%s\n", kCloseChildReady);
    std::fflush(stdout);
    waitUntil([&] { return QFile::exists(closeFile); }, 30000);
    bench->window().close(); // ends this process: nothing after it runs
    FAIL() << "this copy was not ended";
}
