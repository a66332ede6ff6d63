// presets list/get/put/rename/delete: the preset window's operations, places numbered from 1 as
// the window shows them.
#include "cli/Commands.h"
#include "cli/Record.h"
#include "cli/Session.h"
#include "files/FileFlow.h"
#include "files/FileStore.h"
#include "presets/FileChecks.h"
#include "presets/PresetTransfer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace {

// A kind as the command line names it. Both DFX units share one name list and one preset
// kind; the unit goes to the mixer as the destination, as in the window's selector.
struct KindName {
    const char* name;
    int kind;
    int fixedChannel; // -1: chosen with --channel
};
constexpr KindName kKinds[] = {
    {"scene", Scene, -1}, {"dsp", DspChannel, -1}, {"geq", Geq, -1}, {"dfx1", Dfx, 0}, {"dfx2", Dfx, 1},
};

const KindName& kindNamed(const QString& text) {
    for (const KindName& k : kKinds)
        if (text.compare(QLatin1String(k.name), Qt::CaseInsensitive) == 0)
            return k;
    throw CliError(ExitUsage,
                   ("unknown preset kind \"" + text + "\"; use scene, dsp, geq, dfx1 or dfx2").toStdString());
}

int placeIndex(const KindName& k, const QString& text) {
    bool ok = false;
    const int place = text.toInt(&ok);
    const int capacity = TData::capacity(k.kind);
    if (!ok || place < 1 || place > capacity)
        throw CliError(ExitUsage, QStringLiteral("%1: place must be 1 to %2, not \"%3\"")
                                      .arg(QLatin1String(k.name))
                                      .arg(capacity)
                                      .arg(text)
                                      .toStdString());
    return place - 1;
}

// The destination of a preset written into the mixer: a channel of a DSP channel preset, a bus
// of a GEQ preset, by name (CH05, AUX1, MAIN) or by number from 1.
int channelIndex(const KindName& k, const QString& text) {
    if (k.fixedChannel >= 0 || k.kind == Scene) {
        if (!text.isEmpty())
            throw CliError(
                ExitUsage,
                QStringLiteral("%1 presets take no --channel").arg(QLatin1String(k.name)).toStdString());
        return std::max(k.fixedChannel, 0);
    }
    std::vector<std::string_view> names;
    if (k.kind == DspChannel)
        names.assign(channelNames.begin(), channelNames.end());
    else
        names.assign(busNames.begin(), busNames.begin() + 9);
    if (text.isEmpty())
        return 0;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (text.compare(QLatin1String(names[i].data(), qsizetype(names[i].size())), Qt::CaseInsensitive) ==
            0)
            return int(i);
    bool ok = false;
    const int n = text.toInt(&ok);
    if (ok && n >= 1 && n <= int(names.size()))
        return n - 1;
    QStringList all;
    for (auto n : names)
        all << QLatin1String(n.data(), qsizetype(n.size()));
    throw CliError(ExitUsage, QStringLiteral("--channel for %1: one of %2, or 1 to %3")
                                  .arg(QLatin1String(k.name), all.join(QLatin1Char(' ')))
                                  .arg(names.size())
                                  .toStdString());
}

// The name as the mixer holds it, the padding blanks off; control bytes stay, for escapedText.
QString nameAt(const TData& data, int kind, int index) {
    const uint8_t* e = data.nameEntry(kind, index);
    QString s;
    for (int i = 0; i < kPresetNameSize; ++i)
        s += QChar(e[i] ? char16_t(e[i]) : u' ');
    qsizetype begin = 0, end = s.size();
    while (begin < end && s[begin] == u' ')
        ++begin;
    while (end > begin && s[end - 1] == u' ')
        --end;
    return s.mid(begin, end - begin);
}

// Runs `operation` (which ends by reading the four name lists into the session's table) and
// waits for the lists.
void awaitNameLists(Session& s, const std::function<void()>& operation) {
    struct Lists : PresetObserver {
        bool read = false;
        void namesRead() override { read = true; }
    } lists;
    const PresetSubscription heard = s.presets.subscribe(lists);
    operation();
    // Each list reply asks for the next; the one that does not come is the one named.
    s.waitFor([&] { return lists.read; }, QStringLiteral("reading the preset name lists"),
              [&] { return QStringLiteral("waiting for a preset name list"); });
}

void readNameLists(Session& s) {
    awaitNameLists(s, [&] { s.presets.readNames(); });
}

struct PresetFile {
    QString path;
    std::vector<uint8_t> bytes; // the file whole, its header included
};

// The file `put` sends: the name as given, or with the kind's extension as `get` writes it. It
// must be a whole preset file of the kind before the link is opened; what is sent is what was
// checked.
PresetFile checkedPresetFile(const QString& given, const KindName& k, bool utype) {
    const QString ext = QString::fromLatin1(presetFileExts[std::size_t(k.kind)]);
    QString path = given;
    filestore::Probe probe = filestore::probe(path.toStdString());
    if (probe.kind == filestore::Kind::Missing && !given.endsWith(ext)) {
        path = given + ext;
        probe = filestore::probe(path.toStdString());
    }
    if (probe.kind == filestore::Kind::Missing)
        throw CliError(ExitFile, (given + QStringLiteral(": no such file")).toStdString());
    if (probe.kind != filestore::Kind::File)
        throw CliError(ExitFile,
                       (path + QStringLiteral(": cannot be read: ") + QString::fromStdString(probe.reason))
                           .toStdString());
    const std::size_t want = kPresetFileHeader.size() + std::size_t(presetDataSizes(k.kind, utype));
    if (probe.size != want)
        throw CliError(ExitFile, QStringLiteral("%1: %2 bytes; a %3 preset file is %4 bytes")
                                     .arg(path)
                                     .arg(qulonglong(probe.size))
                                     .arg(QLatin1String(k.name))
                                     .arg(qulonglong(want))
                                     .toStdString());
    const filestore::ReadResult file = filestore::readFile(path.toStdString(), want);
    if (file.status != filestore::ReadStatus::Read)
        throw CliError(ExitFile,
                       (path + QStringLiteral(": cannot be read: ") +
                        QString::fromStdString(file.reason.empty() ? "it changed meanwhile" : file.reason))
                           .toStdString());
    const std::string problem = filecheck::presetFileProblem(file.bytes, k.kind, utype);
    if (!problem.empty())
        throw CliError(
            ExitFile,
            (path + QStringLiteral(": not sent: ") + QString::fromStdString(problem)).toStdString());
    return {path, file.bytes};
}

// Writes a preset file: the header, then the frame as the mixer sent it.
void savePresetFile(const QString& path, const std::vector<uint8_t>& frame) {
    const auto* header = reinterpret_cast<const uint8_t*>(kPresetFileHeader.data());
    const std::string error = filestore::writeAtomically(
        path.toStdString(), {std::span<const uint8_t>(header, kPresetFileHeader.size()), frame});
    if (!error.empty())
        throw CliError(ExitFile, filestore::cannotSaveText(path.toStdString(), error));
}

void needArgs(const QStringList& args, int count, const char* usage) {
    if (args.size() != count)
        throw CliError(ExitUsage, std::string("usage: q50ctl presets ") + usage);
}

// The destination as the question names it: a channel, a bus or a DFX unit; a scene goes where
// its file says.
QString destinationText(const KindName& k, int channel) {
    if (k.fixedChannel >= 0)
        return QStringLiteral("DFX %1").arg(k.fixedChannel + 1);
    if (k.kind == DspChannel)
        return QLatin1String(channelNames[std::size_t(channel)].data(),
                             qsizetype(channelNames[std::size_t(channel)].size()));
    if (k.kind == Geq)
        return QLatin1String(busNames[std::size_t(channel)].data(),
                             qsizetype(busNames[std::size_t(channel)].size()));
    return {};
}

// Where a written preset went, for the result line: the channel, bus or DFX unit chosen, or for
// a scene the place its file names (byte 10 of the frame behind the file's header, from 1).
QString putPlaceText(const KindName& k, int channel, const QString& file) {
    if (k.kind != Scene)
        return destinationText(k, channel);
    QFile f(file);
    if (f.open(QIODevice::ReadOnly) && f.seek(qint64(kPresetFileHeader.size()) + 10)) {
        const QByteArray place = f.read(1);
        if (place.size() == 1)
            return QStringLiteral("scene place %1").arg(uint8_t(place[0]));
    }
    return QStringLiteral("the scene place its file names");
}

// The name at a place as the mixer holds it now, for the question before a change: read from
// the first mixer on a link of its own, closed before the question is asked.
QString currentName(Context& ctx, const DeviceAddress& address, const KindName& k, int index) {
    Session::Settings settings;
    settings.address = address;
    settings.timeoutMs = ctx.timeoutMs;
    settings.trace = ctx.trace.get();
    settings.utype = ctx.utype;
    Session session(settings);
    session.open();
    readNameLists(session);
    return nameAt(session.data, k.kind, index);
}

int presetsList(Context& ctx, const QStringList& args, const QString& kindFilter) {
    needArgs(args, 1, "list [--kind K]");
    // Each row carries the kind name the other commands take. The two DFX units share one name
    // list, so without --kind it is shown under each unit's name.
    std::vector<const KindName*> kinds;
    if (kindFilter.isEmpty())
        for (const KindName& k : kKinds)
            kinds.push_back(&k);
    else
        kinds = {&kindNamed(kindFilter)};
    const QList<DeviceAddress> list = ctx.mixers();
    return ctx.runOnMixers(list, QStringLiteral("presets"), [&](Session& s, int) {
        readNameLists(s);
        int count = 0;
        for (const KindName* k : kinds) {
            const int kind = k->kind;
            for (int i = 0; i < TData::capacity(kind); ++i) {
                const QString name = nameAt(s.data, kind, i);
                ctx.out.event({{"event", "preset"},
                               {"mixer", s.name()},
                               {"kind", k->name},
                               {"place", i + 1},
                               {"name", name}});
                const QString text = QStringLiteral("%1 %2  %3")
                                         .arg(QLatin1String(k->name), -5)
                                         .arg(i + 1, 3)
                                         .arg(escapedText(name));
                ctx.out.line(list.size() > 1 ? s.name() + QStringLiteral("  ") + text : text);
                ++count;
            }
        }
        return QStringLiteral("%1 names read").arg(count);
    });
}

int presetsGet(Context& ctx, const QStringList& args) {
    needArgs(args, 4, "get K PLACE FILE");
    const KindName& k = kindNamed(args[1]);
    const int index = placeIndex(k, args[2]);
    const QString ext = QString::fromLatin1(presetFileExts[std::size_t(k.kind)]);
    QString file = args[3].trimmed();
    if (file.isEmpty())
        throw CliError(ExitUsage, "presets get: name the file to write");
    const QString base = file.endsWith(ext) ? file.left(file.size() - ext.size()) : file;
    if (QString::fromStdString(filestore::trimBlanks(base.toStdString())).isEmpty())
        throw CliError(ExitUsage, "presets get: name the file to write");
    const QString target = QString::fromStdString(
        fileflow::withExtension(filestore::trimBlanks(base.toStdString()), ext.toStdString()));
    return ctx.runOnMixers(ctx.mixers(), QStringLiteral("get"), [&](Session& s, int) {
        struct Read : PresetObserver {
            std::optional<std::vector<uint8_t>> frame;
            bool whole = false;
            void presetRead(const PresetFrame& f) override {
                frame.emplace(f.bytes.begin(), f.bytes.end());
                whole = f.whole;
            }
        } read;
        const PresetSubscription heard = s.presets.subscribe(read);
        s.presets.readPreset(k.kind, index);
        s.waitFor([&] { return read.frame.has_value(); },
                  QStringLiteral("waiting for %1 preset %2").arg(QLatin1String(k.name)).arg(index + 1));
        if (!read.whole)
            throw CliError(
                ExitMixerFailed,
                QStringLiteral("%1: the mixer's %2 preset %3 has the wrong length; nothing written")
                    .arg(s.name(), QLatin1String(k.name))
                    .arg(index + 1)
                    .toStdString());
        savePresetFile(target, *read.frame);
        const QString text =
            QStringLiteral("%1 preset %2 saved to %3").arg(QLatin1String(k.name)).arg(index + 1).arg(target);
        ctx.out.line(text);
        ctx.out.event({{"event", "finished"},
                       {"mixer", s.name()},
                       {"operation", "get"},
                       {"kind", k.name},
                       {"place", index + 1},
                       {"file", target}});
        return text;
    });
}

int presetsPut(Context& ctx, const QStringList& args, const QString& channel) {
    needArgs(args, 3, "put K [--channel C] FILE");
    const KindName& k = kindNamed(args[1]);
    const int ch = channelIndex(k, channel);
    const PresetFile preset = checkedPresetFile(args[2].trimmed(), k, ctx.utype);
    const QString& file = preset.path;
    ctx.needConsent(QStringLiteral("presets put"));
    const QList<DeviceAddress> list = ctx.mixers();
    const QString into = destinationText(k, ch);
    ctx.confirm(QStringLiteral("presets put"),
                QStringLiteral("Write the %1 preset %2 into %3%4?")
                    .arg(QLatin1String(k.name), file,
                         into.isEmpty() ? QString() : into + QStringLiteral(" of "), list.first().text()));
    const record::Plan plan(
        QStringLiteral("preset put"),
        QStringLiteral("%1 preset into %2")
            .arg(QLatin1String(k.name), into.isEmpty() ? QStringLiteral("its place") : into),
        file);
    return ctx.runOnMixers(list, QStringLiteral("put"), [&](Session& s, int) {
        struct Stored : PresetObserver {
            int kind = -1;
            bool stored = false;
            void presetWritten(int written) override { stored = stored || written == kind; }
        } confirmed;
        confirmed.kind = k.kind;
        const PresetSubscription heard = s.presets.subscribe(confirmed);
        // The mixer stores the preset in its flash before it confirms: it gets as long as a
        // memory packet, and a missing confirmation does not mean that nothing was stored.
        QElapsedTimer sinceWrite;
        s.onSilence = [&] {
            return sinceWrite.elapsed() < std::max<qint64>(ctx.timeoutMs, kMemoryReplyTimeoutMs);
        };
        struct Detach {
            Session& s;
            ~Detach() { s.onSilence = nullptr; }
        } detach{s};
        s.presets.writePreset(k.kind, ch,
                              std::span<const uint8_t>(preset.bytes).subspan(kPresetFileHeader.size()));
        sinceWrite.start();
        try {
            s.waitFor(
                [&] { return confirmed.stored; },
                QStringLiteral("waiting for the mixer to confirm the %1 preset").arg(QLatin1String(k.name)));
        } catch (const CliError& e) {
            if (e.code() != ExitLink || !s.isUp())
                throw;
            throw CliError(
                ExitLink,
                QStringLiteral("%1: %2").arg(s.name(), QLatin1String(kUnconfirmedWriteText)).toStdString());
        }
        const QString text = QStringLiteral("%1 written into %2 of %3 (%4 preset)")
                                 .arg(file, putPlaceText(k, ch, file), s.name(), QLatin1String(k.name));
        ctx.out.line(text);
        ctx.out.event({{"event", "finished"},
                       {"mixer", s.name()},
                       {"operation", "put"},
                       {"kind", k.name},
                       {"channel", ch + 1},
                       {"file", file}});
        return text;
    });
}

int presetsRename(Context& ctx, const QStringList& args, const QString& channel) {
    needArgs(args, 4, "rename K PLACE NAME");
    const KindName& k = kindNamed(args[1]);
    const int index = placeIndex(k, args[2]);
    const int ch =
        k.fixedChannel >= 0 || k.kind == Scene ? std::max(k.fixedChannel, 0) : channelIndex(k, channel);
    const QString name = args[3];
    const bool latin1 =
        std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() > 0 && c.unicode() < 256; });
    if (name.size() > kPresetNameSize || !latin1)
        throw CliError(ExitUsage, "presets rename: a name is at most 16 Latin-1 characters");
    ctx.needConsent(QStringLiteral("presets rename"));
    const QList<DeviceAddress> list = ctx.mixers();
    ctx.confirm(QStringLiteral("presets rename"), QStringLiteral("Rename %1 place %2 of %3 to \"%4\"?")
                                                      .arg(QLatin1String(k.name))
                                                      .arg(index + 1)
                                                      .arg(list.first().text(), escapedText(name)));
    const record::Plan plan(QStringLiteral("preset rename"), QStringLiteral("%1 place %2 to \"%3\"")
                                                                 .arg(QLatin1String(k.name))
                                                                 .arg(index + 1)
                                                                 .arg(escapedText(name)));
    return ctx.runOnMixers(list, QStringLiteral("rename"), [&](Session& s, int) {
        // The mixer does not answer a name; the lists read back show whether it took it.
        awaitNameLists(s, [&] { s.presets.rename(k.kind, index, ch, name.toLatin1().toStdString()); });
        const QString now = nameAt(s.data, k.kind, index);
        if (now != name.trimmed())
            throw CliError(ExitMixerFailed,
                           QStringLiteral("%1: %2 place %3 reads \"%4\" after the rename, not \"%5\"")
                               .arg(s.name(), QLatin1String(k.name))
                               .arg(index + 1)
                               .arg(escapedText(now), escapedText(name))
                               .toStdString());
        const QString text = QStringLiteral("%1 place %2 is now \"%3\"")
                                 .arg(QLatin1String(k.name))
                                 .arg(index + 1)
                                 .arg(escapedText(now));
        ctx.out.line(text);
        ctx.out.event({{"event", "finished"},
                       {"mixer", s.name()},
                       {"operation", "rename"},
                       {"kind", k.name},
                       {"place", index + 1},
                       {"name", now}});
        return text;
    });
}

int presetsDelete(Context& ctx, const QStringList& args) {
    needArgs(args, 3, "delete K PLACE");
    const KindName& k = kindNamed(args[1]);
    const int index = placeIndex(k, args[2]);
    ctx.needConsent(QStringLiteral("presets delete"));
    const QList<DeviceAddress> list = ctx.mixers();
    // Only a question shows the name: with --yes nothing is read before the delete.
    const QString current = ctx.yes ? QString() : currentName(ctx, list.first(), k, index);
    ctx.confirm(QStringLiteral("presets delete"), QStringLiteral("Delete %1 place %2 (\"%3\") of %4?")
                                                      .arg(QLatin1String(k.name))
                                                      .arg(index + 1)
                                                      .arg(escapedText(current), list.first().text()));
    const record::Plan plan(QStringLiteral("preset delete"),
                            QStringLiteral("%1 place %2").arg(QLatin1String(k.name)).arg(index + 1));
    return ctx.runOnMixers(list, QStringLiteral("delete"), [&](Session& s, int) {
        // No answer comes to a delete; the lists read back show the place as the mixer has it now.
        awaitNameLists(s, [&] { s.presets.remove(k.kind, index); });
        const QString now = nameAt(s.data, k.kind, index);
        const QString text = QStringLiteral("%1 place %2 deleted; it reads \"%3\"")
                                 .arg(QLatin1String(k.name))
                                 .arg(index + 1)
                                 .arg(escapedText(now));
        ctx.out.line(text);
        ctx.out.event({{"event", "finished"},
                       {"mixer", s.name()},
                       {"operation", "delete"},
                       {"kind", k.name},
                       {"place", index + 1},
                       {"name", now}});
        return text;
    });
}

} // namespace

int runPresets(Context& ctx, const QStringList& args, const QString& kindFilter, const QString& channel) {
    if (args.isEmpty())
        throw CliError(ExitUsage, "presets: say list, get, put, rename or delete (q50ctl presets --help)");
    const QString op = args.first();
    if (op != QLatin1String("list") && ctx.all)
        throw CliError(ExitUsage, "--all works with presets list only");
    if (op == QLatin1String("list"))
        return presetsList(ctx, args, kindFilter);
    if (op == QLatin1String("get"))
        return presetsGet(ctx, args);
    if (op == QLatin1String("put"))
        return presetsPut(ctx, args, channel);
    if (op == QLatin1String("rename"))
        return presetsRename(ctx, args, channel);
    if (op == QLatin1String("delete"))
        return presetsDelete(ctx, args);
    throw CliError(
        ExitUsage,
        ("presets: unknown operation \"" + op + "\"; use list, get, put, rename or delete").toStdString());
}
