// q50ctl's output side without a mixer: the progress rows fitted to a terminal and redrawn on a
// screen of 80 columns (through the same small terminal the end-to-end tests read), the JSON
// line's head, the rate of progress events on a fake clock, the update's rows for people through
// waits and ends, and the width taken from COLUMNS.
#include "cli/Output.h"
#include "cli/Terminal.h"
#include "cli/UpdateProgress.h"
#include "support/TermScreen.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRegularExpression>

#include <cstdlib>

namespace {

// An Output that writes to a screen (standard output and error alike, as on a terminal) or to
// a list of lines, on a clock the test moves.
struct Rig {
    // Bytes go both to `all`, which a terminal rig later feeds to the screen, and, for standard
    // error only, to `err`. The clock and width come from the test, not from the system.
    explicit Rig(bool terminal, int columns = 80) : screen(columns) {
        out.terminal = terminal;
        out.write = [this, terminal](int stream, const QByteArray& bytes) {
            // As a terminal's line discipline passes them on (ONLCR).
            all += terminal ? QByteArray(bytes).replace("\n", "\r\n") : bytes;
            if (stream == 2)
                err += bytes;
        };
        out.clock = [this] { return now; };
        out.columns = [columns] { return columns; };
    }
    // The screen keeps its state, so feeding and then clearing `all` means each call adds only
    // what was written since the last call.
    QStringList rows() {
        screen.feed(all);
        all.clear();
        return screen.rows();
    }
    Output out;
    TermScreen screen;
    QByteArray all, err;
    qint64 now = 1000;
};

// Zero columns sets no width limit, so the whole row comes back.
QString text(const Row& row) {
    return fittedRow(row, 0);
}

} // namespace

TEST(CliOutput, ARowGivesUpItsLeastNeededPartsBeforeItIsCut) {
    // Parts carrying a number are dropped highest number first, and unnumbered parts are never
    // dropped. The full row is 74 characters, so it fits in 75 columns but not 74, since a row
    // must stay shorter than the width. Without the blocks/s part it is 59; without the blocks
    // part too, 46; without the time left, 36. At 20 columns nothing droppable is left, so the row
    // is cut to 19 characters.
    const Row row{{"10.50.0.2"},      {"Target 3 of 4, DSP 1"}, {"35%", 1},
                  {"7/20 blocks", 3}, {"44.7 blocks/s", 4},     {"7 s left", 2}};
    struct Case {
        int columns;
        const char* shown;
    };
    const Case cases[] = {
        {0, "10.50.0.2  Target 3 of 4, DSP 1  35%  7/20 blocks  44.7 blocks/s  7 s left"},
        {80, "10.50.0.2  Target 3 of 4, DSP 1  35%  7/20 blocks  44.7 blocks/s  7 s left"},
        {75, "10.50.0.2  Target 3 of 4, DSP 1  35%  7/20 blocks  44.7 blocks/s  7 s left"},
        {74, "10.50.0.2  Target 3 of 4, DSP 1  35%  7/20 blocks  7 s left"},
        {50, "10.50.0.2  Target 3 of 4, DSP 1  35%  7 s left"},
        {40, "10.50.0.2  Target 3 of 4, DSP 1  35%"},
        {20, "10.50.0.2  Target 3"},
        {1, ""},
    };
    for (const Case& c : cases) {
        const QString shown = fittedRow(row, c.columns);
        EXPECT_EQ(shown.toStdString(), c.shown) << c.columns << " columns";
        // Zero means no width, so there is no bound to check.
        if (c.columns > 0) {
            EXPECT_LT(shown.size(), c.columns);
        }
    }
}

TEST(CliOutput, RedrawsOnEightyColumnsLeaveOnlyTheLatestRowsBehind) {
    const QString longName = QString("x").repeated(120);
    for (const int mixers : {1, 3}) {
        SCOPED_TRACE(QString("%1 mixers").arg(mixers).toStdString());
        Rig rig(true);
        rig.out.line("before");
        // A single mixer needs no block of rows, so it keeps the default.
        if (mixers > 1)
            rig.out.setRows(mixers);
        // Rows that grow past the width and shrink again, a message and a result line between
        // the redraws, every mixer in turn.
        for (int i = 0; i < 60; ++i) {
            // Each row comes 150 ms after the last on the fake clock, and every seventh one is
            // forced.
            rig.now += 150;
            const int m = i % mixers;
            const QString wide = i % 3 == 0 ? longName : QString("row %1 of mixer %2").arg(i).arg(m);
            rig.out.progress(m, Row{{QString("m%1").arg(m)}, {wide}, {"tail", 1}}, i % 7 == 0);
            if (i == 20)
                rig.out.error("a message in the middle");
            if (i == 40)
                rig.out.line("a result in the middle");
        }
        for (int m = 0; m < mixers; ++m)
            rig.out.progress(m, Row{{QString("m%1").arg(m)}, {"done"}});
        rig.out.endProgress();
        rig.out.line("after");

        // The message appears once with the tool's prefix, and the result line stays where it was
        // written. Of the redrawn rows only each mixer's final one remains.
        QStringList expected{"before", "q50ctl: a message in the middle", "a result in the middle"};
        for (int m = 0; m < mixers; ++m)
            expected << QString("m%1  done").arg(m);
        expected << "after";
        EXPECT_EQ(rig.rows().join('\n').toStdString(), expected.join('\n').toStdString());
        // The 120-character rows were fitted each time, so nothing spilled onto a second screen
        // line.
        EXPECT_TRUE(rig.screen.wrappedRows().empty());
        // Every control sequence written was one the test terminal knows.
        EXPECT_TRUE(rig.screen.unknown().isEmpty()) << rig.screen.unknown().join(' ').toStdString();
        EXPECT_EQ(rig.err, "q50ctl: a message in the middle\n");
    }
}

// A fleet taller than the screen: the cursor cannot go back above the top row, so only the rows
// that fit are redrawn (the last counting the others), and every row is written at the end.
TEST(CliOutput, ABlockTallerThanTheScreenRedrawsWhatFitsAndEndsWithEveryRow) {
    Rig rig(true);
    // A screen of six lines: "before", four mixer rows and the line counting the other six fill it
    // exactly.
    rig.out.lines = [] { return 6; };
    rig.out.line("before");
    rig.out.setRows(10);
    for (int round = 0; round < 3; ++round)
        for (int m = 0; m < 10; ++m) {
            rig.now += 150;
            rig.out.progress(m, Row{{QString("m%1").arg(m)}, {QString("round %1").arg(round)}}, m == 9);
        }
    // Every cursor-up move stays within four lines, so the redraw never reaches above the visible
    // block into "before".
    static const QRegularExpression up("\x1b\\[(\\d+)A");
    for (auto m = up.globalMatch(QString::fromLatin1(rig.all)); m.hasNext();)
        EXPECT_LE(m.next().captured(1).toInt(), 4) << "back above the screen's top row";
    EXPECT_EQ(rig.rows().join('\n').toStdString(),
              "before\nm0  round 2\nm1  round 2\nm2  round 2\nm3  round 2\n"
              "... and 6 more mixers: every row follows when the run ends");
    rig.out.endProgress();
    rig.out.line("after");
    QStringList expected{"before"};
    for (int m = 0; m < 10; ++m)
        expected << QString("m%1  round 2").arg(m);
    expected << "after";
    EXPECT_EQ(rig.rows().join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_TRUE(rig.screen.wrappedRows().empty());
    EXPECT_TRUE(rig.screen.unknown().isEmpty()) << rig.screen.unknown().join(' ').toStdString();
}

// Off a terminal, a row is written whole, not fitted to any width. "too soon" is dropped one
// second after "first", the forced row goes out anyway, and three seconds later an ordinary row is
// due again. Ending progress adds nothing.
TEST(CliOutput, OffATerminalProgressIsAWholeLineNowAndThen) {
    Rig rig(false);
    const QString wide = QString("w").repeated(100);
    rig.out.progress(0, Row{{"first"}, {wide, 3}});
    rig.now += 1000;
    rig.out.progress(0, Row{{"too soon"}});
    rig.out.progress(0, Row{{"forced"}}, true);
    rig.now += 3000;
    rig.out.progress(0, Row{{"due"}});
    rig.out.endProgress();
    EXPECT_EQ(QString::fromUtf8(rig.all).toStdString(), ("first  " + wide + "\nforced\ndue\n").toStdString());
}

TEST(CliOutput, EachJsonLineOpensWithSchemaTimeAndEvent) {
    Rig rig(false);
    rig.out.json = true;
    rig.out.event({{"event", "target_done"}, {"mixer", "m"}, {"name", "a\x7f\u0085b"}, {"target", 2}});
    // Plain lines are suppressed in JSON mode, so the output is exactly the one event line.
    rig.out.line("not in JSON mode");
    const QString line = QString::fromUtf8(rig.all);
    EXPECT_TRUE(QRegularExpression(R"(^\{"schema":1,"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","event":)"
                                   R"("target_done","mixer":"m","name":"a\\u007f\\u0085b","target":2\}\n$)")
                    .match(line)
                    .hasMatch())
        << line.toStdString();
    const QJsonObject parsed = QJsonDocument::fromJson(rig.all).object();
    EXPECT_EQ(parsed["name"].toString(), QString("a\x7f\u0085b"));
}

// Each mixer counts blocks 1 to 500 three times over 1500 ms. Ten events a second gives 15, and
// the forced last block of each count can add up to three more, hence 15 to 18.
TEST(CliOutput, ProgressEventsComeAtMostTenASecondPerMixerAndTheLastAlways) {
    Rig rig(false);
    rig.out.json = true;
    // Two mixers, a block each millisecond for a second and a half; each count ends with its last.
    for (int ms = 0; ms < 1500; ++ms) {
        rig.now = 5000 + ms;
        for (const char* mixer : {"a", "b"}) {
            const int block = ms % 500 + 1;
            rig.out.progressEvent(
                {{"event", "progress"}, {"mixer", mixer}, {"block", block}, {"blocks", 500}}, block == 500);
        }
    }
    std::map<QString, std::vector<QJsonObject>> seen;
    for (const QByteArray& line : rig.all.split('\n'))
        if (!line.isEmpty()) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            seen[e["mixer"].toString()].push_back(e);
        }
    for (const char* mixer : {"a", "b"}) {
        const auto& events = seen[mixer];
        int last = 0;
        for (const QJsonObject& e : events)
            last += e["block"].toInt() == 500;
        EXPECT_EQ(last, 3) << mixer << ": every count's last";
        EXPECT_GE(events.size(), 15u) << mixer;
        EXPECT_LE(events.size(), 15u + 3u) << mixer << ": ten a second and the last of each count";
    }
    // What is due is what would go out: a caller need not build an event that is dropped.
    rig.now += 50;
    EXPECT_FALSE(rig.out.progressEventDue("a"));
    rig.now += 50;
    EXPECT_TRUE(rig.out.progressEventDue("a"));
    EXPECT_TRUE(rig.out.progressEventDue("a mixer not heard of yet"));
}

// 358 of 1024 blocks is 34.96%, shown as 34%, so the percentage is truncated, not rounded. A rate
// of 12.54 shows one decimal, 19321.4 none, and 83000 ms reads "1 min 23 s". Target indexes 0 to 3
// read as targets 1 to 4: main controller, key panel, DSP 1, DSP 2.
TEST(CliOutput, TheUpdateRowCountsFromOneShowsEachWaitAndSumsUpAtTheEnd) {
    struct Case {
        const char* what;
        FirmwareProgress p;
        const char* row;
    };
    FirmwareProgress transfer;
    transfer.target = 0;
    transfer.block = 358;
    transfer.blockCount = 1024;
    transfer.blocksPerSecond = 12.54;
    transfer.msLeft = 83'000;
    FirmwareProgress fast = transfer;
    fast.target = 2;
    fast.blocksPerSecond = 19321.4;
    // During a wait, the wait and the total time left replace the transfer parts. A pause is named
    // after the target it comes before: index 1 pauses before target 3.
    FirmwareProgress reboot = transfer;
    reboot.waiting = true;
    reboot.wait = FirmwareWait::Reboot;
    reboot.waitSecondsLeft = 25;
    reboot.msLeft = 48'000;
    FirmwareProgress pause = reboot;
    pause.target = 1;
    pause.wait = FirmwareWait::Pause;
    pause.waitSecondsLeft = 2;
    pause.msLeft = 9'000;
    FirmwareProgress reconnect = pause;
    reconnect.target = 0;
    reconnect.waiting = false;
    reconnect.reconnecting = true;
    // Index 1 reads as "target 2 of 4"; the reconnect row shows only its own limit, not a time
    // left.
    reconnect.reconnectTarget = 1;
    reconnect.reconnectSecondsLeft = 55;
    FirmwareProgress stopping = transfer;
    stopping.target = 3;
    stopping.stopping = true;
    // With no rate yet and msLeft -1, both the rate and time-left parts are omitted.
    FirmwareProgress unknownRate = transfer;
    unknownRate.block = 0;
    unknownRate.blocksPerSecond = 0;
    unknownRate.msLeft = -1;
    const Case cases[] = {
        {"transfer", transfer,
         "Target 1 of 4, main controller  34%  358/1024 blocks  12.5 blocks/s  1 min 23 s left"},
        {"fast link", fast, "Target 3 of 4, DSP 1  34%  358/1024 blocks  19321 blocks/s  1 min 23 s left"},
        {"reboot wait", reboot, "Main controller restarting: 25 s  48 s left"},
        {"pause", pause, "Pause before target 3 of 4: 2 s  9 s left"},
        {"reconnect", reconnect, "Opening the link again for target 2 of 4: up to 55 s"},
        {"stopping", stopping,
         "Target 4 of 4, DSP 2  34%  358/1024 blocks  12.5 blocks/s  stopping after this target"},
        {"no rate yet", unknownRate, "Target 1 of 4, main controller  0%  0/1024 blocks"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(updateProgressRow(c.p)).toStdString(), c.row) << c.what;

    // A target's end before the wait after it: nothing of a time left that lacks that wait.
    FirmwareTargetOutcome ok;
    ok.state = FirmwareTargetState::Succeeded;
    ok.blockCount = 1024;
    FirmwareTargetOutcome notReady;
    notReady.state = FirmwareTargetState::Failed;
    notReady.failure = FirmwareFailure::NotReady;
    EXPECT_EQ(text(updateTargetDoneRow(0, ok, transfer)).toStdString(),
              "Target 1 of 4, main controller  100%  1024/1024 blocks  12.5 blocks/s");
    EXPECT_EQ(text(updateTargetDoneRow(1, notReady, transfer)).toStdString(),
              "Target 2 of 4, key panel failed: the mixer was not ready");

    // Targets before `first` are skipped and never started (startedMs -1); the rest succeed, with
    // 72000 ms reading "1 min 12 s".
    auto run = [](int first) {
        FirmwareRunSummary s;
        for (int t = 0; t < kFirmwareTargets; ++t) {
            FirmwareTargetOutcome& o = s.targets[std::size_t(t)];
            o.state = t < first ? FirmwareTargetState::Skipped : FirmwareTargetState::Succeeded;
            o.startedMs = t < first ? -1 : 0;
        }
        s.totalMs = 72'000;
        return s;
    };
    // Target index 1 fails at block 5 and the later targets stay untouched defaults, so only one
    // of four counts as programmed.
    FirmwareRunSummary failed = run(0);
    failed.targets[1].state = FirmwareTargetState::Failed;
    failed.targets[1].failure = FirmwareFailure::BlockFailed;
    failed.targets[1].failedBlock = 5;
    failed.targets[2] = failed.targets[3] = FirmwareTargetOutcome{};
    // A pending target with a cancellation is reported as left incomplete, not as failed.
    FirmwareRunSummary cut = failed;
    cut.targets[1].state = FirmwareTargetState::Pending;
    cut.targets[1].failure = FirmwareFailure::Cancelled;
    // Here target index 1 succeeded before the stop, so the row names it and counts two
    // programmed.
    FirmwareRunSummary stopped = failed;
    stopped.targets[1] = run(0).targets[1];
    const struct {
        const char* what;
        FirmwareRunSummary s;
        int first;
        const char* row;
    } ends[] = {
        {"all", run(0), 0, "Done: targets 1 to 4 of 4 programmed in 1 min 12 s"},
        {"resumed", run(2), 2, "Done: targets 3 to 4 of 4 programmed in 1 min 12 s"},
        {"last only", run(3), 3, "Done: target 4 of 4 programmed in 1 min 12 s"},
        {"failed", failed, 0,
         "Failed: Target 2 of 4, key panel: the mixer reported block 5 failed  1 of 4 programmed in 1 min 12 "
         "s"},
        {"cut", cut, 0, "Stopped: Target 2 of 4, key panel left incomplete  1 of 4 programmed in 1 min 12 s"},
        {"stopped", stopped, 0, "Stopped after target 2 of 4, key panel  2 of 4 programmed in 1 min 12 s"},
    };
    for (const auto& e : ends)
        EXPECT_EQ(text(updateEndRow(e.s, e.first)).toStdString(), e.row) << e.what;
}

TEST(CliOutput, TheWidthIsColumnsWhenThatIsANumberElseTheTerminals) {
    const char* saved = std::getenv("COLUMNS");
    // The value is copied because setenv may overwrite the storage getenv pointed to.
    const std::string restore = saved ? saved : "";
    unsetenv("COLUMNS");
    // The reference width is measured with COLUMNS unset.
    const int own = terminalColumns();
    const struct {
        const char* value;
        int columns;
    } cases[] = {{"120", 120}, {"40", 40}, {"0", own}, {"80x", own}, {" 80", own}, {"", own}, {"-5", own}};
    for (const auto& c : cases) {
        setenv("COLUMNS", c.value, 1);
        EXPECT_EQ(terminalColumns(), c.columns) << '"' << c.value << '"';
    }
    // Restores the caller's COLUMNS so later tests in the same process see the environment they
    // started with.
    if (saved)
        setenv("COLUMNS", restore.c_str(), 1);
    else
        unsetenv("COLUMNS");
}
