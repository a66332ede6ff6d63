/*
 * Records each operation on a mixer in an SQLite file and reads the records back. A Logbook opens
 * the file once through prepare, which creates it, sets aside a damaged one and migrates an older
 * schema; begin then inserts an entry and its targets, write updates them, and entries reads them
 * with a filter and derives each one's state. Every call opens its own uniquely named Connection
 * and closes it when the call returns. A Run drives begin and write for one operation and holds a
 * lock file named by the entry's id for as long as it lives, which entries tests to tell "running"
 * from "did not finish". Problems go to a sink or standard error once per process, and the Logbook
 * is marked unusable so later calls return false without touching the file.
 */
#include "logbook/Logbook.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace logbook {

namespace {

// Each schema version's statements, from the first on: a file of any older version is brought
// to the newest one when opened, in one transaction.
const std::vector<QStringList>& migrations() {
    // Element n holds the statements that take a file from user_version n to n + 1, so prepare
    // reads elements version to kSchemaVersion - 1 and the list needs at least kSchemaVersion
    // elements; with kSchemaVersion 2, a new file runs both groups and a version-1 file runs only
    // the second.
    static const std::vector<QStringList> m{
        // 1: the entries.
        {QStringLiteral("CREATE TABLE entry (id INTEGER PRIMARY KEY AUTOINCREMENT, started TEXT NOT NULL, "
                        "mixer TEXT NOT NULL, link TEXT, found TEXT, front_end TEXT NOT NULL, version TEXT, "
                        "operation TEXT NOT NULL, detail TEXT, file TEXT, file_sha256 TEXT, finished TEXT, "
                        "result TEXT, reason TEXT, ms INTEGER)"),
         QStringLiteral("CREATE INDEX entry_started ON entry (started)"),
         QStringLiteral("CREATE INDEX entry_mixer ON entry (mixer)")},
        // 2: an update's targets and how far an unfinished one came.
        {QStringLiteral("ALTER TABLE entry ADD COLUMN last_target INTEGER NOT NULL DEFAULT 0"),
         QStringLiteral("ALTER TABLE entry ADD COLUMN last_block INTEGER NOT NULL DEFAULT 0"),
         QStringLiteral(
             "CREATE TABLE target (entry INTEGER NOT NULL REFERENCES entry (id), number INTEGER NOT "
             "NULL, name TEXT, image TEXT, image_sha256 TEXT, blocks INTEGER, blocks_done INTEGER, "
             "result TEXT, PRIMARY KEY (entry, number))")},
    };
    return m;
}

// Waits this long for another writer's transaction; a write is a few milliseconds.
constexpr int kBusyTimeoutMs = 5000;

// The mutex guards only the sink; problemTold is atomic on its own so threads can test it without
// the lock.
std::mutex sinkMutex;
std::function<void(const QString&)> problemSink;
std::atomic<bool> problemTold{false};

// The sink is copied under the lock and called after it is released, so a sink that calls
// setProblemSink does not deadlock, and a concurrent replacement cannot destroy the function while
// it runs.
void tell(const QString& text) {
    std::function<void(const QString&)> sink;
    {
        std::lock_guard lock(sinkMutex);
        sink = problemSink;
    }
    if (sink) {
        sink(text);
    } else {
        // Without a sink the text goes straight to standard error in the local 8-bit encoding,
        // followed by one newline.
        const QByteArray b = text.toLocal8Bit() + '\n';
        std::fwrite(b.constData(), 1, size_t(b.size()), stderr);
    }
}

// Once a process: every operation after the first goes on unrecorded without a word.
void tellProblemOnce(const QString& path, const QString& why) {
    // exchange returns the previous value, so across all threads exactly one caller sees false and
    // tells; resetProblemTold clears the flag again.
    if (problemTold.exchange(true))
        return;
    tell(QStringLiteral("The logbook %1 cannot be used (%2): this operation and the next ones are not "
                        "recorded, and go on.")
             .arg(QDir::toNativeSeparators(path), why));
}

// UTC with milliseconds gives fixed-width text whose order matches time order, which ORDER BY
// started and "started >= :since" rely on; an invalid time becomes a null string.
QString isoTime(const QDateTime& t) {
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// A NULL column gives an invalid QDateTime, which Entry uses for an unfinished time; a parsed
// value has its zone pinned to UTC.
QDateTime fromIso(const QVariant& v) {
    if (v.isNull())
        return {};
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    t.setTimeZone(QTimeZone::utc());
    return t;
}

// Only a null QString becomes SQL NULL; an empty but non-null string is stored as ''.
QVariant orNull(const QString& s) {
    return s.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(s);
}

// One connection for one call on the calling thread: a connection may only be used by the
// thread that opened it, and q50ctl --all writes from one thread per mixer.
class Connection {
  public:
    // The process-wide counter gives every Connection its own registered name, for example
    // q50-logbook-1 and then q50-logbook-2, even when several threads construct them at once. A
    // failure is kept in error(), which callers check before using the connection.
    explicit Connection(const QString& path) {
        static std::atomic<int> counter{0};
        name_ = QStringLiteral("q50-logbook-%1").arg(++counter);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        // SQLite then waits up to kBusyTimeoutMs for a lock held by another connection instead of
        // failing at once as busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
        if (!db.isValid()) {
            error_ = QStringLiteral("the SQLite driver of Qt is not installed");
            return;
        }
        if (!db.open())
            error_ = db.lastError().text();
    }
    // The handle lives in an inner scope so it is gone before removeDatabase; Qt warns that a
    // connection is still in use when a handle outlives that call.
    ~Connection() {
        {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(name_, false); }
    const QString& error() const { return error_; }
    // Runs one statement; false with the reason in error().
    bool exec(const QString& sql, QSqlQuery* out = nullptr) {
        QSqlQuery q(db());
        if (!q.exec(sql)) {
            error_ = q.lastError().text();
            nativeCode_ = q.lastError().nativeErrorCode();
            return false;
        }
        if (out)
            *out = std::move(q);
        return true;
    }
    // Same as exec, for a query already prepared and bound.
    bool ok(QSqlQuery& q) {
        if (q.exec())
            return true;
        error_ = q.lastError().text();
        nativeCode_ = q.lastError().nativeErrorCode();
        return false;
    }
    // SQLite's "file is not a database" and "database disk image is malformed".
    bool damaged() const { return nativeCode_ == QLatin1String("26") || nativeCode_ == QLatin1String("11"); }

  private:
    QString name_;
    QString error_;
    QString nativeCode_;
};

// Binds the fields that write updates; the caller binds :id. An empty result and a negative ms
// become NULL, so a read-back entry shows an empty result and ms -1, and its state comes from the
// marker.
void bindEntry(QSqlQuery& q, const Entry& e) {
    q.bindValue(QStringLiteral(":file"), orNull(e.file));
    q.bindValue(QStringLiteral(":sha"), orNull(e.sha256));
    q.bindValue(QStringLiteral(":finished"), orNull(isoTime(e.finished)));
    q.bindValue(QStringLiteral(":result"),
                e.result.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(e.result));
    q.bindValue(QStringLiteral(":reason"), orNull(e.reason));
    q.bindValue(QStringLiteral(":ms"), e.ms < 0 ? QVariant(QMetaType::fromType<qint64>()) : QVariant(e.ms));
    q.bindValue(QStringLiteral(":last_target"), e.lastTarget);
    q.bindValue(QStringLiteral(":last_block"), e.lastBlock);
    q.bindValue(QStringLiteral(":detail"), orNull(e.detail));
}

// INSERT OR REPLACE is keyed on (entry, number), so resending the whole target list on every write
// overwrites the earlier rows instead of failing on the primary key. The loop stops at the first
// failing row and leaves its reason in c.
bool writeTargets(Connection& c, const Entry& e) {
    for (const Target& t : e.targets) {
        QSqlQuery q(c.db());
        q.prepare(
            QStringLiteral("INSERT OR REPLACE INTO target (entry, number, name, image, image_sha256, blocks, "
                           "blocks_done, result) VALUES (:entry, :number, :name, :image, :sha, :blocks, "
                           ":done, :result)"));
        q.bindValue(QStringLiteral(":entry"), e.id);
        q.bindValue(QStringLiteral(":number"), t.number);
        q.bindValue(QStringLiteral(":name"), t.name);
        q.bindValue(QStringLiteral(":image"), t.image);
        q.bindValue(QStringLiteral(":sha"), t.sha256);
        q.bindValue(QStringLiteral(":blocks"), t.blocks);
        q.bindValue(QStringLiteral(":done"), t.blocksDone);
        q.bindValue(QStringLiteral(":result"), orNull(t.result));
        if (!c.ok(q))
            return false;
    }
    return true;
}

} // namespace

// A non-empty variable wins; an unset or empty one falls back to the data folder.
QString Logbook::defaultPath() {
    const QString given = qEnvironmentVariable("Q50_LOGBOOK");
    if (!given.isEmpty())
        return given;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/q50-maintenance-tool/logbook.sqlite");
}

QString Logbook::backupsFolder(const QString& logbookPath) {
    return QFileInfo(logbookPath).absolutePath() + QStringLiteral("/backups");
}

void Logbook::setProblemSink(std::function<void(const QString&)> sink) {
    std::lock_guard lock(sinkMutex);
    problemSink = std::move(sink);
}

void Logbook::resetProblemTold() {
    problemTold = false;
}

Logbook::Logbook(QString path) : path_(std::move(path)) {}

// The marker sits in "running" beside the logbook: a logbook in /x with entry id 7 gives
// /x/running/7.lock.
QString Logbook::runningMarker(qint64 id) const {
    return QFileInfo(path_).absolutePath() + QStringLiteral("/running/%1.lock").arg(id);
}

// prepare runs at most once per Logbook; prepared_ is set even on failure. Once unusable_ is set,
// here or by a failed begin or write, every later call returns false without opening the file.
bool Logbook::ready() {
    if (!prepared_ && !unusable_)
        unusable_ = !prepare();
    prepared_ = true;
    return !unusable_;
}

bool Logbook::prepare() {
    // SQLite creates the file but not its folders, so the folder is made first.
    if (!QDir().mkpath(QFileInfo(path_).absolutePath())) {
        tellProblemOnce(path_, QStringLiteral("its folder cannot be made"));
        return false;
    }
    // There are at most two passes. The first may set a damaged file aside, and the second then
    // opens a fresh file at the same path; if the second also finds damage, the loop ends and
    // prepare returns false.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Connection c(path_);
        if (!c.error().isEmpty()) {
            tellProblemOnce(path_, c.error());
            return false;
        }
        QSqlQuery check;
        bool damaged = false;
        // quick_check answers one row, "ok", for a sound file. A file that is not a database can
        // fail the statement itself; then only the damage codes lead to setting it aside, and any
        // other error ends prepare.
        if (!c.exec(QStringLiteral("PRAGMA quick_check"), &check)) {
            damaged = c.damaged();
            if (!damaged) {
                tellProblemOnce(path_, c.error());
                return false;
            }
        } else if (check.next() && check.value(0).toString() != QLatin1String("ok")) {
            damaged = true;
        }
        check = QSqlQuery();
        if (damaged) {
            // Kept as it is for whoever wants to look into it; the logbook starts anew.
            const QString aside = path_ + QStringLiteral(".damaged-") +
                                  QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            // Only the main file's rename must succeed; the -wal and -shm files follow it on a
            // best-effort basis, and their results are ignored.
            if (!QFile::rename(path_, aside)) {
                tellProblemOnce(path_, QStringLiteral("it is damaged and cannot be renamed"));
                return false;
            }
            for (const char* part : {"-wal", "-shm"})
                QFile::rename(path_ + QLatin1String(part), aside + QLatin1String(part));
            // This goes through tell rather than tellProblemOnce, so it is always shown and does
            // not use up the once-only problem message.
            tell(
                QStringLiteral("The logbook %1 was damaged: it was kept as %2 and a new logbook was started.")
                    .arg(QDir::toNativeSeparators(path_), QDir::toNativeSeparators(aside)));
            // The next pass opens a new empty file at path_ and runs every migration from version
            // 0.
            continue;
        }
        // Readers and writers of several processes at once; the mode stays with the file, so it
        // is set only once. Setting it, even to the mode the file has, can be refused at once as
        // "locked" while another connection writes, without the wait every other statement gets:
        // a q50ctl started while another process wrote lost its entry that way.
        QSqlQuery mode;
        if (!c.exec(QStringLiteral("PRAGMA journal_mode"), &mode) || !mode.next()) {
            tellProblemOnce(path_, c.error());
            return false;
        }
        // SQLite may report the mode in any case, so the comparison ignores case.
        const bool wal = mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
        mode = QSqlQuery();
        if (!wal && !c.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) {
            tellProblemOnce(path_, c.error());
            return false;
        }
        // Another process may be migrating the same file: the version is read inside the lock.
        if (!c.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            tellProblemOnce(path_, c.error());
            return false;
        }
        QSqlQuery v;
        if (!c.exec(QStringLiteral("PRAGMA user_version"), &v) || !v.next()) {
            c.exec(QStringLiteral("ROLLBACK"));
            tellProblemOnce(path_, c.error());
            return false;
        }
        const int version = v.value(0).toInt();
        v = QSqlQuery();
        // A file from a newer schema is left untouched and the logbook is not used.
        if (version > kSchemaVersion) {
            c.exec(QStringLiteral("ROLLBACK"));
            tellProblemOnce(path_, QStringLiteral("a newer version of the tool wrote it"));
            return false;
        }
        const auto& steps = migrations();
        // All steps run inside one transaction, so a failing statement rolls back every earlier
        // step, and the file keeps its old version.
        for (int n = version; n < kSchemaVersion; ++n) {
            for (const QString& sql : steps[std::size_t(n)])
                if (!c.exec(sql)) {
                    const QString why = c.error();
                    c.exec(QStringLiteral("ROLLBACK"));
                    tellProblemOnce(path_, why);
                    return false;
                }
        }
        // user_version is written only when something was migrated, so an up-to-date file commits
        // a transaction with no changes.
        if (version < kSchemaVersion &&
            !c.exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion))) {
            c.exec(QStringLiteral("ROLLBACK"));
            tellProblemOnce(path_, c.error());
            return false;
        }
        if (!c.exec(QStringLiteral("COMMIT"))) {
            tellProblemOnce(path_, c.error());
            return false;
        }
        return true;
    }
    return false;
}

// The entry row is inserted before its targets because the target rows need its id from
// lastInsertId. A connection error and a failed insert are handled alike: the problem is told once
// and the logbook becomes unusable.
bool Logbook::begin(Entry& e) {
    if (!ready())
        return false;
    Connection c(path_);
    QSqlQuery q(c.db());
    q.prepare(QStringLiteral(
        "INSERT INTO entry (started, mixer, link, found, front_end, version, operation, detail, "
        "file, file_sha256) VALUES (:started, :mixer, :link, :found, :front_end, :version, "
        ":operation, :detail, :file, :sha)"));
    q.bindValue(QStringLiteral(":started"), isoTime(e.started));
    q.bindValue(QStringLiteral(":mixer"), e.mixer);
    q.bindValue(QStringLiteral(":link"), orNull(e.link));
    q.bindValue(QStringLiteral(":found"), orNull(e.found));
    q.bindValue(QStringLiteral(":front_end"), e.frontEnd);
    q.bindValue(QStringLiteral(":version"), orNull(e.version));
    q.bindValue(QStringLiteral(":operation"), e.operation);
    q.bindValue(QStringLiteral(":detail"), orNull(e.detail));
    q.bindValue(QStringLiteral(":file"), orNull(e.file));
    q.bindValue(QStringLiteral(":sha"), orNull(e.sha256));
    if (!c.error().isEmpty() || !c.ok(q)) {
        tellProblemOnce(path_, c.error());
        unusable_ = true;
        return false;
    }
    e.id = q.lastInsertId().toLongLong();
    // The insert's query is released before writeTargets runs further queries on the same
    // connection.
    q = QSqlQuery();
    if (!e.targets.empty() && !writeTargets(c, e)) {
        tellProblemOnce(path_, c.error());
        unusable_ = true;
        return false;
    }
    return true;
}

bool Logbook::write(const Entry& e) {
    // An id of 0 means begin never recorded the entry, so there is no row to update.
    if (e.id <= 0 || !ready())
        return false;
    Connection c(path_);
    // The entry update and all its target rows share one transaction, so after a failure the
    // ROLLBACK leaves the row and its targets as they were before.
    bool ok = c.error().isEmpty() && c.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (ok) {
        QSqlQuery q(c.db());
        q.prepare(QStringLiteral(
            "UPDATE entry SET file = :file, file_sha256 = :sha, finished = :finished, result = "
            ":result, reason = :reason, ms = :ms, last_target = :last_target, last_block = "
            ":last_block, detail = :detail WHERE id = :id"));
        bindEntry(q, e);
        q.bindValue(QStringLiteral(":id"), e.id);
        ok = c.ok(q);
    }
    // COMMIT runs only when the update and every target row succeeded.
    ok = ok && writeTargets(c, e) && c.exec(QStringLiteral("COMMIT"));
    if (!ok) {
        // The reason is taken before ROLLBACK, which could overwrite it with its own error.
        const QString why = c.error();
        c.exec(QStringLiteral("ROLLBACK"));
        tellProblemOnce(path_, why);
        // A logbook that failed a write would most likely stall the next one as long.
        unusable_ = true;
    }
    return ok;
}

// okOut is set to true up front and changed only by fail, which also returns an empty list and the
// reason.
std::vector<Entry> Logbook::entries(const Filter& filter, bool* okOut, QString* errorOut) {
    std::vector<Entry> list;
    auto fail = [&](const QString& why) {
        if (okOut)
            *okOut = false;
        if (errorOut)
            *errorOut = why;
        return std::vector<Entry>{};
    };
    if (okOut)
        *okOut = true;
    // The file's existence is checked before ready(), so reading never creates a logbook or its
    // folder; a missing file gives an empty list and ok true.
    if (!QFileInfo::exists(path_))
        return list; // nothing recorded yet
    if (!ready())
        return fail(QStringLiteral("the logbook cannot be opened"));
    Connection c(path_);
    if (!c.error().isEmpty())
        return fail(c.error());
    QStringList where;
    if (!filter.mixer.isEmpty())
        where << QStringLiteral("mixer = :mixer");
    if (filter.since.isValid())
        where << QStringLiteral("started >= :since");
    // "preset" is matched with LIKE 'preset %', which covers "preset put", "preset load" and the
    // others. The bindings below mirror these conditions, so each placeholder that appears gets a
    // value.
    if (filter.operation == QLatin1String("preset"))
        where << QStringLiteral("operation LIKE 'preset %'");
    else if (!filter.operation.isEmpty())
        where << QStringLiteral("operation = :operation");
    QString sql =
        QStringLiteral("SELECT id, started, mixer, link, found, front_end, version, operation, detail, "
                       "file, file_sha256, finished, result, reason, ms, last_target, last_block FROM "
                       "entry");
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    // id breaks ties between entries with the same started text, keeping the newest insert first.
    sql += QStringLiteral(" ORDER BY started DESC, id DESC");
    if (filter.limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    {
        QSqlQuery q(c.db());
        q.prepare(sql);
        if (!filter.mixer.isEmpty())
            q.bindValue(QStringLiteral(":mixer"), filter.mixer);
        if (filter.since.isValid())
            q.bindValue(QStringLiteral(":since"), isoTime(filter.since));
        if (!filter.operation.isEmpty() && filter.operation != QLatin1String("preset"))
            q.bindValue(QStringLiteral(":operation"), filter.operation);
        if (!c.ok(q))
            return fail(c.error());
        while (q.next()) {
            Entry e;
            e.id = q.value(0).toLongLong();
            e.started = fromIso(q.value(1));
            e.mixer = q.value(2).toString();
            e.link = q.value(3).toString();
            e.found = q.value(4).toString();
            e.frontEnd = q.value(5).toString();
            e.version = q.value(6).toString();
            e.operation = q.value(7).toString();
            e.detail = q.value(8).toString();
            e.file = q.value(9).toString();
            e.sha256 = q.value(10).toString();
            e.finished = fromIso(q.value(11));
            e.result = q.value(12).toString();
            e.reason = q.value(13).toString();
            // NULL becomes -1, Entry's value for an unfinished run.
            e.ms = q.value(14).isNull() ? -1 : q.value(14).toLongLong();
            e.lastTarget = q.value(15).toInt();
            e.lastBlock = q.value(16).toInt();
            list.push_back(std::move(e));
        }
    }
    // Targets are read after the main query has finished, with one query per entry; a failure here
    // discards the whole list.
    for (Entry& e : list) {
        QSqlQuery t(c.db());
        t.prepare(QStringLiteral(
            "SELECT number, name, image, image_sha256, blocks, blocks_done, result FROM target "
            "WHERE entry = :entry ORDER BY number"));
        t.bindValue(QStringLiteral(":entry"), e.id);
        if (!c.ok(t))
            return fail(c.error());
        while (t.next())
            e.targets.push_back(Target{t.value(0).toInt(), t.value(1).toString(), t.value(2).toString(),
                                       t.value(3).toString(), t.value(4).toInt(), t.value(5).toInt(),
                                       t.value(6).toString()});
        // An entry with a result takes it as its state; one without a result is judged by its
        // marker below.
        if (!e.result.isEmpty()) {
            e.state = e.result;
        } else {
            // The writer holds the marker for as long as it lives; one nobody holds is a run cut off.
            QLockFile marker(runningMarker(e.id));
            // With a stale time of 0, age alone never makes a marker stale, so a long run still
            // reads as running.
            marker.setStaleLockTime(0);
            // Getting the lock means no living writer holds it, so the run was cut off. The lock
            // is released at once so the reader does not keep it.
            if (marker.tryLock(0)) {
                marker.unlock();
                e.state = QLatin1String(kDidNotFinish);
            } else {
                // Only LockFailedError means a living holder; any other error, such as a marker
                // folder that cannot be used, reads as did not finish.
                e.state = marker.error() == QLockFile::LockFailedError ? QLatin1String(kRunning)
                                                                       : QLatin1String(kDidNotFinish);
            }
        }
    }
    return list;
}

// When begin fails, no marker is made and the id stays 0, so every later write returns false at
// its id check and the operation goes on unrecorded.
Run::Run(Logbook& book, Entry start) : book_(book), entry_(std::move(start)) {
    startMs_ = QDateTime::currentMSecsSinceEpoch();
    if (!entry_.started.isValid())
        entry_.started = QDateTime::currentDateTimeUtc();
    if (entry_.version.isEmpty())
        entry_.version = QStringLiteral(Q50_VERSION);
    if (book_.begin(entry_)) {
        // QLockFile does not make folders, so the running folder is created first. The marker is
        // held until finish or until the Run is destroyed, since a destroyed QLockFile releases
        // its lock.
        QDir().mkpath(QFileInfo(book_.runningMarker(entry_.id)).absolutePath());
        marker_ = std::make_unique<QLockFile>(book_.runningMarker(entry_.id));
        marker_->setStaleLockTime(0);
        marker_->tryLock(0);
    }
    // Counting from the start means the first progress is written only once progressEveryMs has
    // passed.
    lastWriteMs_ = startMs_;
}

Run::~Run() = default;

// The absolute path is stored; for an unreadable file the sum is a null string and is stored as
// NULL.
void Run::setFile(const QString& path) {
    entry_.file = QFileInfo(path).absoluteFilePath();
    entry_.sha256 = fileSha256(path);
    book_.write(entry_);
    lastWriteMs_ = QDateTime::currentMSecsSinceEpoch();
}

void Run::setTargets(std::vector<Target> targets) {
    entry_.targets = std::move(targets);
    book_.write(entry_);
    lastWriteMs_ = QDateTime::currentMSecsSinceEpoch();
}

// blocksDone only grows through max, so a lower block number reported late does not lower it.
// Writes are throttled: with progressEveryMs 3000 and the last write at 10000 ms, a call at 12500
// stays in memory and one at 13000 is written; state held in memory also goes out with the next
// write of any kind.
void Run::progress(int target, int block) {
    entry_.lastTarget = target;
    entry_.lastBlock = block;
    for (Target& t : entry_.targets)
        if (t.number == target)
            t.blocksDone = std::max(t.blocksDone, block);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - lastWriteMs_ < progressEveryMs)
        return;
    book_.write(entry_);
    lastWriteMs_ = now;
}

// Unlike progress, this sets blocksDone exactly and always writes.
void Run::targetDone(int target, int blocksDone, const QString& result) {
    entry_.lastTarget = target;
    entry_.lastBlock = blocksDone;
    for (Target& t : entry_.targets)
        if (t.number == target) {
            t.blocksDone = blocksDone;
            t.result = result;
        }
    book_.write(entry_);
    lastWriteMs_ = QDateTime::currentMSecsSinceEpoch();
}

// A second call is ignored because finished() sees the result already set. ms is clamped to 0 if
// the clock went back.
void Run::finish(const QString& result, const QString& reason) {
    if (finished())
        return;
    entry_.result = result;
    entry_.reason = reason;
    entry_.finished = QDateTime::currentDateTimeUtc();
    entry_.ms = std::max<qint64>(0, QDateTime::currentMSecsSinceEpoch() - startMs_);
    book_.write(entry_);
    // The marker is released after the write, so a reader never sees an entry with no result and
    // no holder in between, which would read as did not finish.
    if (marker_)
        marker_->unlock();
}

QString fileSha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The file is streamed into the hash through addData; a read failure gives an empty string,
    // and the hex digits are lowercase.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// The first line uses state and falls back to result for an entry not read from the logbook. Times
// are shown in local time, and a duration of 12345 ms prints as "Took: 12.3 s".
QString entryText(const Entry& e) {
    QStringList lines;
    lines << QStringLiteral("%1  %2  %3")
                 .arg(e.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), e.operation,
                      e.state.isEmpty() ? e.result : e.state);
    lines << QStringLiteral("Mixer: %1 (%2, %3)").arg(e.mixer, e.link, e.found);
    lines << QStringLiteral("By: %1 %2").arg(e.frontEnd, e.version);
    if (!e.detail.isEmpty())
        lines << QStringLiteral("What: %1").arg(e.detail);
    if (!e.file.isEmpty())
        lines << QStringLiteral("File: %1").arg(QDir::toNativeSeparators(e.file));
    if (!e.sha256.isEmpty())
        lines << QStringLiteral("SHA-256: %1").arg(e.sha256);
    for (const Target& t : e.targets)
        lines << QStringLiteral("Target %1 of 4, %2: %3 (%4, SHA-256 %5), %6 of %7 blocks")
                     .arg(t.number)
                     .arg(t.name, t.result.isEmpty() ? QStringLiteral("not reached") : t.result, t.image,
                          t.sha256)
                     .arg(t.blocksDone)
                     .arg(t.blocks);
    // The last target and block are printed only for a cut-off run that reached a target.
    if (e.state == QLatin1String(kDidNotFinish) && e.lastTarget > 0)
        lines << QStringLiteral("Last reached: target %1, block %2").arg(e.lastTarget).arg(e.lastBlock);
    if (!e.reason.isEmpty())
        lines << QStringLiteral("Reason: %1").arg(e.reason);
    if (e.ms >= 0)
        lines << QStringLiteral("Took: %1 s").arg(double(e.ms) / 1000.0, 0, 'f', 1);
    return lines.join(QLatin1Char('\n'));
}

} // namespace logbook
