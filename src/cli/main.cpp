// q50ctl: the maintenance tool from the command line, on the same core as the windows.
#include "cli/Commands.h"
#include "cli/Context.h"
#include "cli/Interrupt.h"
#include "cli/Session.h"
#include "config/Config.h"
#include "presets/TData.h"
#include "protocol/CmdFrame.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <cstdio>
#include <map>

namespace {

const char* const kOverview =
    R"(Maintenance of Q50 mixers from a terminal or a script: discovery, firmware update,
memory backup and restore, presets.

Commands:
  discover                 list every mixer that answers on the serial ports and the network
  images                   check the four firmware images (size, blocks, SHA-256)
  update                   program the four firmware targets of a mixer
  backup FILE.ept          save the mixer's whole parameter memory
  restore FILE.ept         write a saved memory back into the mixer
  presets list|get|put|rename|delete
                           the mixer's presets (scene, dsp, geq, dfx1, dfx2), places from 1
  decode TRACE             a trace file (--trace, or the window's Trace menu) in words

Without --device a command uses the one mixer that discovery finds, and stops with the list of
mixers when it finds none or several (--all on update, backup and presets list works on every
one of them in parallel). "q50ctl COMMAND --help" describes each command.

Exit codes:
  0  done
  1  the mixer reported a failure (the target or packet is named)
  2  usage: an unknown option, a missing or bad argument
  3  no mixer found, several without --device, or the given device cannot be opened
  4  link lost, or the mixer silent longer than --timeout
  5  a file problem (the file is named)
  130 stopped by Ctrl+C or SIGTERM

Examples:
  q50ctl discover --seconds 5
  q50ctl --device 192.168.1.40 backup desk1.ept
  q50ctl --device /dev/ttyUSB0 presets list --kind scene
  q50ctl update --lib ./lib --manifest SHA256SUMS --backup before.ept --yes
  q50ctl update --all --yes --json > update.log)";

struct CommandInfo {
    const char* syntax;
    const char* description;
    std::vector<const char*> options; // option names the command takes besides the common ones
    bool needsMixer;
};

const std::map<QString, CommandInfo>& commands() {
    static const std::map<QString, CommandInfo> c{
        {"discover",
         {"discover [--seconds N] [--json]",
          "Lists every mixer that answers within the time: on each serial port the link probe, on the\n"
          "network the discovery broadcast to UDP port 8000 and the probe over TCP port 5000 (the same\n"
          "datagram, probe and rules as the main window, which stops at the first one). One line each:\n"
          "the link (serial or tcp) and the port name or address to give to --device.\n"
          "Exit 3 when none answers.",
          {},
          false}},
        {"images",
         {"images [--lib DIR] [--manifest FILE] [--write-manifest FILE]",
          "The preflight of the four firmware images in the lib folder: file, size, block count,\n"
          "SHA-256, whether it is present and accepted. With --manifest (lines \"SHA256  FILE\" as\n"
          "sha256sum writes them) an image whose sum differs, or that the manifest does not list, is\n"
          "refused. --write-manifest writes such a manifest of the images as they are now.\n"
          "The same check runs before every update. Exit 5 when an image is refused.",
          {"manifest", "write-manifest"},
          false}},
        {"update",
         {"update [--device D] [--all] [--lib DIR] [--manifest FILE] [--from-target N] [--delay S]\n"
          "       [--backup FILE] [--yes] [--timeout S] [--retries N] [--keep-going] [--reconnect S]",
          "Programs the firmware targets 0 (MCU), 1 (KEY), 2 (DSP1) and 3 (DSP2) in that order, with\n"
          "the reboot wait after target 0 and the pauses between the others, as the update window does.\n"
          "It refuses to start unless the preflight (q50ctl images) passes. Without --yes, on a terminal,\n"
          "it shows the preflight and asks once; not on a terminal --yes is required.\n"
          "--from-target N resumes at target N (the one that failed or was stopped last time).\n"
          "--backup FILE first saves the mixer's memory (an update may reset settings); an existing\n"
          "file is never overwritten, and with several mixers FILE must hold %m (each mixer's address).\n"
          "--retries N sends the block the mixer asked for last again, up to N times, when it stays\n"
          "silent for --timeout, before giving up.\n"
          "The update stops at the first failed target (exit 1); --keep-going goes on with the next\n"
          "target after the pause, as the update window does. A link that closes during the reboot wait\n"
          "after target 0 is opened again when the wait ends, tried for --reconnect seconds (60).\n"
          "Ctrl+C (or SIGTERM) during a target lets that target finish, then stops (exit 130); a second\n"
          "one stops at once, and the target cut off must be programmed again. Before anything is sent\n"
          "(discovery, the question) and during the backup, Ctrl+C stops at once. Whenever the update\n"
          "stops early, q50ctl prints the command that resumes it, with every option that decides what\n"
          "reaches the mixer, runnable from any folder.",
          {"manifest", "from-target", "delay", "backup", "yes", "retries", "keep-going", "reconnect"},
          true}},
        {"backup",
         {"backup FILE.ept [--device D | --all]",
          "Reads the mixer's whole parameter memory (30 packets) and saves it as a memory export file,\n"
          "byte for byte the file the preset window writes (\".ept\" is added when missing). An export\n"
          "that lacks packets is not saved (exit 1). With --all, %m in FILE becomes each mixer's address.",
          {},
          true}},
        {"restore",
         {"restore FILE.ept [--device D]",
          "Writes a memory export file into the mixer, packet after packet, each once the mixer took the\n"
          "one before. The file must be exactly 113784 bytes (exit 5 otherwise).",
          {},
          true}},
        {"decode",
         {"decode TRACE [--json]",
          "Prints a trace that --trace or the main window's Trace menu recorded, a frame a line: the\n"
          "seconds since the recording started, the mixer, TX (to the mixer) or RX (from it), and the\n"
          "frame in words: its command by name and its fields (preset kind and place, memory area and\n"
          "packet, firmware target and block, status), names with control bytes escaped. Notes of the\n"
          "trace (-- link open, a retry) are printed as they are; a line that is no trace line is named\n"
          "on standard error and left out. tools/wireshark/q50.lua reads a network capture the same way.\n"
          "Exit 5 when the file cannot be read or holds no trace line.",
          {},
          false}},
        {"presets",
         {"presets list [--kind K] | get K PLACE FILE | put K [--channel C] FILE |\n"
          "        rename K PLACE NAME | delete K PLACE",
          "The preset window's operations. K is scene, dsp, geq, dfx1 or dfx2; PLACE counts from 1 as\n"
          "the window shows it (scene 1-24, dsp and geq 1-48, dfx 1-104).\n"
          "  list      the names of the mixer's preset places (--all: of every mixer)\n"
          "  get       reads one preset into a preset file (the kind's extension is added when missing)\n"
          "  put       writes a preset file into the mixer; --channel is the destination of a dsp preset\n"
          "            (CH01..CH16, AUX1..4, SUB1..4, CH17_18, CH19_20, FX1, FX2, USB, MAIN, or 1-30)\n"
          "            or of a geq preset (MAIN, SUB1..4, AUX1..4, or 1-9); default the first\n"
          "  rename    gives a place a new name (at most 16 characters), then reads the names back\n"
          "  delete    deletes a place, then reads the names back",
          {"kind", "channel"},
          true}},
    };
    return c;
}

struct Opt {
    const char* name;
    const char* value; // null: a switch
    const char* help;
};

const std::vector<Opt>& allOptions() {
    static const std::vector<Opt> o{
        {"device", "D",
         "the mixer: an IPv4 address, an [IPv6] address or a host name (TCP port 5000, or :PORT), "
         "or a serial port that exists (/dev/ttyUSB0, ttyUSB0, COM3)"},
        {"all", nullptr, "every mixer discovery finds, in parallel (update, backup, presets list)"},
        {"json", nullptr, "one JSON object a line on standard output, for scripts"},
        {"trace", "FILE", "write every frame sent and received, time-stamped, in hex"},
        {"timeout", "S", "give up when the mixer is silent this many seconds (default 10)"},
        {"seconds", "N", "how long discovery listens (default 3)"},
        {"lib", "DIR", "the folder of Ver.ini and the firmware images (default: lib beside q50ctl)"},
        {"manifest", "FILE", "SHA-256 sums the images must match"},
        {"write-manifest", "FILE", "write the images' SHA-256 sums to FILE"},
        {"from-target", "N", "start the update at target N (0-3)"},
        {"delay", "S", "the reboot wait after target 0, in seconds (default: Ver.ini's Delay)"},
        {"backup", "FILE", "save the mixer's memory to FILE before the update"},
        {"yes", nullptr, "do not ask before the update"},
        {"retries", "N", "send the last block asked for again up to N times before giving up"},
        {"keep-going", nullptr, "update: go on with the next target after a failed one"},
        {"reconnect", "S",
         "update: how long to keep opening a link lost in the reboot wait again (default 60)"},
        {"kind", "K", "presets list: only this kind (scene, dsp, geq, dfx1, dfx2)"},
        {"channel", "C", "presets put/rename: the destination channel or bus"},
    };
    return o;
}

const char* const kCommon[] = {"device", "all", "json", "trace", "timeout", "seconds", "lib"};

bool takesValue(const QString& name) {
    for (const Opt& o : allOptions())
        if (name == QLatin1String(o.name))
            return o.value != nullptr;
    return false;
}

// The first word that is neither an option nor an option's value.
QString findCommand(const QStringList& args, int& at) {
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--"))
            break;
        if (a.startsWith(QLatin1Char('-'))) {
            const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
            if (!name.contains(QLatin1Char('=')) && takesValue(name))
                ++i;
            continue;
        }
        at = i;
        return a;
    }
    at = -1;
    return {};
}

void addOptions(QCommandLineParser& parser, const QString& command) {
    std::vector<const char*> names(std::begin(kCommon), std::end(kCommon));
    if (commands().count(command))
        for (const char* n : commands().at(command).options)
            names.push_back(n);
    for (const Opt& o : allOptions()) {
        if (std::find_if(names.begin(), names.end(),
                         [&](const char* n) { return qstrcmp(n, o.name) == 0; }) == names.end())
            continue;
        QCommandLineOption opt(QString::fromLatin1(o.name), QString::fromLatin1(o.help));
        if (o.value)
            opt.setValueName(QString::fromLatin1(o.value));
        parser.addOption(opt);
    }
}

int positiveInt(const QCommandLineParser& p, const char* name, int fallback, int min, int max) {
    if (!p.isSet(QString::fromLatin1(name)))
        return fallback;
    bool ok = false;
    const QString text = p.value(QString::fromLatin1(name));
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max)
        throw CliError(ExitUsage, QStringLiteral("--%1: a whole number from %2 to %3, not \"%4\"")
                                      .arg(QLatin1String(name))
                                      .arg(min)
                                      .arg(max)
                                      .arg(text)
                                      .toStdString());
    return v;
}

void print(const QString& text) {
    const QByteArray b = text.toLocal8Bit();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fflush(stdout);
}

int run(QCoreApplication& app, Context& ctx) {
    const QStringList args = app.arguments();
    int at = -1;
    QString command = findCommand(args, at);
    QStringList rest = args;
    if (at > 0)
        rest.removeAt(at);
    if (command == QLatin1String("help")) {
        // "q50ctl help update" is "q50ctl update --help".
        command = at + 1 < args.size() ? args.at(at + 1) : QString();
        rest = {args.first(), QStringLiteral("--help")};
    }

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "this help");
    const QCommandLineOption version("version", "the version of q50ctl");
    parser.addOption(help);
    parser.addOption(version);
    addOptions(parser, command);
    if (!command.isEmpty() && !commands().count(command))
        throw CliError(ExitUsage,
                       ("unknown command \"" + command + "\" (q50ctl --help lists them)").toStdString());
    if (!parser.parse(rest))
        throw CliError(ExitUsage, (parser.errorText() + QStringLiteral(" (q50ctl ") + command +
                                   QStringLiteral(" --help)"))
                                      .toStdString());

    if (parser.isSet(version)) {
        print(QStringLiteral("q50ctl %1\n").arg(QLatin1String(Q50_VERSION)));
        return ExitDone;
    }
    if (parser.isSet(help) || command.isEmpty()) {
        if (command.isEmpty()) {
            print(QStringLiteral("Usage: q50ctl [options] COMMAND [arguments]\n\n%1\n\nOptions:\n")
                      .arg(QLatin1String(kOverview)));
            // The options listed by the parser, without its own usage line.
            const QString text = parser.helpText();
            print(text.mid(text.indexOf(QStringLiteral("Options:")) + 9));
            return parser.isSet(help) ? ExitDone : ExitUsage;
        }
        const CommandInfo& info = commands().at(command);
        const QString text = parser.helpText();
        print(QStringLiteral("Usage: q50ctl %1\n\n%2\n\nOptions:\n%3")
                  .arg(QLatin1String(info.syntax), QLatin1String(info.description),
                       text.mid(text.indexOf(QStringLiteral("Options:")) + 9)));
        return ExitDone;
    }

    ctx.out.json = parser.isSet("json");
    ctx.all = parser.isSet("all");
    ctx.timeoutMs = positiveInt(parser, "timeout", 10, 1, 3600) * 1000;
    ctx.scanSeconds = positiveInt(parser, "seconds", 3, 1, 3600);
    ctx.libDir = parser.isSet("lib") ? parser.value("lib")
                                     : QCoreApplication::applicationDirPath() + QStringLiteral("/lib");
    if (parser.isSet("device")) {
        if (ctx.all)
            throw CliError(ExitUsage, "--device and --all exclude each other");
        ctx.device = DeviceAddress::parse(parser.value("device"));
    }
    if (ctx.all && command != QLatin1String("update") && command != QLatin1String("backup") &&
        command != QLatin1String("presets"))
        throw CliError(ExitUsage, "--all goes with update, backup and presets list");
    if (parser.isSet("trace")) {
        ctx.trace = std::make_unique<FrameTrace>(parser.value("trace"));
        if (!ctx.trace->open())
            throw CliError(ExitFile, QStringLiteral("%1: cannot write the trace: %2")
                                         .arg(ctx.trace->path(), ctx.trace->error())
                                         .toStdString());
    }

    // The device variant and the reboot wait, from Ver.ini when there is one (it is not created).
    const QString ini = QString::fromStdString(config::filePath(ctx.libDir.toStdString()));
    if (QFileInfo::exists(ini)) {
        AppConfig cfg;
        TData versions;
        config::loadConfig(ini.toStdString(), cfg, versions);
        ctx.utype = cfg.Utype;
        ctx.rebootDelay = cfg.rebootDelay;
    }

    const QStringList words = parser.positionalArguments();
    auto needWords = [&](int n, const char* what) {
        if (words.size() != n)
            throw CliError(
                ExitUsage,
                QStringLiteral("%1: %2 (q50ctl %1 --help)").arg(command, QLatin1String(what)).toStdString());
    };
    if (command == QLatin1String("discover")) {
        needWords(0, "takes no arguments");
        return runDiscover(ctx);
    }
    if (command == QLatin1String("images")) {
        needWords(0, "takes no arguments");
        return runImages(ctx, parser.value("manifest"), parser.value("write-manifest"));
    }
    if (command == QLatin1String("backup")) {
        needWords(1, "name one .ept file");
        return runBackup(ctx, words.first());
    }
    if (command == QLatin1String("restore")) {
        needWords(1, "name one .ept file");
        return runRestore(ctx, words.first());
    }
    if (command == QLatin1String("decode")) {
        needWords(1, "name one trace file");
        return runDecode(ctx, words.first());
    }
    if (command == QLatin1String("presets"))
        return runPresets(ctx, words, parser.value("kind"), parser.value("channel"));
    if (command == QLatin1String("update")) {
        needWords(0, "takes no arguments");
        UpdateOptions u;
        u.manifest = parser.value("manifest");
        u.fromTarget = positiveInt(parser, "from-target", 0, 0, 3);
        u.delaySeconds = positiveInt(parser, "delay", -1, 0, 600);
        u.backup = parser.value("backup");
        u.yes = parser.isSet("yes");
        u.retries = positiveInt(parser, "retries", 0, 0, 100);
        u.keepGoing = parser.isSet("keep-going");
        u.reconnectSeconds = positiveInt(parser, "reconnect", 60, 1, 3600);
        u.reconnectGiven = parser.isSet("reconnect");
        u.delayGiven = parser.isSet("delay");
        u.timeoutGiven = parser.isSet("timeout");
        u.retriesGiven = parser.isSet("retries");
        return runUpdate(ctx, u);
    }
    throw CliError(ExitUsage, "unknown command");
}

} // namespace

int runDiscover(Context& ctx) {
    ScanOptions options = ctx.scan;
    options.seconds = ctx.scanSeconds;
    const ScanResult found = scanForMixers(options);
    if (found.interrupted)
        throw CliError(ExitInterrupted, "discovery interrupted");
    if (!found.udpBound)
        ctx.out.error(QStringLiteral(
            "UDP port 8000 is in use (is the tool's window open?): no network mixer can be heard"));
    for (const DeviceAddress& a : found.mixers) {
        ctx.out.line(QStringLiteral("%1 %2").arg(a.kindName(), -7).arg(a.text()));
        ctx.out.event({{"event", "mixer"}, {"link", a.kindName()}, {"address", a.text()}});
    }
    if (found.mixers.isEmpty())
        throw CliError(ExitNoMixer,
                       QStringLiteral("no mixer answered within %1 s").arg(ctx.scanSeconds).toStdString());
    return ExitDone;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("q50ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(Q50_VERSION));
    installInterruptHandlers();
    Context ctx;
    try {
        return run(app, ctx);
    } catch (const CliError& e) {
        ctx.out.endProgress();
        ctx.out.error(QString::fromStdString(e.what()));
        ctx.out.event(
            {{"event", "error"}, {"exit", int(e.code())}, {"message", QString::fromStdString(e.what())}});
        return e.code();
    }
}
