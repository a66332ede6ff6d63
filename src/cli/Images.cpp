/*
 * Checks the four firmware images in the lib folder before an update sends them. runPreflight
 * hashes each file, asks the FirmwareStore to load it, turns the load status into a problem text
 * and, when a manifest is given, requires the file's SHA-256 to match. writeManifest saves the
 * accepted sums in sha256sum's format. printPreflight lays the result out as a table fitted to the
 * terminal, with wrappedText breaking long rows. runImages joins these steps and reports ExitFile
 * when any image is refused.
 */
#include "cli/Images.h"

#include "cli/Commands.h"
#include "cli/Exit.h"
#include "firmware/ImageManifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace {

// Indexed by target, 0 to 3, in the order the update counts them.
const char* const kTargetNames[kFirmwareTargets] = {"MCU", "KEY", "DSP1", "DSP2"};

// Returns the manifest as file name to SHA-256 hex. An unreadable manifest stops the whole
// preflight with ExitFile and the manifest's own error text.
QHash<QString, QString> readManifest(const QString& path) {
    ImageManifest m = readImageManifest(path);
    if (!m.ok())
        throw CliError(ExitFile, m.error.toStdString());
    return m.sums;
}

} // namespace

// p.passed starts true and turns false on the first refused image. The loop still checks every
// target, so every problem is reported in one run.
Preflight runPreflight(const QString& libDir, const QString& manifestPath) {
    Preflight p;
    QHash<QString, QString> manifest;
    const bool withManifest = !manifestPath.isEmpty();
    if (withManifest)
        manifest = readManifest(manifestPath);
    // As a path, not as bytes: on Windows a narrow string is read in the ANSI code page, and a
    // folder named with letters outside it would be "missing".
    p.store = std::make_unique<FirmwareStore>(QDir(libDir).filesystemAbsolutePath());
    for (int t = 0; t < kFirmwareTargets; ++t) {
        ImageCheck& c = p.images[std::size_t(t)];
        c.target = t;
        c.file = QString::fromLatin1(firmwareFileNames[std::size_t(t)]);
        c.path = QDir(libDir).filePath(c.file);
        const QFileInfo info(c.path);
        // The size stays -1 when no regular file is there. The hash stays empty when the file
        // cannot be opened, even though its size is known.
        if (info.exists() && info.isFile()) {
            c.size = info.size();
            QFile f(c.path);
            if (f.open(QIODevice::ReadOnly)) {
                QCryptographicHash hash(QCryptographicHash::Sha256);
                hash.addData(&f);
                c.sha256 = QString::fromLatin1(hash.result().toHex());
            }
        }
        const FirmwareFileStatus status = p.store->loadFirmwareFileStatus(t);
        // Only a Loaded status marks the image present, and it is accepted only if it yields at
        // least one block.
        c.present = status == FirmwareFileStatus::Loaded;
        c.blocks = p.store->blockCount(t);
        switch (status) {
        case FirmwareFileStatus::Loaded:
            c.accepted = c.blocks > 0;
            if (!c.accepted)
                c.problem = QStringLiteral("holds no image (2 bytes or fewer)");
            break;
        case FirmwareFileStatus::Missing:
            c.problem = QStringLiteral("missing");
            break;
        case FirmwareFileStatus::TooLarge:
            c.problem = QStringLiteral("too large (an image holds at most 1024 blocks)");
            break;
        case FirmwareFileStatus::Unreadable:
            // An unreadable file of 0 or 1 bytes is reported as holding no image; a missing size
            // (-1) or a larger one reads as "cannot be read".
            c.problem = c.size >= 0 && c.size < 2 ? QStringLiteral("holds no image (2 bytes or fewer)")
                                                  : QStringLiteral("cannot be read");
            break;
        case FirmwareFileStatus::NotRegular:
            c.problem = info.isDir() ? QStringLiteral("a folder, not a file")
                                     : QStringLiteral("not a regular file (a FIFO, a device or a socket)");
            break;
        case FirmwareFileStatus::NotLoaded:
            c.problem = QStringLiteral("not loaded");
            break;
        }
        // The manifest is consulted only for images that already passed loading, so a missing file
        // keeps its own problem text. The file name is the key, and the hash is compared as an
        // exact string with the lowercase hex that toHex produced.
        if (c.accepted && withManifest) {
            const auto it = manifest.constFind(c.file);
            if (it == manifest.constEnd()) {
                c.accepted = false;
                c.problem = QStringLiteral("not in the manifest");
            } else if (*it != c.sha256) {
                c.accepted = false;
                c.problem = QStringLiteral("SHA-256 differs from the manifest");
            }
        }
        p.passed = p.passed && c.accepted;
    }
    // Marks the loaded images present, as the window's loader does; the update sends only those.
    p.store->loadFirmwareImages();
    return p;
}

void writeManifest(const Preflight& p, const QString& path) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier manifest as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw CliError(
            ExitFile,
            QStringLiteral("%1: cannot write the manifest: %2").arg(path, f.errorString()).toStdString());
    // A sum stands for an image that may be sent: a refused one gets none.
    for (const ImageCheck& c : p.images)
        if (c.accepted && !c.sha256.isEmpty())
            f.write((c.sha256 + QStringLiteral("  ") + c.file + QLatin1Char('\n')).toUtf8());
    if (!f.commit())
        throw CliError(
            ExitFile,
            QStringLiteral("%1: cannot write the manifest: %2").arg(path, f.errorString()).toStdString());
}

// lead counts the leading blanks, which the first line keeps. Text shorter than columns, or
// columns of 0 or less, comes back unchanged as a single line.
QStringList wrappedText(const QString& text, int columns, int indent) {
    qsizetype lead = 0;
    while (lead < text.size() && text[lead] == QLatin1Char(' '))
        ++lead;
    if (columns <= 0 || text.size() < columns)
        return {text};
    // A number stays with the word after it ("1 s", "49 blocks"): a line never ends on a count.
    QStringList words;
    bool glue = false;
    for (const QString& word : text.mid(lead).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (glue)
            words.last() += QLatin1Char(' ') + word;
        else
            words << word;
        static const QRegularExpression number(QStringLiteral("^[0-9]+([.,][0-9]+)?$"));
        // glue is set by the word just read, not by the merged entry. In "wait 49 blocks now",
        // "49" glues "blocks" to itself and "blocks" clears it, giving the words "wait", "49
        // blocks", "now". A run of numbers such as "1 2 3" stays together as one entry.
        glue = number.match(word).hasMatch();
    }
    QStringList lines;
    QString line = QString(lead, QLatin1Char(' '));
    qsizetype inLine = 0; // words on the line
    for (const QString& word : words) {
        // A line breaks when the line, a blank and the word would reach columns. For example, with
        // columns 20, a line of 11 characters and a word of 8, 11 + 1 + 8 = 20 breaks, so every
        // line stays shorter than columns. The first word of a line is always placed, so an
        // overlong word stands alone.
        if (inLine > 0 && line.size() + 1 + word.size() >= columns) {
            lines << line;
            // Continuation lines start with indent blanks, and inLine is reset so that no blank is
            // put before their first word.
            line = QString(indent, QLatin1Char(' '));
            inLine = 0;
        }
        line += (inLine > 0 ? QStringLiteral(" ") : QString()) + word;
        ++inLine;
    }
    lines << line;
    return lines;
}

namespace {

// The table's columns before the state. The SHA-256 column is shown whole or not at all: a cut
// hash reads like another hash.
constexpr int kTargetWidth = 7, kFileWidth = 13, kSizeWidth = 8, kBlocksWidth = 6, kHashWidth = 64;

// The target and the file are left-justified and the size and the blocks right-justified. The
// three blanks between the four fields are the +3 counted in printPreflight's before.
QString rowStart(const QString& target, const QString& file, const QString& size, const QString& blocks) {
    return QStringLiteral("%1 %2 %3 %4")
        .arg(target, -kTargetWidth)
        .arg(file, -kFileWidth)
        .arg(size, kSizeWidth)
        .arg(blocks, kBlocksWidth);
}

} // namespace

void printPreflight(Context& ctx, const Preflight& p) {
    // Cut to the terminal only: a pipe or a file gets every row whole on one line.
    const int columns = ctx.out.terminal && ctx.out.columns ? ctx.out.columns() : 0;
    auto stateText = [](const ImageCheck& c) {
        return c.accepted ? QStringLiteral("accepted") : QStringLiteral("REFUSED: ") + c.problem;
    };
    qsizetype longestState = 0;
    for (const ImageCheck& c : p.images)
        longestState = std::max(longestState, stateText(c).size());
    // before is 7 + 13 + 8 + 6 + 3 = 37. When the longest state is "accepted" (8 characters), the
    // hash column needs 37 + 1 + 64 + 2 + 8 = 112 to be less than columns, so at least 113
    // columns.
    const int before = kTargetWidth + kFileWidth + kSizeWidth + kBlocksWidth + 3;
    const bool hashColumn = columns <= 0 || before + 1 + kHashWidth + 2 + longestState < columns;
    // Too narrow for the column: the hash on a line of its own under its row, with -v.
    const bool hashLine = !hashColumn && ctx.verbose;
    // The state starts at column 39 without the hash and at 104 with it. Wrapped state lines are
    // indented to that column so they sit under the STATE heading.
    const int stateAt = before + 2 + (hashColumn ? kHashWidth + 1 : 0);
    auto print = [&](const QString& start, const QString& hash, const QString& state) {
        const QString text = start + (hashColumn ? QStringLiteral(" %1").arg(hash, -kHashWidth) : QString()) +
                             QStringLiteral("  ") + state;
        for (const QString& l : wrappedText(text, columns, stateAt))
            ctx.out.line(l);
    };
    print(rowStart(QStringLiteral("TARGET"), QStringLiteral("FILE"), QStringLiteral("SIZE"),
                   QStringLiteral("BLOCKS")),
          QStringLiteral("SHA-256"), QStringLiteral("STATE"));
    for (const ImageCheck& c : p.images) {
        const QString state = stateText(c);
        // Targets counted from 1, as the update counts them; the name says which one.
        print(rowStart(QStringLiteral("%1 %2").arg(c.target + 1).arg(QLatin1String(kTargetNames[c.target])),
                       c.file, c.size < 0 ? QStringLiteral("-") : QString::number(c.size),
                       QString::number(c.blocks)),
              c.sha256.isEmpty() ? QStringLiteral("-") : c.sha256, state);
        if (hashLine && !c.sha256.isEmpty())
            ctx.out.line(QStringLiteral("  SHA-256 ") + c.sha256);
        // Unlike the printed row, the event keeps the 0-based target and the full path, and gives
        // the size as -1 when there is no file.
        ctx.out.event({{"event", "image"},
                       {"target", c.target},
                       {"name", kTargetNames[c.target]},
                       {"file", c.path},
                       {"size", double(c.size)},
                       {"blocks", c.blocks},
                       {"sha256", c.sha256},
                       {"present", c.present},
                       {"accepted", c.accepted},
                       {"problem", c.problem}});
    }
    // The note is printed only when the hash is hidden and nothing else shows it, meaning neither
    // -v nor --json.
    if (!hashColumn && !hashLine && !ctx.out.json)
        ctx.out.line(QStringLiteral("(SHA-256 left out at this width: -v or --json shows it whole)"));
}

// An empty path from folderManifest means the lib folder has no manifest, and the check then runs
// without one. Otherwise its use is announced on the screen and as an event.
QString defaultManifest(Context& ctx) {
    const QString path = folderManifest(ctx.libDir);
    if (path.isEmpty())
        return {};
    ctx.out.line(QStringLiteral("checking the images against %1 (the lib folder's manifest)").arg(path));
    ctx.out.event({{"event", "manifest"}, {"file", path}, {"default", true}});
    return path;
}

int runImages(Context& ctx, const QString& given, const QString& writeManifestPath) {
    // A manifest being written describes the images as they are now: the old one is not asked.
    const QString manifest = given.isEmpty() && writeManifestPath.isEmpty() ? defaultManifest(ctx) : given;
    const Preflight p = runPreflight(ctx.libDir, manifest);
    printPreflight(ctx, p);
    // The manifest is written from this preflight, so it holds sums only for the images accepted
    // just now; it is written even when some images are refused.
    if (!writeManifestPath.isEmpty()) {
        writeManifest(p, writeManifestPath);
        ctx.out.line(QStringLiteral("manifest written to %1").arg(writeManifestPath));
    }
    // A refusal returns ExitFile rather than throwing, after the table, the manifest and one error
    // line per refused image have been output.
    if (!p.passed) {
        for (const ImageCheck& c : p.images)
            if (!c.accepted)
                ctx.out.error(QStringLiteral("%1: %2").arg(c.path, c.problem));
        return ExitFile;
    }
    return ExitDone;
}
