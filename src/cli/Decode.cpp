// decode: a trace file (q50ctl --trace, or the main window's Trace menu) in words, a frame a line.
#include "cli/Commands.h"
#include "link/FrameTrace.h"
#include "protocol/CmdFrame.h"
#include "protocol/FrameText.h"

#include <QFile>
#include <QJsonObject>
#include <QTextStream>

// Reads the file line by line. Blank lines are skipped; a line FrameTrace::parse rejects is
// reported and counted. A note is printed with its time and mixer; a frame is described in words
// with TX or RX. Each printed line is also a JSON event.
int runDecode(Context& ctx, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw CliError(
            ExitFile,
            QStringLiteral("%1: cannot read the trace: %2").arg(path, file.errorString()).toStdString());
    QTextStream in(&file);
    int lineNumber = 0;
    int frames = 0;
    int notTrace = 0;
    while (!in.atEnd()) {
        const QString text = in.readLine();
        // Counted before the blank check, so a reported number is the file's own line number.
        ++lineNumber;
        if (text.trimmed().isEmpty())
            continue;
        const std::optional<FrameTrace::Line> line = FrameTrace::parse(text);
        if (!line) {
            ++notTrace;
            ctx.out.error(QStringLiteral("%1:%2: not a trace line, left out").arg(path).arg(lineNumber));
            continue;
        }
        // Seconds with six decimals: 1.5 prints as "+1.500000".
        const QString when = QStringLiteral("+%1").arg(line->seconds, 0, 'f', 6);
        if (line->kind == FrameTrace::Line::Kind::Note) {
            ctx.out.line(QStringLiteral("%1 %2 -- %3").arg(when, line->mixer, line->note));
            ctx.out.event({{"event", "note"},
                           {"seconds", line->seconds},
                           {"mixer", line->mixer},
                           {"text", line->note}});
            continue;
        }
        ++frames;
        const bool sent = line->kind == FrameTrace::Line::Kind::Sent;
        const auto* bytes = reinterpret_cast<const uint8_t*>(line->bytes.constData());
        const std::size_t size = std::size_t(line->bytes.size());
        const QString words = QString::fromStdString(
            describeFrame(bytes, size, sent ? FrameDirection::ToMixer : FrameDirection::FromMixer));
        ctx.out.line(
            QStringLiteral("%1 %2 %3 %4").arg(when, line->mixer, QLatin1String(sent ? "TX" : "RX"), words));
        // A name only for a frame longer than eight bytes whose first byte is 0x01, taken from
        // byte 8; otherwise the JSON command is null.
        const char* command = size > 8 && bytes[0] == 0x01 ? commandName(bytes[8]) : nullptr;
        if (size == 1 && bytes[0] == END_OF_IMAGE)
            command = "END_OF_IMAGE";
        ctx.out.event({{"event", "frame"},
                       {"seconds", line->seconds},
                       {"mixer", line->mixer},
                       {"direction", QLatin1String(sent ? "tx" : "rx")},
                       {"command", command ? QJsonValue(QLatin1String(command)) : QJsonValue()},
                       {"bytes", int(size)},
                       {"text", words}});
    }
    // An empty or all-blank file ends with exit 0 and no output. Notes do not count as frames, so
    // a file of notes and unparsable lines fails here.
    if (frames == 0 && notTrace > 0)
        throw CliError(ExitFile,
                       QStringLiteral("%1: not a trace (no line of it is one)").arg(path).toStdString());
    return ExitDone;
}
