// The logbook's file: its schema and the migration of an older file, writers in several
// processes at once, a run cut off by a kill, a damaged file and one that cannot be written.
// Child processes are this test executable again, running the LogbookChild case below.
#include "logbook/Logbook.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>
#include <set>

namespace {

// Upper bound in milliseconds for every wait on a child process or its output, so a stuck child
// fails the test instead of hanging it.
constexpr int kWaitMs = 30000;
// Tells a re-run of this executable which child role to play; the LogbookChild case skips when it
// is empty, so a plain test run never acts as a child.
const char* const kRoleVariable = "Q50_LOGBOOK_CHILD";

// Builds an entry whose link, found and front-end values are fixed, so that entries in these tests
// differ only in mixer and operation; the writers rely on a distinct mixer per run to count whole
// entries.
logbook::Entry entry(const QString& mixer, const QString& operation) {
    logbook::Entry e;
    e.mixer = mixer;
    e.link = QStringLiteral("tcp");
    e.found = QStringLiteral("given");
    e.frontEnd = QStringLiteral("q50ctl");
    e.operation = operation;
    return e;
}

// Starts this executable again, filtered to the LogbookChild case, with the role and the logbook
// path in its environment. The path goes only through Q50_LOGBOOK, because the child code below
// constructs its Logbook with no path.
std::unique_ptr<QProcess> child(const QString& role, const QString& path) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kRoleVariable), role);
    env.insert(QStringLiteral("Q50_LOGBOOK"), path);
    p->setProcessEnvironment(env);
    // Merges stderr into stdout, so readAll shows a failing child's whole output and the "at block
    // 17" marker can be found in the same stream.
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=LogbookChild.*")});
    return p;
}

int userVersion(const QString& path) {
    int version = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
                version = q.value(0).toInt();
        }
        db.close();
    }
    // Runs after the inner block, so db and q are already destroyed and the connection is no
    // longer in use when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return version;
}

// Collects every problem message sent while it lives. It resets the told-once state first, so a
// message an earlier test already caused cannot hide the one this test expects. Its destructor
// clears the sink, because the sink lambda captures this.
struct ProblemLog {
    ProblemLog() {
        logbook::Logbook::resetProblemTold();
        logbook::Logbook::setProblemSink([this](const QString& t) { lines << t; });
    }
    ~ProblemLog() { logbook::Logbook::setProblemSink({}); }
    QStringList lines;
};

} // namespace

TEST(Logbook, AFileOfTheFirstVersionIsMigratedAndKeepsItsEntries) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logbook.sqlite"));
    // A logbook as the first version wrote it, with one entry.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // Each statement is checked on its own, and the failing SQL text is shown. The insert
        // fills every column the first version had except detail, so the migration has a real row
        // to carry over.
        for (const char* sql :
             {"CREATE TABLE entry (id INTEGER PRIMARY KEY AUTOINCREMENT, started TEXT NOT NULL, mixer TEXT "
              "NOT "
              "NULL, link TEXT, found TEXT, front_end TEXT NOT NULL, version TEXT, operation TEXT NOT NULL, "
              "detail TEXT, file TEXT, file_sha256 TEXT, finished TEXT, result TEXT, reason TEXT, ms "
              "INTEGER)",
              "CREATE INDEX entry_started ON entry (started)", "CREATE INDEX entry_mixer ON entry (mixer)",
              "INSERT INTO entry (started, mixer, link, found, front_end, version, operation, file, "
              "file_sha256, "
              "finished, result, reason, ms) VALUES ('2026-11-02T09:00:00.000Z', '10.0.0.12', 'tcp', "
              "'discovery', "
              "'window', '1.3.0', 'backup', '/b/desk.ept', 'ab12', '2026-11-02T09:00:04.000Z', 'succeeded', "
              "'memory saved', 4000)",
              "PRAGMA user_version=1"})
            ASSERT_TRUE(q.exec(QLatin1String(sql))) << sql;
        // The hand-made connection is closed and removed before Logbook opens the same file.
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v1"));

    // Opening the first-version file is what migrates it: ready() must hold and user_version must
    // now equal kSchemaVersion.
    logbook::Logbook book(path);
    ASSERT_TRUE(book.ready());
    EXPECT_EQ(userVersion(path), logbook::kSchemaVersion);
    {
        // The Run lives only in this block, so it is gone before the list is read.
        logbook::Run run(book, entry(QStringLiteral("10.0.0.12"), QStringLiteral("update")));
        run.setTargets({{1,
                         QStringLiteral("main controller"),
                         QStringLiteral("MB0126001505"),
                         QStringLiteral("cd34"),
                         30,
                         0,
                         {}}});
        // Records 30 as the target's blocksDone, which is checked against the read-back list
        // below.
        run.targetDone(1, 30, QLatin1String(logbook::kSucceeded));
        run.finish(QLatin1String(logbook::kSucceeded));
    }
    // An empty filter returns both entries, and the new run comes first even though it was
    // inserted after the migrated one.
    const auto list = book.entries({});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].operation, QStringLiteral("update")) << "newest first";
    ASSERT_EQ(list[0].targets.size(), 1u);
    EXPECT_EQ(list[0].targets[0].blocksDone, 30);
    EXPECT_EQ(list[0].targets[0].sha256, QStringLiteral("cd34"));
    // The migrated row's result column comes back as state, file_sha256 as sha256, and its started
    // text is read as a UTC time.
    const logbook::Entry& old = list[1];
    EXPECT_EQ(old.operation, QStringLiteral("backup"));
    EXPECT_EQ(old.state, QStringLiteral("succeeded"));
    EXPECT_EQ(old.sha256, QStringLiteral("ab12"));
    EXPECT_EQ(old.ms, 4000);
    EXPECT_EQ(old.started, QDateTime(QDate(2026, 11, 2), QTime(9, 0), Qt::UTC));
    EXPECT_EQ(book.entries({QStringLiteral("10.0.0.12"), {}, QStringLiteral("backup"), 0}).size(), 1u);
    EXPECT_EQ(book.entries({{}, QDateTime(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC), {}, 0}).size(), 1u);
    // With the fourth filter field set to 1, only one of the two entries is returned.
    EXPECT_EQ(book.entries({{}, {}, {}, 1}).size(), 1u);
}

TEST(Logbook, AFileOfANewerVersionIsLeftAloneAndToldOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logbook.sqlite"));
    // A throwaway Logbook creates the file at the current schema, so that only its version number
    // needs raising.
    ASSERT_TRUE(logbook::Logbook(path).ready());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        // The version is raised through a separate connection, to one above what this code knows.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=%1").arg(logbook::kSchemaVersion + 1));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    // Starts collecting only now, so the messages that count come from the two Logbook instances
    // below.
    ProblemLog problems;
    logbook::Logbook a(path);
    logbook::Run first(a, entry(QStringLiteral("m"), QStringLiteral("backup")));
    first.finish(QLatin1String(logbook::kSucceeded));
    // A second Logbook on the same file, in the same process, must not repeat the message: the
    // count of 1 below covers both instances and both runs.
    logbook::Logbook b(path);
    logbook::Run second(b, entry(QStringLiteral("m"), QStringLiteral("backup")));
    second.finish(QLatin1String(logbook::kSucceeded));
    ASSERT_EQ(problems.lines.size(), 1) << problems.lines.join('\n').toStdString();
    EXPECT_TRUE(problems.lines[0].contains(QStringLiteral("newer version")))
        << problems.lines[0].toStdString();
    // The newer file is not downgraded or rewritten to the current version.
    EXPECT_EQ(userVersion(path), logbook::kSchemaVersion + 1);
}

// Four processes, each with two threads of 20 runs, write 160 entries to one file. Each entry has
// a unique mixer name, so a set of 160 names shows that no entry was lost or merged into another.
TEST(Logbook, WritersInSeveralProcessesAndThreadsLoseNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logbook.sqlite"));
    constexpr int kProcesses = 4;
    constexpr int kEach = 40; // per process, from two threads
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < kProcesses; ++i)
        writers.push_back(child(QStringLiteral("writer:%1").arg(i), path));
    for (auto& w : writers) {
        // All children are waited on before the file is read, so the count is final.
        ASSERT_TRUE(w->waitForFinished(kWaitMs));
        EXPECT_EQ(w->exitCode(), 0) << w->readAll().constData();
    }
    logbook::Logbook book(path);
    const auto list = book.entries({});
    EXPECT_EQ(list.size(), std::size_t(kProcesses * kEach));
    std::set<QString> mixers;
    for (const logbook::Entry& e : list) {
        mixers.insert(e.mixer);
        EXPECT_EQ(e.state, QStringLiteral("succeeded")) << e.mixer.toStdString();
        ASSERT_EQ(e.targets.size(), 1u);
        // 7 comes from the child's progress calls for blocks 1 to 7, followed by targetDone(1, 7,
        // ...).
        EXPECT_EQ(e.targets[0].blocksDone, 7);
    }
    EXPECT_EQ(mixers.size(), std::size_t(kProcesses * kEach)) << "every entry is whole and its own";
}

TEST(Logbook, ARunCutOffByAKillShowsNotFinishedWithItsLastTargetAndBlock) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logbook.sqlite"));
    // The child marks target 1 done, moves target 2 to block 17, prints "at block 17" and then
    // waits to be killed.
    auto running = child(QStringLiteral("killed"), path);
    QByteArray out;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Blocks for at most 20 ms per poll. The loop also ends if the child has already
            // exited, so a child that dies early fails fast, with its output shown.
            running->waitForReadyRead(20);
            out += running->readAll();
            return out.contains("at block 17") || running->state() == QProcess::NotRunning;
        },
        kWaitMs))
        << out.constData();
    // While the child is still alive, its entry reads "running".
    logbook::Logbook book(path);
    auto list = book.entries({});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, QStringLiteral("running"));

    // The child is killed, so finish is never called for its run; the same Logbook object then
    // reads the entry as "did not finish".
    running->kill();
    ASSERT_TRUE(running->waitForFinished(kWaitMs));
    list = book.entries({});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, QStringLiteral("did not finish"));
    EXPECT_TRUE(list[0].result.isEmpty());
    // Target 2 and block 17 are the last values the child passed to progress before printing the
    // marker.
    EXPECT_EQ(list[0].lastTarget, 2);
    EXPECT_EQ(list[0].lastBlock, 17);
    ASSERT_EQ(list[0].targets.size(), 4u);
    EXPECT_EQ(list[0].targets[0].result, QStringLiteral("succeeded"));
    // Target 2 was only in progress when the child was killed, so it has no result, unlike target
    // 1, which got targetDone.
    EXPECT_TRUE(list[0].targets[1].result.isEmpty());
    EXPECT_TRUE(logbook::entryText(list[0]).contains(QStringLiteral("Last reached: target 2, block 17")))
        << logbook::entryText(list[0]).toStdString();
}

TEST(Logbook, ADamagedFileIsKeptAsideAndANewOneStartedWithAMessage) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logbook.sqlite"));
    // A fixed 8192-byte pattern is written where the logbook is expected, so the copy kept aside
    // can be compared byte for byte.
    QByteArray garbage(8192, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 131 + 7) & 0xFF);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    ProblemLog problems;
    // Opening the damaged file must move it aside, start a new file, and report this in exactly
    // one message.
    logbook::Logbook book(path);
    logbook::Run run(book, entry(QStringLiteral("10.0.0.12"), QStringLiteral("restore")));
    run.finish(QLatin1String(logbook::kSucceeded));
    ASSERT_EQ(problems.lines.size(), 1);
    EXPECT_TRUE(problems.lines[0].contains(QStringLiteral("damaged"))) << problems.lines[0].toStdString();
    // Exactly one aside file named logbook.sqlite.damaged-* must exist; the message must name it,
    // and its bytes must be unchanged.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("logbook.sqlite.damaged-*")});
    ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
    EXPECT_TRUE(problems.lines[0].contains(aside[0]));
    QFile kept(dir.filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage) << "the damaged file is kept as it was";
    // The new file holds only the run written after the switch.
    const auto list = book.entries({});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].operation, QStringLiteral("restore"));
}

TEST(Logbook, ALogbookThatCannotBeWrittenIsToldOnceAndStopsNothing) {
    QTemporaryDir dir;
    // Its folder would have to be made where a file is.
    QFile blocker(dir.filePath(QStringLiteral("data")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath(QStringLiteral("data/q50/logbook.sqlite"));
    ProblemLog problems;
    // Three rounds, each with a new Logbook and Run, show that every call returns normally, that
    // finished() still becomes true, and that the failure is reported only once in total.
    for (int i = 0; i < 3; ++i) {
        logbook::Logbook book(path);
        logbook::Run run(book, entry(QStringLiteral("10.0.0.12"), QStringLiteral("backup")));
        // The test executable is passed as a file that certainly exists.
        run.setFile(QCoreApplication::applicationFilePath());
        run.progress(1, 3);
        run.finish(QLatin1String(logbook::kSucceeded));
        EXPECT_TRUE(run.finished());
    }
    ASSERT_EQ(problems.lines.size(), 1) << problems.lines.join('\n').toStdString();
    // The single message must name the path that could not be used.
    EXPECT_TRUE(problems.lines[0].contains(path)) << problems.lines[0].toStdString();
}

// Not a test of its own: the processes the tests above start run this.
TEST(LogbookChild, RunsOnlyWhenStartedByTheLogbookTests) {
    // Empty outside a child, so this case skips itself in a normal run.
    const QString role = qEnvironmentVariable(kRoleVariable);
    if (role.isEmpty())
        GTEST_SKIP() << "started only as a child of the Logbook tests";
    if (role.startsWith(QStringLiteral("writer:"))) {
        // Drops the 7-character "writer:" prefix, leaving the process number used in the mixer
        // names.
        const QString me = role.mid(7);
        auto write = [&](int thread) {
            // Each thread constructs its own Logbook, so two instances in one process write to the
            // file at the same time.
            logbook::Logbook book;
            for (int i = 0; i < 20; ++i) {
                logbook::Run run(book, entry(QStringLiteral("p%1-t%2-%3").arg(me).arg(thread).arg(i),
                                             QStringLiteral("update")));
                // Set to 0 before the progress calls; the killed role below does the same, and the
                // parent there expects block 17 to be in the file as soon as it reads the marker.
                run.progressEveryMs = 0;
                run.setTargets({{1,
                                 QStringLiteral("main controller"),
                                 QStringLiteral("MB"),
                                 QStringLiteral("00"),
                                 7,
                                 0,
                                 {}}});
                for (int block = 1; block <= 7; ++block)
                    run.progress(1, block);
                run.targetDone(1, 7, QLatin1String(logbook::kSucceeded));
                run.finish(QLatin1String(logbook::kSucceeded));
                // A positive id after finish shows the run was stored as a row. A failed ASSERT
                // here returns only from the lambda.
                ASSERT_TRUE(run.entry().id > 0);
            }
        };
        // The second thread runs write(2) while this thread runs write(1), which gives 40 runs per
        // process.
        std::unique_ptr<QThread> other(QThread::create(write, 2));
        other->start();
        write(1);
        other->wait();
        return;
    }
    // Any role that is not a writer must be "killed".
    ASSERT_EQ(role, QStringLiteral("killed"));
    logbook::Logbook book;
    logbook::Run run(book, entry(QStringLiteral("10.0.0.12"), QStringLiteral("update")));
    std::vector<logbook::Target> targets;
    for (int t = 1; t <= 4; ++t)
        targets.push_back({t,
                           QStringLiteral("target %1").arg(t),
                           QStringLiteral("image%1").arg(t),
                           QStringLiteral("sum%1").arg(t),
                           40,
                           0,
                           {}});
    run.setTargets(targets);
    // Target 1 is completed with all 40 blocks before target 2 starts, so the parent finds one
    // finished target and one in progress.
    run.targetDone(1, 40, QLatin1String(logbook::kSucceeded));
    run.progressEveryMs = 0;
    for (int block = 1; block <= 17; ++block)
        run.progress(2, block);
    // stdout goes to a pipe and is buffered, so without the flush the parent might never see the
    // marker before its wait runs out.
    std::printf("at block 17\n");
    std::fflush(stdout);
    // Keeps the process alive and its events running until the parent kills it; reaching the FAIL
    // means no kill came within kWaitMs.
    runEventsFor(kWaitMs);
    FAIL() << "this run was not killed";
}
