// The way the tool ends, with real processes: every copy of the executable that belongs to the
// user ends with it, with exit code 0, except a copy in the middle of a run that changes a mixer.
// Each test copies the executable under a name of its own, so that it can only ever end the
// copies it started.
#include "protocol/BusyRun.h"
#include "shell/BusyLock.h"
#include "shell/EndProcess.h"
#include "shell/TMainForm.h"
#include "support/MaskedSerial.h"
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

TEST(Shutdown, ToolCreatesVerIniAndEveryCopyEndsWithExitCodeZero) {
    QTemporaryDir dir;
    const QString name = uniqueName("tool");
    const QString a = stage(dir, QStringLiteral("a"), name, QStringLiteral(Q50_TOOL_PATH));
    const QString b = stage(dir, QStringLiteral("b"), name, QStringLiteral(Q50_TOOL_PATH));
    const QString other =
        stage(dir, QStringLiteral("c"), name + QStringLiteral("-other"), QStringLiteral(Q50_TOOL_PATH));
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(other.isEmpty());

    auto first = start(a, {});
    auto second = start(b, {});
    auto unrelated = start(other, {});
    const auto verIni = [&](const QString& exe) {
        return QFileInfo(exe).path() + QStringLiteral("/lib/Ver.ini");
    };
    ASSERT_TRUE(waitUntil([&] { return readFile(verIni(a)) == kDefaultVerIni; }, kWaitMs))
        << readFile(verIni(a)).constData();
    ASSERT_TRUE(waitUntil([&] { return readFile(verIni(b)) == kDefaultVerIni; }, kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return readFile(verIni(other)) == kDefaultVerIni; }, kWaitMs));

    QList<qint64> found = findOtherCopies(name);
    std::sort(found.begin(), found.end());
    QList<qint64> expected{first->processId(), second->processId()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    // The whole path the system reports names the same copy.
    EXPECT_EQ(findOtherCopies(a), QList<qint64>{first->processId()});
    EXPECT_EQ(findOtherCopies(name.toUpper()).size(), 2);

    EXPECT_EQ(endOtherCopies(name), 2);
    for (QProcess* p : {first.get(), second.get()}) {
        ASSERT_TRUE(p->waitForFinished(kWaitMs));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
    }
    EXPECT_EQ(unrelated->state(), QProcess::Running);
    stopIfRunning(*unrelated);
}

TEST(Shutdown, ClosingTheMainWindowEndsItsProcessAndASecondCopy) {
    // Both copies are this test executable under one new name, each running the child below.
    QTemporaryDir dir;
    const QString name = uniqueName("close");
    const QString self = QCoreApplication::applicationFilePath();
    const QString a = stage(dir, QStringLiteral("a"), name, self);
    const QString b = stage(dir, QStringLiteral("b"), name, self);
    ASSERT_FALSE(a.isEmpty());
    const QStringList args{QStringLiteral("--gtest_filter=ShutdownChild.*")};

    auto waiting = start(b, args, QStringLiteral("wait"));
    QByteArray waitingOut;
    ASSERT_TRUE(waitForLine(*waiting, kReadyLine, waitingOut)) << waitingOut.constData();

    auto closing = start(a, args, QStringLiteral("close"));
    ASSERT_TRUE(closing->waitForFinished(kWaitMs));
    const QByteArray closingOut = closing->readAll();
    EXPECT_TRUE(closingOut.contains(kReadyLine)) << closingOut.constData();
    EXPECT_EQ(closing->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(closing->exitCode(), 0);

    ASSERT_TRUE(waiting->waitForFinished(kWaitMs));
    EXPECT_EQ(waiting->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(waiting->exitCode(), 0);
    EXPECT_TRUE(QFile::exists(QFileInfo(a).path() + QStringLiteral("/lib/Ver.ini")));
}

TEST(Shutdown, ClosingLeavesACopyInTheMiddleOfARunAndEndsAnIdleOne) {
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
    ASSERT_TRUE(idle->waitForFinished(kWaitMs));
    EXPECT_EQ(idle->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(idle->exitCode(), 0);
    // The closing copy has ended: whatever it was going to end has been told to.
    EXPECT_EQ(busy->state(), QProcess::Running) << busy->readAll().constData();

    const qint64 busyPid = busy->processId();
    stopIfRunning(*busy);
    // Killed, it could not remove its lock file; the next copy with its id would.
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

TEST(Shutdown, ALockFileNobodyHoldsDoesNotSaveTheCopyThatGotItsProcessId) {
    QTemporaryDir dir;
    const QString name = uniqueName("reused");
    const QString c = stage(dir, QStringLiteral("c"), name, QCoreApplication::applicationFilePath());
    ASSERT_FALSE(c.isEmpty());
    auto idle = start(c, {QStringLiteral("--gtest_filter=ShutdownChild.*")}, QStringLiteral("wait"));
    QByteArray out;
    ASSERT_TRUE(waitForLine(*idle, kReadyLine, out)) << out.constData();

    // What a copy that was killed in a run left behind, naming the id this idle copy now has,
    // written as a lock file records its owner: id, program, host.
    const QString path = busyLockPath(idle->processId());
    {
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray::number(idle->processId()) + '\n' + name.toUtf8() + '\n' +
                    QSysInfo::machineHostName().toUtf8() + '\n');
    }
    EXPECT_EQ(endOtherCopies(name), 1);
    ASSERT_TRUE(idle->waitForFinished(kWaitMs));
    EXPECT_EQ(idle->exitCode(), 0);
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
    TMainFormHooks hooks;
    hooks.endProcess = &EndProcess; // as the tool's own wiring does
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
