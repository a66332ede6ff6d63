// history: the logbook read back, newest first, for people or, with --json, for scripts.
#include "cli/Commands.h"
#include "logbook/Logbook.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Turns a --since text into a UTC instant. A span is 1 to 5 digits followed by d or h. Otherwise
// the text is read as an ISO date and time, and then as a plain ISO date. Anything else is a usage
// error that quotes the text as given, untrimmed.
QDateTime sinceTime(const QString& text) {
    const QString t = text.trimmed();
    // 7d, 12h: that long before now.
    static const QRegularExpression span(QStringLiteral(R"(^(\d{1,5})([dh])$)"));
    const QRegularExpressionMatch m = span.match(t);
    if (m.hasMatch()) {
        const qint64 n = m.captured(1).toLongLong();
        // For example, "7d" gives 7 × 86400 = 604800 seconds and "12h" gives 43200; the result is
        // that far before the current UTC time.
        const qint64 seconds = m.captured(2) == QLatin1String("d") ? n * 86400 : n * 3600;
        return QDateTime::currentDateTimeUtc().addSecs(-seconds);
    }
    // A date, or a date and time, in local time unless it names its zone.
    QDateTime when = QDateTime::fromString(t, Qt::ISODate);
    if (!when.isValid()) {
        // When the text is not read as a date and time, it is tried as a date alone; startOfDay
        // makes that local midnight.
        const QDate day = QDate::fromString(t, Qt::ISODate);
        if (day.isValid())
            when = day.startOfDay();
    }
    if (!when.isValid())
        throw CliError(ExitUsage,
                       QStringLiteral("--since: a date (2026-12-01), a date and time "
                                      "(2026-12-01T14:00), or a span before now (7d, 12h), not \"%1\"")
                           .arg(text)
                           .toStdString());
    // Both branches return UTC, so the filter gets a single kind of time whichever form was typed.
    return when.toUTC();
}

QString isoUtc(const QDateTime& t) {
    // An invalid time, such as an entry that never finished, becomes an empty string rather than a
    // malformed date.
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// Builds the JSON event for one logbook entry. The logbook numbers targets from 1, and the event
// carries both the 0-based "target" (number 3 gives 2) and "target_number". A target with no
// result reads "not reached".
QJsonObject entryEvent(const logbook::Entry& e) {
    QJsonArray targets;
    for (const logbook::Target& t : e.targets)
        targets.append(
            QJsonObject{{"target", t.number - 1},
                        {"target_number", t.number},
                        {"name", t.name},
                        {"image", t.image},
                        {"sha256", t.sha256},
                        {"blocks", t.blocks},
                        {"blocks_done", t.blocksDone},
                        {"result", t.result.isEmpty() ? QStringLiteral("not reached") : t.result}});
    QJsonObject o{{"event", "entry"},        {"id", double(e.id)},   {"started", isoUtc(e.started)},
                  {"mixer", e.mixer},        {"link", e.link},       {"found", e.found},
                  {"front_end", e.frontEnd}, {"version", e.version}, {"operation", e.operation},
                  {"result", e.state},       {"reason", e.reason},   {"ms", double(e.ms)},
                  {"targets", targets}};
    // The finished time, detail and file are added only when they are set. The file's SHA-256
    // travels with the file and is left out when there is none.
    if (e.finished.isValid())
        o.insert("finished", isoUtc(e.finished));
    if (!e.detail.isEmpty())
        o.insert("detail", e.detail);
    if (!e.file.isEmpty()) {
        o.insert("file", e.file);
        o.insert("sha256", e.sha256);
    }
    // The last position reached is reported only for an entry that did not finish and that got as
    // far as a target. It follows the same 0-based and 1-based pairing as the targets.
    if (e.state == QLatin1String(logbook::kDidNotFinish) && e.lastTarget > 0) {
        o.insert("last_target", e.lastTarget - 1);
        o.insert("last_target_number", e.lastTarget);
        o.insert("last_block", e.lastBlock);
    }
    return o;
}

// Joins the entry's parts with ", ": the detail, then the file with native separators, then either
// where an unfinished run stopped or the reason for any result other than success. For example, an
// empty detail, file "a/b.ept", and an unfinished run at target 2, block 17 give "a\b.ept, last
// reached target 2 of 4, block 17" on Windows.
QString summaryOf(const logbook::Entry& e) {
    QString s = e.detail;
    if (!e.file.isEmpty())
        s += (s.isEmpty() ? QString() : QStringLiteral(", ")) + QDir::toNativeSeparators(e.file);
    if (e.state == QLatin1String(logbook::kDidNotFinish) && e.lastTarget > 0)
        s += (s.isEmpty() ? QString() : QStringLiteral(", ")) +
             QStringLiteral("last reached target %1 of 4, block %2").arg(e.lastTarget).arg(e.lastBlock);
    else if (!e.reason.isEmpty() && e.state != QLatin1String(logbook::kSucceeded))
        s += (s.isEmpty() ? QString() : QStringLiteral(", ")) + e.reason;
    return s;
}

} // namespace

// Builds the logbook filter from the options. The device is trimmed, an empty --since sets no
// lower bound, and the limit is passed on as given.
int runHistory(Context& ctx, const QString& device, const QString& since, const QString& operation,
               int limit) {
    logbook::Filter filter;
    filter.mixer = device.trimmed();
    if (!since.isEmpty())
        filter.since = sinceTime(since);
    static const QStringList operations{QStringLiteral("update"),        QStringLiteral("backup"),
                                        QStringLiteral("restore"),       QStringLiteral("preset"),
                                        QStringLiteral("preset put"),    QStringLiteral("preset rename"),
                                        QStringLiteral("preset delete"), QStringLiteral("preset load")};
    filter.operation = operation.trimmed();
    // The trimmed operation must match one list entry exactly. "preset  put", with two blanks, or
    // "Backup" is refused with the whole list shown.
    if (!filter.operation.isEmpty() && !operations.contains(filter.operation))
        throw CliError(ExitUsage, QStringLiteral("--operation: one of %1, not \"%2\"")
                                      .arg(operations.join(QStringLiteral(", ")), operation)
                                      .toStdString());
    filter.limit = limit;

    logbook::Logbook book;
    // The sink is set before the logbook is read, so any problem the read reports reaches the
    // error output rather than being lost.
    logbook::Logbook::setProblemSink([&ctx](const QString& t) { ctx.out.error(t); });
    ctx.out.line(QStringLiteral("Logbook: %1").arg(QDir::toNativeSeparators(book.path())));
    ctx.out.event({{"event", "logbook"}, {"file", book.path()}, {"schema_version", logbook::kSchemaVersion}});
    bool ok = true;
    QString error;
    const std::vector<logbook::Entry> list = book.entries(filter, &ok, &error);
    // A read failure is a file error that names the logbook's path and the reason.
    if (!ok)
        throw CliError(ExitFile,
                       QStringLiteral("%1: cannot be read: %2").arg(book.path(), error).toStdString());
    // The header row is printed only when there are entries; the negative widths left-justify each
    // column to the width of its data below.
    if (list.empty())
        ctx.out.line(QStringLiteral("No entry."));
    else
        ctx.out.line(QStringLiteral("%1  %2  %3  %4  %5")
                         .arg(QStringLiteral("TIME"), -19)
                         .arg(QStringLiteral("MIXER"), -21)
                         .arg(QStringLiteral("OPERATION"), -13)
                         .arg(QStringLiteral("RESULT"), -14)
                         .arg(QStringLiteral("WHAT")));
    for (const logbook::Entry& e : list) {
        // Start times are shown in local time to the second. The mixer and the summary go through
        // escapedText for the screen, while the JSON event carries them as stored.
        ctx.out.line(QStringLiteral("%1  %2  %3  %4  %5")
                         .arg(e.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), -19)
                         .arg(escapedText(e.mixer), -21)
                         .arg(e.operation, -13)
                         .arg(e.state, -14)
                         .arg(escapedText(summaryOf(e))));
        ctx.out.event(entryEvent(e));
    }
    return ExitDone;
}
