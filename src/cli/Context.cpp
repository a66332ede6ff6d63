/*
 * Works out which mixers a command reaches, asks before a change, and runs a body on each mixer
 * through its own Session. mixers() gives the --device address as it stands, or runs a discovery
 * scan and turns too few, too many or no answers into CliError(ExitNoMixer). needConsent() and
 * confirm() stop a changing command before anything is sent. runOnMixers() turns each mixer's
 * result or exception into an Outcome. A single mixer's failure is thrown again; several get a
 * table and a JSON summary event each.
 */
#include "cli/Context.h"
#include "cli/Record.h"

#include "cli/Interrupt.h"
#include "cli/Session.h"

#include <QJsonObject>
#include <QThread>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

// --yes is checked first, so it passes with --json and off a terminal; --json is checked before
// the terminal, so its message wins when both hold.
void Context::needConsent(const QString& command) const {
    if (yes)
        return;
    if (out.json)
        throw CliError(ExitUsage, QStringLiteral("%1: give --yes (-y) to change the mixer with --json; no "
                                                 "question is asked with it")
                                      .arg(command)
                                      .toStdString());
    if (!stdinIsTerminal())
        throw CliError(ExitUsage, QStringLiteral("%1: give --yes (-y) to change the mixer without a question "
                                                 "(standard input is not a terminal)")
                                      .arg(command)
                                      .toStdString());
}

void Context::confirm(const QString& command, const QString& question) const {
    // Refusals without a terminal or with --json happen here, before any prompt is printed.
    needConsent(command);
    if (yes)
        return;
    std::fprintf(stdout, "%s [y/N] ", question.toLocal8Bit().constData());
    std::fflush(stdout);
    const std::optional<QString> answer = readAnswerLine();
    // No answer (end of input or a broken read): the newline ends the prompt line so the error
    // that follows starts on a line of its own.
    if (!answer) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    // Checked before the answer, so Ctrl+C at the prompt gets its own message whatever was read.
    if (g_interrupted)
        throw CliError(
            ExitInterrupted,
            QStringLiteral("%1 not started: interrupted at the question").arg(command).toStdString());
    // A missing answer becomes an empty string and is refused, so the default is No; " Yes" trims
    // and lowers to "yes" and passes.
    const QString a = answer.value_or(QString()).trimmed().toLower();
    if (a != QLatin1String("y") && a != QLatin1String("yes"))
        throw CliError(ExitInterrupted,
                       QStringLiteral("%1 not started; nothing was sent").arg(command).toStdString());
}

QList<DeviceAddress> Context::mixers() {
    if (device)
        return {*device};
    // A copy: the context's own scan options stay as given.
    ScanOptions options = scan;
    options.seconds = scanSeconds;
    // Without --all every answer counts: a second mixer must stop the command, so the whole time
    // is listened to.
    options.expect = all ? expect : 0;
    const ScanResult found = scanForMixers(options);
    if (found.interrupted)
        throw CliError(ExitInterrupted, "interrupted during discovery; nothing was sent to a mixer");
    // The scan's notes go to the error output even when mixers were found.
    for (const QString& note : scanNotes(found, options))
        out.error(note);
    if (found.mixers.isEmpty())
        throw CliError(ExitNoMixer,
                       noMixerFoundText(found, scanSeconds,
                                        QStringLiteral("no mixer answered within %1 s on the serial ports or "
                                                       "the network; check the cable or give --device")
                                            .arg(scanSeconds))
                           .toStdString());
    // With --all and --expect 3, two answers fail as "2 of the 3 mixers expected answered within 3
    // s"; with expect 0 the check never fires.
    if (all && found.mixers.size() < expect)
        throw CliError(ExitNoMixer, QStringLiteral("%1 of the %2 mixers expected answered within %3 s")
                                        .arg(found.mixers.size())
                                        .arg(expect)
                                        .arg(scanSeconds)
                                        .toStdString());
    if (found.mixers.size() > 1 && !all) {
        QStringList names;
        for (const DeviceAddress& a : found.mixers)
            names << QStringLiteral("  %1 %2").arg(a.kindName(), a.text());
        throw CliError(ExitNoMixer,
                       QStringLiteral("%1 mixers answered; choose one with --device, or use --all:\n%2")
                           .arg(found.mixers.size())
                           .arg(names.join(QLatin1Char('\n')))
                           .toStdString());
    }
    return found.mixers;
}

namespace {
struct Outcome {
    ExitCode code = ExitDone;
    QString text;
};

// Builds a Session from the context's timeout, trace and utype, opens it, and runs the body
// through record::planned. A CliError keeps its code; any other std::exception becomes ExitLink.
// The text is the body's summary cell on success, else the error message.
Outcome runOne(Context& ctx, const DeviceAddress& address, int row, const Context::Body& body) {
    Outcome o;
    try {
        Session::Settings s;
        s.address = address;
        s.timeoutMs = ctx.timeoutMs;
        s.trace = ctx.trace.get();
        s.utype = ctx.utype;
        Session session(s);
        // The long deadline of the memory acknowledgements; names and presets keep their own.
        session.presets.setReplyTimeoutMs(ctx.timeoutMs);
        session.open();
        o.text = record::planned(ctx, session, [&] { return body(session, row); });
    } catch (const CliError& e) {
        o.code = e.code();
        o.text = QString::fromStdString(e.what());
    } catch (const std::exception& e) {
        o.code = ExitLink;
        o.text = QString::fromStdString(e.what());
    }
    return o;
}
} // namespace

int Context::runOnMixers(const QList<DeviceAddress>& list, const QString& verb, const Body& body) {
    // One mixer: no table; endProgress runs before the throw so the progress line is closed first.
    if (list.size() == 1) {
        const Outcome o = runOne(*this, list.first(), 0, body);
        out.endProgress();
        if (o.code != ExitDone)
            throw CliError(o.code, o.text.toStdString());
        return ExitDone;
    }
    // Each mixer gets its own progress row, and its index is passed to the body as `row`.
    out.setRows(int(list.size()));
    std::vector<Outcome> outcomes(std::size_t(list.size()));
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < list.size(); ++i) {
        const DeviceAddress address = list.at(i);
        // The address is copied; outcomes and body are taken by reference, which holds because
        // every thread is waited for below. Each thread writes only its own slot.
        threads.emplace_back(QThread::create([this, address, i, &outcomes, &body] {
            outcomes[std::size_t(i)] = runOne(*this, address, i, body);
        }));
        threads.back()->start();
    }
    for (auto& t : threads)
        t->wait();
    out.endProgress();

    int code = ExitDone;
    out.line(QString());
    // A negative field width pads on the right, so "MIXER" fills 22 columns, left-aligned.
    out.line(QStringLiteral("%1  %2  %3")
                 .arg(QStringLiteral("MIXER"), -22)
                 .arg(QStringLiteral("RESULT"), -8)
                 .arg(verb.toUpper()));
    for (int i = 0; i < list.size(); ++i) {
        const Outcome& o = outcomes[std::size_t(i)];
        const bool ok = o.code == ExitDone;
        out.line(QStringLiteral("%1  %2  %3")
                     .arg(list.at(i).kindName() + QLatin1Char(' ') + list.at(i).text(), -22)
                     .arg(ok ? QStringLiteral("ok") : QStringLiteral("FAILED"), -8)
                     .arg(o.text));
        QJsonObject e{{"event", "summary"}, {"mixer", list.at(i).text()}, {"link", list.at(i).kindName()},
                      {"ok", ok},           {"exit", int(o.code)},        {"detail", o.text}};
        out.event(e);
        // The exit code is that of the first failure in list order, not the first to finish.
        if (!ok && code == ExitDone)
            code = o.code;
    }
    // For example "1 of 3 mixers failed", after the table.
    if (code != ExitDone)
        out.error(QStringLiteral("%1 of %2 mixers failed")
                      .arg(std::count_if(outcomes.begin(), outcomes.end(),
                                         [](const Outcome& o) { return o.code != ExitDone; }))
                      .arg(list.size()));
    return code;
}
