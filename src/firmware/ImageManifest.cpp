/*
 * Reads a manifest of SHA-256 sums into a map from bare file name to lower-case hex, hashes single
 * files, and finds the manifest a lib folder holds. checkImagesAgainstManifest ties these
 * together: it reads the manifest once, then hashes each firmware image in firmwareFileNames order
 * and stops at the first one that is missing or differs.
 */
#include "firmware/ImageManifest.h"

#include "firmware/FirmwareStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

ImageManifest readImageManifest(const QString& path) {
    ImageManifest m;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m.error = QStringLiteral("%1: cannot read the manifest: %2").arg(path, f.errorString());
        return m;
    }
    // The separator before the name may be a space or '*', sha256sum's binary-mode mark.
    static const QRegularExpression line(QStringLiteral("^([0-9a-fA-F]{64}) [ *](.+)$"));
    int number = 0;
    while (!f.atEnd()) {
        // Blank and '#' lines are counted too, so the error names the file's own line number.
        ++number;
        const QString text = QString::fromUtf8(f.readLine()).trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch()) {
            // A bad line drops the sums read so far, so no partial manifest is ever used.
            m.sums.clear();
            m.error = QStringLiteral("%1 line %2: not \"SHA256  FILE\"").arg(path).arg(number);
            return m;
        }
        // Only the name is kept, so "lib/a.bin" and "a.bin" share a key and a later line replaces
        // an earlier one. The hex is lowered to match imageSha256.
        m.sums.insert(QFileInfo(match.captured(2).trimmed()).fileName(), match.captured(1).toLower());
    }
    return m;
}

QString imageSha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

QString folderManifest(const QString& libDir) {
    const QString path = QDir(libDir).filePath(QLatin1String(kImageManifestName));
    return QFileInfo(path).isFile() ? path : QString();
}

ManifestCheck checkImagesAgainstManifest(const QString& libDir, const QString& manifestPath) {
    ManifestCheck check;
    const ImageManifest manifest = readImageManifest(manifestPath);
    if (!manifest.ok()) {
        check.file = QFileInfo(manifestPath).fileName();
        check.problem = manifest.error;
        return check;
    }
    for (int t = 0; t < kFirmwareTargets; ++t) {
        const QString file = QString::fromLatin1(firmwareFileNames[std::size_t(t)]);
        const auto it = manifest.sums.constFind(file);
        check.file = file;
        if (it == manifest.sums.constEnd()) {
            check.problem = QStringLiteral("not in the manifest");
            return check;
        }
        // An unreadable image hashes to empty text, which never equals a 64-digit sum.
        if (imageSha256(QDir(libDir).filePath(file)) != *it) {
            check.problem = QStringLiteral("SHA-256 differs from the manifest");
            return check;
        }
    }
    // Clears the name the last loop pass left in the result.
    check.file.clear();
    check.passed = true;
    return check;
}
