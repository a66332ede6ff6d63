// The tool's link and name-list chain against the simulator, over TCP and a pseudo-terminal.
#include "presets/TData.h"
#include "shell/TMainForm.h"
#include "support/ToolHarness.h"
#include "widgets/XLed.h"

#include <gtest/gtest.h>

#include "link/FrameTrace.h"
#include "protocol/FrameText.h"

#include <QAction>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

// An empty fixture: the parameter only chooses the transport passed to tool.connect.
class ToolLink : public testing::TestWithParam<Transport> {};

TEST_P(ToolLink, ConnectReadsTheFourNameListsInOrderAndDisconnectsAndConnectsAgain) {
    SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    ToolHarness tool;
    tool.show();

    // Once connected, the LED is on, the button offers Disconnect and the refresh button is
    // disabled.
    ASSERT_TRUE(tool.connect(sim, GetParam()));
    EXPECT_TRUE(tool.window().xled->isActive());
    EXPECT_EQ(tool.window().connectButton->text(), "Disconnect");
    EXPECT_FALSE(tool.window().refleshBtn->isEnabled());

    // The whole chain: lists 1 to 4, each asked for after the previous reply.
    ASSERT_TRUE(
        waitUntil([&] { return Data->presetItemText(23, Scene).find("SimScene 24") != std::string::npos; }));
    const auto frames = sim.receivedFrames();
    ASSERT_GE(frames.size(), 4u);
    // The first frame is the request for list 1, and the loop checks that frames 1 to 4 ask for
    // lists 1 to 4 in order.
    EXPECT_EQ(toHex(frames[0]), "01 20 03 0B 00 01 00 01 18 01 40");
    for (int list = 1; list <= 4; ++list)
        EXPECT_EQ(toHex(frames[size_t(list - 1)]),
                  "01 20 03 0B 00 01 00 01 18 0" + std::to_string(list) + " 40");
    const QStringList rx = sim.logLines(QStringLiteral("RX"));
    const QStringList tx = sim.logLines(QStringLiteral("TX"));
    ASSERT_GE(tx.size(), 4);
    // Each request after the previous reply: the log lines' order shows it.
    const QStringList all = sim.logLines();
    // Across the whole log, each request's RX line must come after the previous reply's TX line,
    // and its reply after the request. This shows that the tool waits for each reply before asking
    // for the next list.
    int lastReply = -1;
    for (int list = 1; list <= 4; ++list) {
        const int request = all.indexOf(rx[list - 1]);
        EXPECT_GT(request, lastReply) << "list " << list;
        lastReply = all.indexOf(tx[list - 1]);
        EXPECT_GT(lastReply, request);
    }
    // After the chain, no place of any kind may still show the empty placeholder, so every list
    // filled every place.
    for (int kind = 0; kind < kPresetKinds; ++kind)
        for (int i = 0; i < TData::capacity(kind); ++i)
            EXPECT_EQ(Data->presetItemText(i, kind).find("------empty"), std::string::npos)
                << kind << ":" << i;

    ASSERT_TRUE(tool.disconnect());
    EXPECT_FALSE(tool.window().xled->isActive());
    EXPECT_EQ(tool.window().connectButton->text(), "Connect");
    ASSERT_TRUE(tool.connect(sim, GetParam()));
    // Eight frames mean a second chain of four requests after reconnecting.
    EXPECT_TRUE(waitUntil([&] { return sim.receivedFrames().size() >= 8; }));
}

// The Trace menu records the link as q50ctl --trace does: every frame out and in, time-stamped,
// readable by q50ctl decode; a second click stops it and says where the file is.
TEST_P(ToolLink, TheTraceMenuRecordsEveryFrameOfTheLinkUntilItIsStopped) {
    SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    ToolHarness tool;
    tool.show();
    QTemporaryDir dir;
    const QString typed = dir.filePath(QStringLiteral("session"));
    // The queued save name answers the file prompt that starting the trace opens, and the trace
    // goes to that name plus ".trace".
    tool.prompts.saveNames.push_back(typed.toStdString());
    QAction* trace = tool.window().traceAction;
    trace->trigger();
    ASSERT_TRUE(tool.bench().tracing());
    EXPECT_TRUE(trace->isChecked());
    EXPECT_EQ(trace->text(), "Stop recording the trace");

    ASSERT_TRUE(tool.connect(sim, GetParam()));
    ASSERT_TRUE(
        waitUntil([&] { return Data->presetItemText(23, Scene).find("SimScene 24") != std::string::npos; }));
    trace->trigger();
    EXPECT_FALSE(tool.bench().tracing());
    EXPECT_FALSE(trace->isChecked());
    ASSERT_FALSE(tool.prompts.messages.empty());
    // The message shown on stopping must name the trace file's full path.
    EXPECT_NE(tool.prompts.messages.back().find((typed + ".trace").toStdString()), std::string::npos);

    QFile file(typed + ".trace");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    std::vector<std::string> sent, received;
    // Every non-empty line must parse. Note lines are skipped, and frame lines are described by
    // their direction, so the counts below cover frames only.
    for (const QString& text : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const auto line = FrameTrace::parse(text);
        ASSERT_TRUE(line) << text.toStdString();
        if (line->kind == FrameTrace::Line::Kind::Note)
            continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(line->bytes.constData());
        const bool out = line->kind == FrameTrace::Line::Kind::Sent;
        (out ? sent : received)
            .push_back(describeFrame(bytes, std::size_t(line->bytes.size()),
                                     out ? FrameDirection::ToMixer : FrameDirection::FromMixer));
    }
    // The name-list chain of the connect, both ways, in order.
    ASSERT_EQ(sent.size(), 4u);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(sent[0], "PRESET_LIST list 1 (DSP Channel)");
    EXPECT_EQ(sent[3], "PRESET_LIST list 4 (Scene)");
    EXPECT_EQ(received[0], "PRESET_LIST reply, list 1 (DSP Channel): 48 names, first \"SimDsp 01\"");
    EXPECT_EQ(received[3], "PRESET_LIST reply, list 4 (Scene): 24 names, first \"SimScene 01\"");

    // Nothing more is recorded once stopped.
    const qint64 size = file.size();
    ASSERT_TRUE(tool.disconnect());
    ASSERT_TRUE(tool.connect(sim, GetParam()));
    EXPECT_TRUE(waitUntil([&] { return sim.receivedFrames().size() >= 8; }));
    EXPECT_EQ(QFile(typed + ".trace").size(), size);
}

INSTANTIATE_TEST_SUITE_P(Links, ToolLink, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });
