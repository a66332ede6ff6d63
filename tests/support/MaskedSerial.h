#pragma once
// Every test that starts the real tool executable (or a copy of a test executable running the
// tool as its entry does) starts it through scripts/masked-serial.sh: in a mount namespace of
// its own where this computer's serial ports are bound to /dev/null, so the tool's serial scan
// never writes to a real port. The started program keeps the process id QProcess reports.
#include <QString>
#include <QStringList>

struct MaskedCommand {
    QString program;
    QStringList arguments;
};

// `program` with `arguments`, masked. `serve`: "DEVICE=PATH" pairs, each PATH (a simulator's
// pseudo-terminal) bound over its DEVICE in place of /dev/null. `prefix`: run before the mask,
// for example `ip netns exec NAME`.
MaskedCommand maskedSerial(const QString& program, const QStringList& arguments = {},
                           const QStringList& serve = {}, const QStringList& prefix = {});
