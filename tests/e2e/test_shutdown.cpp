// The way the tool ends, with real processes: a copy ends itself with exit code 0 and nothing
// else, whatever the other copies of the same executable are doing. Each test copies the
// executable under a name of its own, so that a fault can only ever end the copies it started.
#include "protocol/BusyRun.h"
#include "shell/BusyLock.h"
#include "shell/EndProcess.h"
#include "shell/TMainForm.h"
#include "support/MaskedSerial.h"
#include "support/SimProcess.h"
#include "support/ToolHarness.h"
#include "support/VerIni.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace {
constexpr int kWaitMs = 30000;
const char* kRoleVariable = "Q50_SHUTDOWN_ROLE";
const char* kReadyLine = "shutdown-child-ready";

QString uniqueName(const char* tag) {
    static int counter = 0;
    return QStringLiteral("q50-%1-%2-%3")
        .arg(QLatin1String(tag))
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}

// dir/sub/name, a copy of the executable at source, with an empty lib folder beside it.
QString stage(const QTemporaryDir& dir, const QString& sub, const QString& name, const QString& source) {
    const QString folder = dir.path() + QLatin1Char('/') + sub;
    QDir().mkpath(folder + QStringLiteral("/lib"));
    const QString target = folder + QLatin1Char('/') + name;
    if (!QFile::copy(source, target))
        return {};
    QFile::setPermissions(target, QFile::permissions(source) | QFile::ExeOwner);
    return target;
}

std::unique_ptr<QProcess> start(const QString& program, const QStringList& args, const QString& role = {}) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!role.isEmpty())
        env.insert(QLatin1String(kRoleVariable), role);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    // The copy keeps the process id QProcess reports: the mask execs it in place.
    const MaskedCommand masked = maskedSerial(program, args);
    p->start(masked.program, masked.arguments);
    return p;
}

bool waitForLine(QProcess& p, const char* line, QByteArray& seen) {
    return waitUntil(
               [&] {
                   p.waitForReadyRead(20);
                   seen += p.readAll();
                   return seen.contains(line) || p.state() == QProcess::NotRunning;
               },
               kWaitMs) &&
           seen.contains(line);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void stopIfRunning(QProcess& p) {
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
    }
}

} // namespace

TEST(Shutdown, ToolCreatesVerIniAndEndsWithExitCodeZeroLeavingItsOtherCopy) {
    QTemporaryDir dir;
    const QString name = uniqueName("tool");
    const QString a = stage(dir, QStringLiteral("a"), name, QStringLiteral(Q50_TOOL_PATH));
    const QString b = stage(dir, QStringLiteral("b"), name, QStringLiteral(Q50_TOOL_PATH));
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());

    auto first = start(a, {});
    auto second = start(b, {});
    const auto verIni = [&](const QString& exe) {
        return QFileInfo(exe).path() + QStringLiteral("/lib/Ver.ini");
    };
    ASSERT_TRUE(waitUntil([&] { return readFile(verIni(a)) == kDefaultVerIni; }, kWaitMs))
        << readFile(verIni(a)).constData();
    ASSERT_TRUE(waitUntil([&] { return readFile(verIni(b)) == kDefaultVerIni; }, kWaitMs));

    // SIGTERM, as a session that ends sends it, ends a copy as closing its window does.
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(kWaitMs));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_EQ(second->state(), QProcess::Running);
    second->terminate();
    ASSERT_TRUE(second->waitForFinished(kWaitMs));
    EXPECT_EQ(second->exitCode(), 0);
}

TEST(Shutdown, ClosingOneCopyLeavesTheOtherRunningAndConnected) {
    // Both copies are this test executable under one name, each the real tool's Workbench; the
    // one that stays is connected to a simulator of its own over TCP.
    QTemporaryDir dir;
    const QString name = uniqueName("close");
    const QString self = QCoreApplication::applicationFilePath();
    const QString a = stage(dir, QStringLiteral("a"), name, self);
    const QString b = stage(dir, QStringLiteral("b"), name, self);
    ASSERT_FALSE(a.isEmpty());
    const QStringList args{QStringLiteral("--gtest_filter=ShutdownChild.*")};
    const QString check = dir.path() + QStringLiteral("/check");

    auto staying = start(b, args, QStringLiteral("connected:") + check);
    QByteArray stayingOut;
    ASSERT_TRUE(waitForLine(*staying, kReadyLine, stayingOut)) << stayingOut.constData();
    ASSERT_TRUE(stayingOut.contains("connected")) << stayingOut.constData();

    auto closing = start(a, args, QStringLiteral("close"));
    ASSERT_TRUE(closing->waitForFinished(kWaitMs));
    const QByteArray closingOut = closing->readAll();
    EXPECT_TRUE(closingOut.contains(kReadyLine)) << closingOut.constData();
    EXPECT_EQ(closing->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(closing->exitCode(), 0);
    EXPECT_TRUE(QFile::exists(QFileInfo(a).path() + QStringLiteral("/lib/Ver.ini")));

    ASSERT_EQ(staying->state(), QProcess::Running) << (stayingOut + staying->readAll()).constData();
    // The copy that stayed still holds its link to its mixer.
    QFile(check).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitForLine(*staying, "still connected", stayingOut)) << stayingOut.constData();
    EXPECT_FALSE(stayingOut.contains("link lost")) << stayingOut.constData();
    stopIfRunning(*staying);
}

TEST(Shutdown, ClosingLeavesACopyInTheMiddleOfARunAndAnIdleOne) {
    QTemporaryDir dir;
    const QString name = uniqueName("busy");
    const QString self = QCoreApplication::applicationFilePath();
    const QString a = stage(dir, QStringLiteral("a"), name, self);
    const QString b = stage(dir, QStringLiteral("b"), name, self);
    const QString c = stage(dir, QStringLiteral("c"), name, self);
    ASSERT_FALSE(c.isEmpty());
    const QStringList args{QStringLiteral("--gtest_filter=ShutdownChild.*")};

    auto busy = start(b, args, QStringLiteral("busy"));
    auto idle = start(c, args, QStringLiteral("wait"));
    QByteArray busyOut;
    QByteArray idleOut;
    ASSERT_TRUE(waitForLine(*busy, kReadyLine, busyOut)) << busyOut.constData();
    ASSERT_TRUE(waitForLine(*idle, kReadyLine, idleOut)) << idleOut.constData();
    EXPECT_TRUE(holdsBusyLock(busy->processId()));
    EXPECT_FALSE(holdsBusyLock(idle->processId()));

    auto closing = start(a, args, QStringLiteral("close"));
    ASSERT_TRUE(closing->waitForFinished(kWaitMs));
    EXPECT_EQ(closing->exitCode(), 0);
    // The closing copy has ended, and with it nothing else.
    EXPECT_EQ(busy->state(), QProcess::Running) << busy->readAll().constData();
    EXPECT_EQ(idle->state(), QProcess::Running) << idle->readAll().constData();
    EXPECT_TRUE(holdsBusyLock(busy->processId()));

    const qint64 busyPid = busy->processId();
    stopIfRunning(*busy);
    stopIfRunning(*idle);
    // Killed, it could not remove its lock file; the next copy that closes does.
    QFile::remove(busyLockPath(busyPid));
}

TEST(Shutdown, TheBusyLockIsHeldFromTheFirstRunToTheLast) {
    installBusyLockMarker();
    const qint64 self = QCoreApplication::applicationPid();
    // A file left under this process's id by one that died is no lock of this one's.
    {
        QFile stale(busyLockPath(self));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray::number(self + 1) + "\nq50-update-tool\nhost\n");
    }
    EXPECT_FALSE(holdsBusyLock(self));
    {
        BusyRun firmware;
        EXPECT_TRUE(holdsBusyLock(self));
        {
            BusyRun preset;
            EXPECT_TRUE(holdsBusyLock(self));
        }
        EXPECT_TRUE(holdsBusyLock(self));
    }
    EXPECT_FALSE(holdsBusyLock(self));
    EXPECT_FALSE(QFile::exists(busyLockPath(self)));
    BusyRun::setMarker({}, {});
}

TEST(Shutdown, ClosingRemovesTheLockFileACopyKilledInARunLeft) {
    // A process that has ended: its id names no running copy.
    QProcess gone;
    gone.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_list_tests")});
    ASSERT_TRUE(gone.waitForFinished(kWaitMs));
    const qint64 deadPid = gone.processId() > 0 ? gone.processId() : 0;
    QTemporaryDir dir;
    const QString name = uniqueName("stale");
    const QString a = stage(dir, QStringLiteral("a"), name, QCoreApplication::applicationFilePath());
    ASSERT_FALSE(a.isEmpty());
    // What a copy killed in a run left behind: id, program, host, as a lock file records its owner.
    const qint64 stalePid = deadPid > 0 ? deadPid : 999999;
    const QString path = busyLockPath(stalePid);
    {
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray::number(stalePid) + '\n' + name.toUtf8() + '\n' +
                    QSysInfo::machineHostName().toUtf8() + '\n');
    }
    auto closing = start(a, {QStringLiteral("--gtest_filter=ShutdownChild.*")}, QStringLiteral("close"));
    ASSERT_TRUE(closing->waitForFinished(kWaitMs));
    EXPECT_EQ(closing->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(path)) << "the close removes files that nobody holds";
}

TEST(Shutdown, ACopyThatClosesInTheMiddleOfARunLeavesNoLockFile) {
    QTemporaryDir dir;
    const QString name = uniqueName("exit");
    const QString a = stage(dir, QStringLiteral("a"), name, QCoreApplication::applicationFilePath());
    ASSERT_FALSE(a.isEmpty());
    auto closing = start(a, {QStringLiteral("--gtest_filter=ShutdownChild.*")}, QStringLiteral("busy-close"));
    const qint64 pid = closing->processId();
    QByteArray out;
    ASSERT_TRUE(closing->waitForFinished(kWaitMs));
    out = closing->readAll();
    EXPECT_TRUE(out.contains(kReadyLine)) << out.constData();
    EXPECT_TRUE(out.contains("busy lock held")) << out.constData();
    EXPECT_EQ(closing->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(busyLockPath(pid)));
}

TEST(Shutdown, WithoutAWritableTemporaryFolderARunGoesUnmarkedAndSaysSo) {
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/nonexistent-q50-temporary-folder");
    installBusyLockMarker();
    {
        BusyRun run;
        EXPECT_TRUE(BusyRun::unmarked());
        EXPECT_FALSE(holdsBusyLock(QCoreApplication::applicationPid()));
    }
    EXPECT_FALSE(BusyRun::unmarked());
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
    {
        BusyRun run;
        EXPECT_FALSE(BusyRun::unmarked());
        EXPECT_TRUE(holdsBusyLock(QCoreApplication::applicationPid()));
    }
    BusyRun::setMarker({}, {});
}

// Not a test of its own: the copies started by the tests above run this.
TEST(ShutdownChild, RunsOnlyWhenStartedByTheShutdownTest) {
    const QByteArray role = qgetenv(kRoleVariable);
    if (role.isEmpty())
        GTEST_SKIP() << "started only as a child of the Shutdown tests";
    installEndProcessHandler();
    installBusyLockMarker();
    // A copy in the middle of an update holds its run for as long as it lives.
    std::optional<BusyRun> run;
    if (role == "busy" || role == "busy-close") {
        run.emplace();
        if (holdsBusyLock(QCoreApplication::applicationPid()))
            std::printf("busy lock held\n");
    }
    if (role.startsWith("connected:")) {
        // The real tool, connected to a simulator of its own, until the test asks whether it
        // still is, then until it is ended.
        const QString check = QString::fromLocal8Bit(role.mid(int(qstrlen("connected:"))));
        SimProcess sim;
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        ToolHarness tool;
        tool.bench().window().hooks.endProcess = [](const QString&) { EndProcess(); };
        tool.show();
        ASSERT_TRUE(tool.connect(sim, Transport::Tcp));
        std::printf("%s connected\n", kReadyLine);
        std::fflush(stdout);
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(check); }, kWaitMs));
        const bool linked = tool.bench().core.activeClient.isConnected();
        std::printf(linked ? "still connected\n" : "link lost\n");
        std::fflush(stdout);
        runEventsFor(kWaitMs);
        return;
    }
    TMainFormHooks hooks;
    hooks.endProcess = [](const QString&) { EndProcess(); }; // as the tool's own wiring does
    TMainForm form(hooks);
    form.libDir = QCoreApplication::applicationDirPath() + QStringLiteral("/lib");
    form.show();
    std::printf("%s\n", kReadyLine);
    std::fflush(stdout);
    if (role == "close" || role == "busy-close")
        form.close(); // ends this process: nothing after it runs
    // Waits to be ended by the other copy; a bounded wait, so a fault cannot leave it behind.
    runEventsFor(kWaitMs);
    FAIL() << "this copy was not ended";
}
