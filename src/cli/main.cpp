// q50ctl: the maintenance tool from the command line, on the same core as the windows.
#include "cli/Commands.h"
#include "cli/Context.h"
#include "cli/Interrupt.h"
#include "cli/Session.h"
#include "config/Config.h"
#include "presets/TData.h"
#include "protocol/CmdFrame.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// Where the device comes from when --device is not given.
const char* const kDeviceVariable = "Q50CTL_DEVICE";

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
  history                  what was done to which mixer, from the logbook, newest first

Without --device (-d) a command uses the mixer named by the environment variable Q50CTL_DEVICE,
else the one mixer that discovery finds, and stops with the list of mixers when it finds none or
several (--all on update, backup and presets list works on every one of them in parallel).
update, restore, presets put, rename and delete ask before they change a mixer when standard
input is a terminal; --yes (-y) answers for them, and is needed when it is not one.
An argument that begins with a dash goes after "--" (presets rename scene 6 -- -Intro-).
"q50ctl COMMAND --help" lists the options of a command.

Exit codes:
  0  done
  1  the mixer reported a failure (the target or packet is named)
  2  usage: an unknown option, a missing or bad argument, --yes missing off a terminal
  3  no mixer found, several without --device, or the given device cannot be opened
  4  link lost, or the mixer silent longer than --timeout
  5  a file problem (the file is named)
  130 stopped by Ctrl+C or SIGTERM, or a question answered no

Examples:
  q50ctl discover --expect 2
  q50ctl -d 192.168.1.40 backup desk1.ept
  Q50CTL_DEVICE=/dev/ttyUSB0 q50ctl presets list --kind scene
  q50ctl update --lib ./lib --manifest SHA256SUMS --dry-run
  q50ctl update --lib ./lib --manifest SHA256SUMS --backup before.ept -y
  q50ctl update --all -y -j > update.log)";

struct Opt {
    const char* name;
    char shortName;    // 0: none
    const char* value; // null: a switch
    const char* help;
};

const std::vector<Opt>& allOptions() {
    static const std::vector<Opt> o{
        {"device", 'd', "D",
         "the mixer: an IPv4 address, an [IPv6] address or a host name (TCP port 5000, or :PORT), or a "
         "serial port that exists (/dev/ttyUSB0, ttyUSB0, COM3); default $Q50CTL_DEVICE, else discovery"},
        {"all", 0, nullptr, "every mixer discovery finds, in parallel"},
        {"expect", 0, "N", "stop listening as soon as N mixers answered; fewer within the time is exit 3"},
        {"seconds", 0, "N", "how long discovery listens (default 3)"},
        {"yes", 'y', nullptr, "do not ask before changing the mixer (needed off a terminal)"},
        {"dry-run", 0, nullptr, "check the images and print the plan and its time; send nothing"},
        {"json", 'j', nullptr, "one JSON object a line on standard output, for scripts"},
        {"quiet", 'q', nullptr, "no progress line: only errors and the result"},
        {"verbose", 'v', nullptr, "every frame sent and received on standard error, as --trace writes it"},
        {"trace", 0, "FILE", "write every frame sent and received, time-stamped, in hex"},
        {"timeout", 0, "S",
         "stop when the mixer leaves a firmware reply or memory acknowledgement owed this many seconds "
         "(default 60)"},
        {"lib", 0, "DIR", "the folder of Ver.ini and the firmware images (default: lib beside q50ctl)"},
        {"manifest", 0, "FILE", "SHA-256 sums the images must match"},
        {"write-manifest", 0, "FILE", "write the images' SHA-256 sums to FILE"},
        {"from-target", 0, "N", "start the update at target N: 1-4, or main, key, dsp1, dsp2"},
        {"main-done-at", 0, "TIME",
         "when the main controller was programmed (UTC, as a resume command prints it): wait out its "
         "restart"},
        {"delay", 0, "S", "the reboot wait after target 0, in seconds (default: Ver.ini's Delay)"},
        {"backup", 0, "FILE", "save the mixer's memory to FILE before the update"},
        {"retries", 0, "N", "send the last awaited request again, up to N times for each reply awaited"},
        {"keep-going", 0, nullptr, "go on with the next target after a failed one"},
        {"reconnect", 0, "S", "how long to keep opening a link lost in the reboot wait again (default 60)"},
        {"kind", 0, "K", "only this kind (scene, dsp, geq, dfx1, dfx2)"},
        {"channel", 0, "C", "the destination channel or bus"},
        {"since", 0, "WHEN", "only entries from then on: a date, a date and time, or 7d, 12h"},
        {"operation", 0, "OP", "only this operation (update, backup, restore, preset, preset put, ...)"},
        {"limit", 0, "N", "only the N newest entries"},
        {"help", 'h', nullptr, "this help"},
        {"version", 0, nullptr, "the version of q50ctl"},
    };
    return o;
}

const Opt* findLong(const QString& name) {
    for (const Opt& o : allOptions())
        if (name == QLatin1String(o.name))
            return &o;
    return nullptr;
}

const Opt* findShort(QChar c) {
    for (const Opt& o : allOptions())
        if (o.shortName && c == QLatin1Char(o.shortName))
            return &o;
    return nullptr;
}

struct CommandInfo {
    const char* syntax;
    const char* description;
    std::vector<const char*> options; // every option the command takes, besides --help
    std::vector<std::pair<const char*, const char*>> helpFor = {}; // an option's help worded for it
    bool takesWords = true; // file names, kinds, places: the ones a dash may begin
};

// The options of every command that talks to a mixer.
std::vector<const char*> mixerOptions(std::initializer_list<const char*> more) {
    std::vector<const char*> v{"device", "seconds", "timeout", "lib", "json", "quiet", "verbose", "trace"};
    v.insert(v.end(), more);
    return v;
}

const char* const kPresetsDescription =
    "The preset window's operations. K is scene, dsp, geq, dfx1 or dfx2; PLACE counts from 1 as\n"
    "the window shows it (scene 1-24, dsp and geq 1-48, dfx 1-104).\n"
    "  list      the names of the mixer's preset places (--all: of every mixer)\n"
    "  get       reads one preset into a preset file (the kind's extension is added when missing)\n"
    "  put       writes a preset file into the mixer; --channel is the destination of a dsp preset\n"
    "            (CH01..CH16, AUX1..4, SUB1..4, CH17_18, CH19_20, FX1, FX2, USB, MAIN, or 1-30)\n"
    "            or of a geq preset (MAIN, SUB1..4, AUX1..4, or 1-9); default the first\n"
    "  rename    gives a place a new name (at most 16 characters), then reads the names back\n"
    "  delete    deletes a place, then reads the names back\n"
    "put, rename and delete ask first on a terminal; --yes answers (and is needed off a terminal).\n"
    "\"q50ctl presets OPERATION --help\" lists the options of one operation.";

// Keyed by the command, and "presets OPERATION" for each preset operation.
const std::map<QString, CommandInfo>& commands() {
    static const std::map<QString, CommandInfo> c{
        {"discover",
         {"discover [--seconds N] [--expect N] [--device D] [--json]",
          "Lists every mixer that answers within the time: on each serial port the link probe, on the\n"
          "network the discovery broadcast to UDP port 8000 and the probe over TCP port 5000 (the same\n"
          "datagram, probe and rules as the main window, which stops at the first one). One line each:\n"
          "the link (serial or tcp) and the port name or address to give to --device.\n"
          "--expect N stops as soon as N mixers answered. --device probes that one address or serial\n"
          "port only, without the broadcast, and ends as soon as it answers, each probe given twice\n"
          "--seconds at least ($Q50CTL_DEVICE is not used here). A host that answered the broadcast but\n"
          "not the probe is named. Through a slow link (a second each way) give --seconds 6 or more.\n"
          "On a terminal a line on standard error counts the seconds while discovery listens.\n"
          "Exit 3 when none answers, or fewer than --expect.",
          {"device", "seconds", "expect", "json", "quiet"},
          {{"device", "probe only this mixer (an address, [IPv6], host name or serial port)"},
           {"quiet", "no searching line"}},
          false}},
        {"images",
         {"images [--lib DIR] [--manifest FILE] [--write-manifest FILE]",
          "The preflight of the four firmware images in the lib folder: file, size, block count,\n"
          "SHA-256, whether it is present and accepted. With --manifest (lines \"SHA256  FILE\" as\n"
          "sha256sum writes them) an image whose sum differs, or that the manifest does not list, is\n"
          "refused. --write-manifest writes such a manifest of the images as they are now.\n"
          "Without --manifest, the lib folder's SHA256SUMS is the manifest when it holds one (not read\n"
          "with --write-manifest). The same check runs before every update. Exit 5 when an image is\n"
          "refused.",
          {"lib", "manifest", "write-manifest", "json", "verbose"},
          {{"verbose", "every SHA-256 whole, on a line of its own where the terminal is too narrow"}},
          false}},
        {"update",
         {"update [-d D | --all [--expect N]] [--lib DIR] [--manifest FILE] [--from-target N]\n"
          "       [--delay S] [--backup FILE] [-y] [--dry-run] [--timeout S] [--retries N] [--keep-going]\n"
          "       [--reconnect S]",
          "Programs the firmware targets 0 (MCU), 1 (KEY), 2 (DSP1) and 3 (DSP2) in that order, with\n"
          "the reboot wait after target 0 and the pauses between the others, as the update window does.\n"
          "It refuses to start unless the preflight (q50ctl images) passes. Without --yes, on a terminal,\n"
          "it shows the preflight and asks once; not on a terminal --yes is required.\n"
          "--dry-run stops after the preflight and prints the plan: each target with its blocks and the\n"
          "time it takes over TCP and over the serial line, the waits between them, and the whole\n"
          "time. It sends nothing, not even discovery's probe: with --device (or $Q50CTL_DEVICE) the\n"
          "plan is for that link, otherwise for both.\n"
          "--from-target N resumes at target N, counted 1 to 4 as every message counts them (1 the\n"
          "main controller), or named: main, key, dsp1, dsp2. A resume after the main controller waits\n"
          "until the reboot wait since --main-done-at (which the printed resume command carries) has\n"
          "passed, and opens the link again if it closed.\n"
          "--backup FILE first saves the mixer's memory (an update may reset settings); an existing\n"
          "file is never overwritten, and with several mixers FILE must hold %m (each mixer's address).\n"
          "Without it a line on standard error points to it, once a run (not with -q).\n"
          "--timeout S (60) is how long the mixer may take for each reply it owes (its flash erase, a\n"
          "block's write); the clock restarts at every reply. When it passes, the update stops at that\n"
          "target (exit 4), which may be half-written and must be programmed again; no later target\n"
          "is started. --retries N first sends the last request again, up to N times for each reply:\n"
          "the block the mixer asked for last, or the start only while its reply has not come.\n"
          "The update stops at the first failed target (exit 1); --keep-going goes on with the next\n"
          "target after the pause, as the update window does. A link that closes during the reboot wait\n"
          "after target 0 is opened again when the wait ends, tried for --reconnect seconds (60).\n"
          "Ctrl+C (or SIGTERM) during a target lets that target finish, then stops (exit 130); a second\n"
          "one stops at once, and the target cut off must be programmed again. Before anything is sent\n"
          "(discovery, the question) and during the backup, Ctrl+C stops at once. Whenever the update\n"
          "stops early, q50ctl prints the command that resumes it, with every option that decides what\n"
          "reaches the mixer, runnable from any folder.",
          mixerOptions({"all", "expect", "manifest", "from-target", "main-done-at", "delay", "backup", "yes",
                        "dry-run", "retries", "keep-going", "reconnect"}),
          {},
          false}},
        {"backup",
         {"backup FILE.ept [-d D | --all [--expect N]]",
          "Reads the mixer's whole parameter memory (30 packets) and saves it as a memory export file,\n"
          "byte for byte the file the preset window writes (\".ept\" is added when missing). An export\n"
          "that lacks packets is not saved (exit 1). With --all, %m in FILE becomes each mixer's address.",
          mixerOptions({"all", "expect"})}},
        {"restore",
         {"restore FILE.ept [-d D] [-y]",
          "Writes a memory export file into the mixer, packet after packet, each once the mixer took the\n"
          "one before. The file must be exactly 113784 bytes and hold the 30 packets (exit 5 otherwise);\n"
          "it is checked before anything is sent. On a terminal q50ctl asks first; --yes answers, and\n"
          "is needed when standard input is not a terminal (exit 2 without it).",
          mixerOptions({"yes"})}},
        {"decode",
         {"decode TRACE [--json]",
          "Prints a trace that --trace or the main window's Trace menu recorded, a frame a line: the\n"
          "seconds since the recording started, the mixer, TX (to the mixer) or RX (from it), and the\n"
          "frame in words: its command by name and its fields (preset kind and place, memory area and\n"
          "packet, firmware target and block, status), names with control bytes escaped. Notes of the\n"
          "trace (-- link open, a retry) are printed as they are; a line that is no trace line is named\n"
          "on standard error and left out. tools/wireshark/q50.lua reads a network capture the same way.\n"
          "Exit 5 when the file cannot be read or holds no trace line.",
          {"json"}}},
        {"history",
         {"history [--device D] [--since WHEN] [--operation OP] [--limit N] [--json]",
          "Lists the logbook, newest first: every update, backup, restore and preset write, rename and\n"
          "delete that the window or q50ctl started on a mixer, with its time, mixer, result and what it\n"
          "worked on. The first line names the logbook's file. An entry that never completed (the\n"
          "process killed, the power gone) reads \"did not finish\", with the last target and block it\n"
          "reached. --device keeps the entries of one mixer (its address or port as listed), --since\n"
          "those from a date (2026-12-01), a date and time (2026-12-01T14:00) or a span before now (7d,\n"
          "12h), --operation those of one operation (\"preset\" for all four preset ones), --limit the\n"
          "N newest. Nothing is sent to a mixer. Exit 5 when the logbook cannot be read.",
          {"device", "since", "operation", "limit", "json"},
          {{"device", "only the entries of this mixer, as history lists it"}},
          false}},
        {"presets",
         {"presets list [--kind K] | get K PLACE FILE | put K [--channel C] FILE |\n"
          "        rename K PLACE NAME | delete K PLACE",
          kPresetsDescription, mixerOptions({"all", "expect", "kind", "channel", "yes"})}},
        {"presets list",
         {"presets list [--kind K] [-d D | --all [--expect N]]",
          "The names of the mixer's preset places, a place a line (kind, place from 1, name), every kind\n"
          "or only --kind's; with --all of every mixer found, each line led by the mixer.",
          mixerOptions({"all", "expect", "kind"})}},
        {"presets get",
         {"presets get K PLACE FILE [-d D]",
          "Reads preset PLACE of kind K into a preset file, byte for byte the file the preset window\n"
          "writes (the kind's extension is added when missing).",
          mixerOptions({})}},
        {"presets put",
         {"presets put K [--channel C] FILE [-d D] [-y]",
          "Writes a preset file of kind K into the mixer, and waits for the mixer to confirm it. FILE is\n"
          "taken as named or with the kind's extension, and checked before anything is sent (exit 5).\n"
          "--channel is the destination of a dsp preset (CH01..CH16, AUX1..4, SUB1..4, CH17_18, CH19_20,\n"
          "FX1, FX2, USB, MAIN, or 1-30) or of a geq preset (MAIN, SUB1..4, AUX1..4, or 1-9); default\n"
          "the first. On a terminal q50ctl asks first; --yes answers (needed off a terminal).",
          mixerOptions({"channel", "yes"}),
          {{"channel", "the destination channel (dsp) or bus (geq)"}}}},
        {"presets rename",
         {"presets rename K PLACE NAME [--channel C] [-d D] [-y]",
          "Gives place PLACE of kind K the name NAME (at most 16 Latin-1 characters), then reads the\n"
          "names back to show that the mixer took it. A name that begins with a dash goes after --:\n"
          "q50ctl presets rename scene 6 -- -Intro-. On a terminal q50ctl asks first; --yes answers\n"
          "(needed off a terminal).",
          mixerOptions({"channel", "yes"}),
          {{"channel", "the channel (dsp) or bus (geq) the name is saved with"}}}},
        {"presets delete",
         {"presets delete K PLACE [-d D] [-y]",
          "Deletes place PLACE of kind K, then reads the names back and prints what the place holds\n"
          "now. On a terminal q50ctl asks first; --yes answers (needed off a terminal).",
          mixerOptions({"yes"})}},
    };
    return c;
}

bool takes(const CommandInfo& info, const Opt& o) {
    if (qstrcmp(o.name, "help") == 0)
        return true;
    return std::any_of(info.options.begin(), info.options.end(),
                       [&](const char* n) { return qstrcmp(n, o.name) == 0; });
}

// The lines of an option list, wrapped to a terminal of 80 columns.
QString optionLines(const CommandInfo* info) {
    constexpr int kIndent = 24;
    constexpr int kWidth = 79;
    QString text;
    for (const Opt& o : allOptions()) {
        if (info && !takes(*info, o))
            continue;
        QString head =
            o.shortName ? QStringLiteral("  -%1, ").arg(QLatin1Char(o.shortName)) : QStringLiteral("      ");
        head += QStringLiteral("--") + QLatin1String(o.name);
        if (o.value)
            head += QLatin1Char(' ') + QLatin1String(o.value);
        QString help = QLatin1String(o.help);
        if (info)
            for (const auto& [name, words] : info->helpFor)
                if (qstrcmp(name, o.name) == 0)
                    help = QLatin1String(words);
        // A head too long for its column gets a line of its own.
        QString line = head.size() < kIndent - 1
                           ? head.leftJustified(kIndent)
                           : head + QLatin1Char('\n') + QString(kIndent, QLatin1Char(' '));
        int column = kIndent;
        for (const QString& word : help.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (column > kIndent && column + 1 + word.size() > kWidth) {
                line += QLatin1Char('\n') + QString(kIndent, QLatin1Char(' '));
                column = kIndent;
            } else if (column > kIndent) {
                line += QLatin1Char(' ');
                ++column;
            }
            line += word;
            column += int(word.size());
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}

// The command line taken apart: options with their values, the words, and what names no option.
struct CommandLine {
    enum class Role { Option, Word, Unknown, EndOfOptions };
    std::vector<Role> roles; // one for each argument after the program's name
    std::vector<std::pair<const Opt*, QString>> options;
    QStringList words;            // in order; the first is the command
    QString unknown;              // the first argument that names no option
    const Opt* missing = nullptr; // an option given last, without its value

    bool isSet(const char* name) const {
        return std::any_of(options.begin(), options.end(),
                           [&](const auto& o) { return qstrcmp(o.first->name, name) == 0; });
    }
    // The last value given, as the last one given wins.
    QString value(const char* name) const {
        for (auto it = options.rbegin(); it != options.rend(); ++it)
            if (qstrcmp(it->first->name, name) == 0)
                return it->second;
        return {};
    }
};

CommandLine takeApart(const QStringList& args) {
    CommandLine c;
    c.roles.assign(std::size_t(std::max<qsizetype>(0, args.size() - 1)), CommandLine::Role::Word);
    auto role = [&](qsizetype i) -> CommandLine::Role& { return c.roles[std::size_t(i - 1)]; };
    bool optionsEnded = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (optionsEnded || a.size() < 2 || !a.startsWith(QLatin1Char('-'))) {
            c.words << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            role(i) = CommandLine::Role::EndOfOptions;
            optionsEnded = true;
            continue;
        }
        auto takeValue = [&](const Opt* o, const QString& attached, bool hasAttached) {
            role(i) = CommandLine::Role::Option;
            if (!o->value) {
                c.options.emplace_back(o, QString());
                return;
            }
            if (hasAttached) {
                c.options.emplace_back(o, attached);
            } else if (i + 1 < args.size()) {
                role(++i) = CommandLine::Role::Option;
                c.options.emplace_back(o, args.at(i));
            } else if (!c.missing) {
                c.missing = o;
            }
        };
        const bool isLong = a.startsWith(QLatin1String("--"));
        const QString body = a.mid(isLong ? 2 : 1);
        const qsizetype eq = body.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? body : body.left(eq);
        // "-device" as "--device": older scripts spelled long options with one dash.
        const Opt* whole = findLong(name);
        if (whole && (isLong || name.size() > 1) && (eq < 0 || whole->value)) {
            takeValue(whole, body.mid(eq + 1), eq >= 0);
            continue;
        }
        if (isLong) {
            role(i) = CommandLine::Role::Unknown;
            if (c.unknown.isEmpty())
                c.unknown = a;
            continue;
        }
        // Short options run together (-yj), the last one with its value attached or next (-d X, -dX).
        std::vector<std::pair<const Opt*, QString>> found;
        bool ok = true;
        bool valueNext = false;
        for (qsizetype k = 0; k < body.size(); ++k) {
            const Opt* o = findShort(body.at(k));
            if (!o) {
                ok = false;
                break;
            }
            if (o->value) {
                const QString rest = body.mid(k + 1);
                valueNext = rest.isEmpty();
                found.emplace_back(o, rest);
                break;
            }
            found.emplace_back(o, QString());
        }
        if (!ok) {
            role(i) = CommandLine::Role::Unknown;
            if (c.unknown.isEmpty())
                c.unknown = a;
            continue;
        }
        for (std::size_t k = 0; k < found.size(); ++k) {
            const bool last = k + 1 == found.size();
            if (last && valueNext)
                takeValue(found[k].first, QString(), false);
            else
                takeValue(found[k].first, found[k].second, found[k].first->value != nullptr);
        }
    }
    return c;
}

// One word as a POSIX shell reads it back unchanged.
QString quoted(const QString& word) {
    static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9_./:@%+=,-]+$)"));
    if (plain.match(word).hasMatch())
        return word;
    QString w = word;
    return QLatin1Char('\'') + w.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

// The same command with the words from the first unknown option on after "--", so that a word
// that begins with a dash is taken as a word.
QString withWordsAfterDashes(const QStringList& args, const CommandLine& c) {
    QStringList options, head, rest;
    bool dashWordSeen = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        switch (c.roles[std::size_t(i - 1)]) {
        case CommandLine::Role::Option:
            options << quoted(args.at(i));
            break;
        case CommandLine::Role::EndOfOptions:
            break;
        case CommandLine::Role::Word:
            (dashWordSeen ? rest : head) << quoted(args.at(i));
            break;
        case CommandLine::Role::Unknown:
            dashWordSeen = true;
            rest << quoted(args.at(i));
            break;
        }
    }
    return (QStringList{QStringLiteral("q50ctl")} + options + head + QStringList{QStringLiteral("--")} + rest)
        .join(QLatin1Char(' '));
}

int positiveInt(const CommandLine& p, const char* name, int fallback, int min, int max) {
    if (!p.isSet(name))
        return fallback;
    bool ok = false;
    const QString text = p.value(name);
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

// --from-target: 1..4 as people count the targets, or a target's short name.
int targetOption(const CommandLine& p) {
    if (!p.isSet("from-target"))
        return 0;
    const QString text = p.value("from-target").trimmed().toLower();
    static const char* const names[kFirmwareTargets] = {"main", "key", "dsp1", "dsp2"};
    for (int t = 0; t < kFirmwareTargets; ++t)
        if (text == QLatin1String(names[t]) || text == QString::number(t + 1))
            return t;
    throw CliError(ExitUsage,
                   QStringLiteral("--from-target: 1 to 4 (1 the main controller) or main, key, dsp1, "
                                  "dsp2, not \"%1\"")
                       .arg(p.value("from-target"))
                       .toStdString());
}

void print(const QString& text) {
    const QByteArray b = text.toLocal8Bit();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fflush(stdout);
}

QString spelled(const Opt& o) {
    return o.shortName
               ? QStringLiteral("--%1 (-%2)").arg(QLatin1String(o.name), QString(QLatin1Char(o.shortName)))
               : QStringLiteral("--%1").arg(QLatin1String(o.name));
}

int run(QCoreApplication& app, Context& ctx) {
    const QStringList args = app.arguments();
    const CommandLine line = takeApart(args);
    QStringList words = line.words;
    const bool helpWord = !words.isEmpty() && words.first() == QLatin1String("help");
    if (helpWord)
        words.removeFirst(); // "q50ctl help update" is "q50ctl update --help"
    const QString command = words.isEmpty() ? QString() : words.first();
    if (!command.isEmpty() && !commands().count(command))
        throw CliError(ExitUsage,
                       ("unknown command \"" + command + "\" (q50ctl --help lists them)").toStdString());
    // A preset operation has options of its own; an unknown one is named by the command itself.
    QString key = command;
    if (command == QLatin1String("presets") && words.size() > 1 &&
        commands().count(command + QLatin1Char(' ') + words.at(1)))
        key = command + QLatin1Char(' ') + words.at(1);
    const CommandInfo* info = key.isEmpty() ? nullptr : &commands().at(key);
    const QString helpHint =
        key.isEmpty() ? QStringLiteral("q50ctl --help") : QStringLiteral("q50ctl %1 --help").arg(key);

    if (!line.unknown.isEmpty()) {
        QString text =
            QStringLiteral("unknown option \"%1\" (%2 lists the options)").arg(line.unknown, helpHint);
        if (info && info->takesWords)
            text += QStringLiteral("; a name or file that begins with a dash goes after --: %1")
                        .arg(withWordsAfterDashes(args, line));
        throw CliError(ExitUsage, text.toStdString());
    }
    if (line.missing)
        throw CliError(
            ExitUsage,
            QStringLiteral("%1 needs a value (%2)").arg(spelled(*line.missing), helpHint).toStdString());
    if (info)
        for (const auto& [o, value] : line.options)
            if (qstrcmp(o->name, "version") != 0 && !takes(*info, *o))
                throw CliError(ExitUsage, QStringLiteral("%1 does not go with %2 (%3 lists its options)")
                                              .arg(spelled(*o), key, helpHint)
                                              .toStdString());

    if (line.isSet("version")) {
        print(QStringLiteral("q50ctl %1\n").arg(QLatin1String(Q50_VERSION)));
        return ExitDone;
    }
    const bool help = line.isSet("help") || helpWord;
    if (help || command.isEmpty()) {
        if (!info) {
            print(QStringLiteral("Usage: q50ctl [options] COMMAND [arguments]\n\n%1\n\nOptions:\n%2")
                      .arg(QLatin1String(kOverview), optionLines(nullptr)));
            return help ? ExitDone : ExitUsage;
        }
        print(QStringLiteral("Usage: q50ctl %1\n\n%2\n\nOptions:\n%3")
                  .arg(QLatin1String(info->syntax), QLatin1String(info->description), optionLines(info)));
        return ExitDone;
    }

    ctx.out.json = line.isSet("json");
    ctx.all = line.isSet("all");
    ctx.yes = line.isSet("yes");
    ctx.quiet = line.isSet("quiet");
    ctx.timeoutMs = positiveInt(line, "timeout", kFirmwareReplyTimeoutMs / 1000, 1, 3600) * 1000;
    ctx.scanSeconds = positiveInt(line, "seconds", 3, 1, 3600);
    ctx.expect = positiveInt(line, "expect", 0, 1, 1000);
    ctx.libDir = line.isSet("lib") ? line.value("lib")
                                   : QCoreApplication::applicationDirPath() + QStringLiteral("/lib");
    if (ctx.expect > 0 && command != QLatin1String("discover") && !ctx.all)
        throw CliError(ExitUsage, "--expect goes with discover and with --all");
    if (line.isSet("device") && command != QLatin1String("history")) {
        if (ctx.all)
            throw CliError(ExitUsage, "--device and --all exclude each other");
        if (ctx.expect > 0)
            throw CliError(ExitUsage, "--expect counts the mixers discovery finds; --device names one");
        ctx.device = DeviceAddress::parse(line.value("device"));
    } else if (!ctx.all && command != QLatin1String("discover") && command != QLatin1String("history") &&
               takes(*info, *findLong("device"))) {
        // The default mixer of this computer or this shell; --device or --all still choose.
        const QString fromEnvironment = qEnvironmentVariable(kDeviceVariable).trimmed();
        if (!fromEnvironment.isEmpty())
            ctx.device = DeviceAddress::parse(fromEnvironment, QLatin1String(kDeviceVariable));
    }
    if (line.isSet("verbose")) {
        if (line.isSet("trace"))
            throw CliError(ExitUsage, "--verbose (-v) writes the trace to standard error and --trace to a "
                                      "file: give one of them");
        ctx.verbose = true;
        ctx.trace = std::make_unique<FrameTrace>(QString());
        if (!ctx.trace->openStandardError())
            throw CliError(ExitFile, "cannot write the trace to standard error");
        // A progress line redrawn on the terminal would overwrite the trace's lines.
        ctx.quiet = true;
    }
    ctx.out.quiet = ctx.quiet;
    // A person watching sees that discovery is under way; a script's pipe gets nothing of it.
    ctx.scan.statusLine = !ctx.quiet && stderrIsTerminal();
    if (line.isSet("trace")) {
        ctx.trace = std::make_unique<FrameTrace>(line.value("trace"));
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

    words.removeFirst();
    auto needWords = [&](int n, const char* what) {
        if (words.size() != n)
            throw CliError(
                ExitUsage,
                QStringLiteral("%1: %2 (%3)").arg(command, QLatin1String(what), helpHint).toStdString());
    };
    if (command == QLatin1String("discover")) {
        needWords(0, "takes no arguments");
        return runDiscover(ctx);
    }
    if (command == QLatin1String("images")) {
        needWords(0, "takes no arguments");
        return runImages(ctx, line.value("manifest"), line.value("write-manifest"));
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
    if (command == QLatin1String("history")) {
        needWords(0, "takes no arguments");
        return runHistory(ctx, line.value("device"), line.value("since"), line.value("operation"),
                          positiveInt(line, "limit", 0, 1, 1000000));
    }
    if (command == QLatin1String("presets"))
        return runPresets(ctx, words, line.value("kind"), line.value("channel"));
    if (command == QLatin1String("update")) {
        needWords(0, "takes no arguments");
        UpdateOptions u;
        u.manifest = line.value("manifest");
        u.fromTarget = targetOption(line);
        if (line.isSet("main-done-at")) {
            u.mainDoneAt = QDateTime::fromString(line.value("main-done-at"), Qt::ISODateWithMs);
            if (!u.mainDoneAt.isValid())
                throw CliError(ExitUsage,
                               QStringLiteral("--main-done-at: a time as 2026-12-14T16:40:12Z, not \"%1\"")
                                   .arg(line.value("main-done-at"))
                                   .toStdString());
        }
        u.delaySeconds = positiveInt(line, "delay", -1, 0, 600);
        u.backup = line.value("backup");
        u.yes = ctx.yes;
        u.dryRun = line.isSet("dry-run");
        u.retries = positiveInt(line, "retries", 0, 0, 100);
        u.keepGoing = line.isSet("keep-going");
        u.reconnectSeconds = positiveInt(line, "reconnect", 60, 1, 3600);
        u.reconnectGiven = line.isSet("reconnect");
        u.delayGiven = line.isSet("delay");
        u.timeoutGiven = line.isSet("timeout");
        u.retriesGiven = line.isSet("retries");
        return runUpdate(ctx, u);
    }
    throw CliError(ExitUsage, "unknown command");
}

} // namespace

int runDiscover(Context& ctx) {
    ScanOptions options = ctx.scan;
    options.seconds = ctx.scanSeconds;
    options.expect = ctx.expect;
    if (ctx.device) {
        options.only = *ctx.device;
        options.expect = 1;
    }
    const ScanResult found = scanForMixers(options);
    if (found.interrupted)
        throw CliError(ExitInterrupted, "discovery interrupted");
    for (const QString& note : scanNotes(found, options))
        ctx.out.error(note);
    // The device as it was given (a host name stays a name), once it answered.
    const QList<DeviceAddress> mixers =
        ctx.device && !found.mixers.isEmpty() ? QList<DeviceAddress>{*ctx.device} : found.mixers;
    for (const DeviceAddress& a : mixers) {
        ctx.out.line(QStringLiteral("%1 %2").arg(a.kindName(), -7).arg(a.text()));
        ctx.out.event({{"event", "mixer"}, {"link", a.kindName()}, {"address", a.text()}});
    }
    if (ctx.device && mixers.isEmpty())
        throw CliError(ExitNoMixer, QStringLiteral("%1 did not answer the link probe within %2 s")
                                        .arg(ctx.device->text())
                                        .arg(ctx.scanSeconds)
                                        .toStdString());
    if (mixers.isEmpty())
        throw CliError(ExitNoMixer,
                       noMixerFoundText(found, ctx.scanSeconds,
                                        QStringLiteral("no mixer answered within %1 s").arg(ctx.scanSeconds))
                           .toStdString());
    if (ctx.expect > 0 && mixers.size() < ctx.expect)
        throw CliError(ExitNoMixer, QStringLiteral("%1 of the %2 mixers expected answered within %3 s")
                                        .arg(mixers.size())
                                        .arg(ctx.expect)
                                        .arg(ctx.scanSeconds)
                                        .toStdString());
    return ExitDone;
}

int main(int argc, char** argv) {
    // Qt's own event dispatcher: GLib's wakes itself around every frame written over TCP.
    qputenv("QT_NO_GLIB", "1");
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
