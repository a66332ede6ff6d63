/*
 * Builds the masked-serial.sh command line: prefix, script, a --serve pair per entry, then -- and
 * the program; its first word becomes the program.
 */
#include "support/MaskedSerial.h"

MaskedCommand maskedSerial(const QString& program, const QStringList& arguments, const QStringList& serve,
                           const QStringList& prefix) {
    QStringList all = prefix;
    all << QStringLiteral(Q50_SOURCE_DIR "/scripts/masked-serial.sh");
    for (const QString& s : serve)
        all << QStringLiteral("--serve") << s;
    all << QStringLiteral("--") << program << arguments;
    MaskedCommand c;
    c.program = all.takeFirst();
    c.arguments = all;
    return c;
}
