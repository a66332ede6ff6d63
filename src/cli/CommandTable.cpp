/*
 * Describes each command as one entry of data, holding its help texts, the options it accepts, the
 * count of words it needs, how it uses a device, and its handler. runCommandLine drives one run.
 * It takes the arguments apart, resolves a command, or a two-word operation such as "presets put",
 * checks the options against that entry, and answers --version or help from the same table. For a
 * real run, setUp then fills the shared Context: the common options, the chosen mixer, the trace
 * and Ver.ini's values. Finally the word count is checked and the handler is called with the
 * parsed line and the remaining words. The help screens are generated from this table and
 * allOptions, so they list the same options that the checks accept.
 */
#include "cli/CommandTable.h"

#include "cli/Commands.h"
#include "cli/Terminal.h"
#include "config/Config.h"
#include "firmware/FirmwareStore.h"
#include "presets/TData.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace {

// Where the device comes from when --device is not given.
const char* const kDeviceVariable = "Q50CTL_DEVICE";

// The overview's text before the list of commands, and after it.
const char* const kOverviewIntro =
    R"(Maintenance of Q50 mixers from a terminal or a script: discovery, firmware update,
memory backup and restore, presets.

Commands:
)";
// Printed after the list of commands and before the option list in q50ctl --help.
const char* const kOverviewNotes =
    R"(Without --device (-d) a command uses the mixer named by the environment variable Q50CTL_DEVICE,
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

// The options of every command that talks to a mixer.
std::vector<const char*> mixerOptions(std::initializer_list<const char*> more) {
    // The eight options shared by every command that talks to a mixer. The names must match
    // allOptions exactly, because takes compares them with qstrcmp, and a name that matches
    // nothing leaves that option rejected for the command.
    std::vector<const char*> v{"device", "seconds", "timeout", "lib", "json", "quiet", "verbose", "trace"};
    // The command's own options are appended, so mixerOptions({"yes"}) gives nine names.
    v.insert(v.end(), more);
    return v;
}

// The help text of the presets command, which runs the five operations through one handler.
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

// --from-target: 1..4 as people count the targets, or a target's short name.
int targetOption(const CommandLine& p) {
    // When the option is absent, the update starts at target 0, the same as "--from-target 1" or
    // "main".
    if (!p.isSet("from-target"))
        return 0;
    // Trimmed and lowercased, so " DSP1 " matches dsp1 and gives 2. The numbers count from 1: "1"
    // gives 0 and "4" gives 3.
    const QString text = p.value("from-target").trimmed().toLower();
    static const char* const names[kFirmwareTargets] = {"main", "key", "dsp1", "dsp2"};
    for (int t = 0; t < kFirmwareTargets; ++t)
        if (text == QLatin1String(names[t]) || text == QString::number(t + 1))
            return t;
    // Any other text is a usage error that quotes the value as it was given, before trimming.
    throw CliError(ExitUsage,
                   QStringLiteral("--from-target: 1 to 4 (1 the main controller) or main, key, dsp1, "
                                  "dsp2, not \"%1\"")
                       .arg(p.value("from-target"))
                       .toStdString());
}

// update's options, checked, as its handler takes them.
UpdateOptions updateOptions(const Context& ctx, const CommandLine& line) {
    // Every check here runs before the handler, so a bad value stops the command before anything
    // is sent.
    UpdateOptions u;
    u.manifest = line.value("manifest");
    u.fromTarget = targetOption(line);
    if (line.isSet("main-done-at")) {
        // The value must parse as ISO 8601 under Qt's ISODateWithMs rules, otherwise it is a usage
        // error.
        u.mainDoneAt = QDateTime::fromString(line.value("main-done-at"), Qt::ISODateWithMs);
        if (!u.mainDoneAt.isValid())
            throw CliError(ExitUsage,
                           QStringLiteral("--main-done-at: a time as 2026-12-14T16:40:12Z, not \"%1\"")
                               .arg(line.value("main-done-at"))
                               .toStdString());
    }
    // -1 stands for "not given" and is outside the accepted range of 0 to 600, which the handler
    // can tell apart from a given 0.
    u.delaySeconds = line.number("delay", -1, 0, 600);
    u.backup = line.value("backup");
    // ctx.yes is set by setUp, which runCommandLine calls before the handler builds these options.
    u.yes = ctx.yes;
    u.dryRun = line.isSet("dry-run");
    u.retries = line.number("retries", 0, 0, 100);
    u.keepGoing = line.isSet("keep-going");
    // With no --reconnect the value is 60, the same as "--reconnect 60", so reconnectGiven records
    // whether it was given.
    u.reconnectSeconds = line.number("reconnect", 60, 1, 3600);
    u.reconnectGiven = line.isSet("reconnect");
    u.delayGiven = line.isSet("delay");
    u.timeoutGiven = line.isSet("timeout");
    // These flags are kept apart from the values because number() returns its fallback unchanged
    // when an option is absent.
    u.retriesGiven = line.isSet("retries");
    return u;
}

// Every preset operation goes to the one handler, which takes the operation's name first.
int runPresetsWith(Context& ctx, const Invocation& i) {
    // i.words still starts with the operation name (list, get, put, rename, delete), because
    // runCommandLine removes only "presets". kind and channel are empty when not given.
    return runPresets(ctx, i.words, i.line.value("kind"), i.line.value("channel"));
}

// The commands: data, read by the overview, the help, the checks and the call below.
const std::vector<CommandEntry> kCommands{
    {.name = "discover",
     .summary = "list every mixer that answers on the serial ports and the network",
     .syntax = "discover [--seconds N] [--expect N] [--device D] [--json]",
     .description =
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
     .options = {"device", "seconds", "expect", "json", "quiet"},
     .helpFor = {{"device", "probe only this mixer (an address, [IPv6], host name or serial port)"},
                 {"quiet", "no searching line"}},
     .takesWords = false,
     .words = 0,
     .wordsRule = "takes no arguments",
     .device = DeviceUse::Probe,
     .handler = [](Context& ctx, const Invocation&) { return runDiscover(ctx); }},
    {.name = "images",
     .summary = "check the four firmware images (size, blocks, SHA-256)",
     .syntax = "images [--lib DIR] [--manifest FILE] [--write-manifest FILE]",
     .description =
         "The preflight of the four firmware images in the lib folder: file, size, block count,\n"
         "SHA-256, whether it is present and accepted. With --manifest (lines \"SHA256  FILE\" as\n"
         "sha256sum writes them) an image whose sum differs, or that the manifest does not list, is\n"
         "refused. --write-manifest writes such a manifest of the images as they are now.\n"
         "Without --manifest, the lib folder's SHA256SUMS is the manifest when it holds one (not read\n"
         "with --write-manifest). The same check runs before every update. Exit 5 when an image is\n"
         "refused.",
     .options = {"lib", "manifest", "write-manifest", "json", "verbose"},
     .helpFor = {{"verbose", "every SHA-256 whole, on a line of its own where the terminal is too narrow"}},
     .takesWords = false,
     .words = 0,
     .wordsRule = "takes no arguments",
     .handler =
         [](Context& ctx, const Invocation& i) {
             // Both paths are empty when the option is not given.
             return runImages(ctx, i.line.value("manifest"), i.line.value("write-manifest"));
         }},
    {.name = "update",
     .summary = "program the four firmware targets of a mixer",
     .syntax = "update [-d D | --all [--expect N]] [--lib DIR] [--manifest FILE] [--from-target N]\n"
               "       [--delay S] [--backup FILE] [-y] [--dry-run] [--timeout S] [--retries N] "
               "[--keep-going]\n"
               "       [--reconnect S]",
     .description =
         "Programs the firmware targets 0 (MCU), 1 (KEY), 2 (DSP1) and 3 (DSP2) in that order, with\n"
         "the reboot wait after target 0 and the pauses between the others, as the update window does.\n"
         "It refuses to start unless the preflight (q50ctl images) passes. Without --yes, on a "
         "terminal,\n"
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
     .options = mixerOptions({"all", "expect", "manifest", "from-target", "main-done-at", "delay", "backup",
                              "yes", "dry-run", "retries", "keep-going", "reconnect"}),
     .takesWords = false,
     .words = 0,
     .wordsRule = "takes no arguments",
     .handler = [](Context& ctx, const Invocation& i) { return runUpdate(ctx, updateOptions(ctx, i.line)); }},
    {.name = "backup",
     .synopsis = "FILE.ept",
     .summary = "save the mixer's whole parameter memory",
     .syntax = "backup FILE.ept [-d D | --all [--expect N]]",
     .description =
         "Reads the mixer's whole parameter memory (30 packets) and saves it as a memory export file,\n"
         "byte for byte the file the preset window writes (\".ept\" is added when missing). An export\n"
         "that lacks packets is not saved (exit 1). With --all, %m in FILE becomes each mixer's address.",
     .options = mixerOptions({"all", "expect"}),
     .words = 1,
     .wordsRule = "name one .ept file",
     .handler = [](Context& ctx, const Invocation& i) { return runBackup(ctx, i.words.first()); }},
    {.name = "restore",
     .synopsis = "FILE.ept",
     .summary = "write a saved memory back into the mixer",
     .syntax = "restore FILE.ept [-d D] [-y]",
     .description =
         "Writes a memory export file into the mixer, packet after packet, each once the mixer took the\n"
         "one before. The file must be exactly 113784 bytes and hold the 30 packets (exit 5 otherwise);\n"
         "it is checked before anything is sent. On a terminal q50ctl asks first; --yes answers, and\n"
         "is needed when standard input is not a terminal (exit 2 without it).",
     .options = mixerOptions({"yes"}),
     .words = 1,
     .wordsRule = "name one .ept file",
     .handler = [](Context& ctx, const Invocation& i) { return runRestore(ctx, i.words.first()); }},
    {.name = "presets",
     .synopsis = "list|get|put|rename|delete",
     .summary = "the mixer's presets (scene, dsp, geq, dfx1, dfx2), places from 1",
     .syntax = "presets list [--kind K] | get K PLACE FILE | put K [--channel C] FILE |\n"
               "        rename K PLACE NAME | delete K PLACE",
     .description = kPresetsDescription,
     .options = mixerOptions({"all", "expect", "kind", "channel", "yes"}),
     .handler = runPresetsWith},
    {.name = "presets list",
     .syntax = "presets list [--kind K] [-d D | --all [--expect N]]",
     .description =
         "The names of the mixer's preset places, a place a line (kind, place from 1, name), every kind\n"
         "or only --kind's; with --all of every mixer found, each line led by the mixer.",
     .options = mixerOptions({"all", "expect", "kind"}),
     .handler = runPresetsWith},
    {.name = "presets get",
     .syntax = "presets get K PLACE FILE [-d D]",
     .description =
         "Reads preset PLACE of kind K into a preset file, byte for byte the file the preset window\n"
         "writes (the kind's extension is added when missing).",
     .options = mixerOptions({}),
     .handler = runPresetsWith},
    {.name = "presets put",
     .syntax = "presets put K [--channel C] FILE [-d D] [-y]",
     .description =
         "Writes a preset file of kind K into the mixer, and waits for the mixer to confirm it. FILE is\n"
         "taken as named or with the kind's extension, and checked before anything is sent (exit 5).\n"
         "--channel is the destination of a dsp preset (CH01..CH16, AUX1..4, SUB1..4, CH17_18, CH19_20,\n"
         "FX1, FX2, USB, MAIN, or 1-30) or of a geq preset (MAIN, SUB1..4, AUX1..4, or 1-9); default\n"
         "the first. On a terminal q50ctl asks first; --yes answers (needed off a terminal).",
     .options = mixerOptions({"channel", "yes"}),
     .helpFor = {{"channel", "the destination channel (dsp) or bus (geq)"}},
     .handler = runPresetsWith},
    {.name = "presets rename",
     .syntax = "presets rename K PLACE NAME [--channel C] [-d D] [-y]",
     .description =
         "Gives place PLACE of kind K the name NAME (at most 16 Latin-1 characters), then reads the\n"
         "names back to show that the mixer took it. A name that begins with a dash goes after --:\n"
         "q50ctl presets rename scene 6 -- -Intro-. On a terminal q50ctl asks first; --yes answers\n"
         "(needed off a terminal).",
     .options = mixerOptions({"channel", "yes"}),
     .helpFor = {{"channel", "the channel (dsp) or bus (geq) the name is saved with"}},
     .handler = runPresetsWith},
    {.name = "presets delete",
     .syntax = "presets delete K PLACE [-d D] [-y]",
     .description =
         "Deletes place PLACE of kind K, then reads the names back and prints what the place holds\n"
         "now. On a terminal q50ctl asks first; --yes answers (needed off a terminal).",
     .options = mixerOptions({"yes"}),
     .handler = runPresetsWith},
    {.name = "decode",
     .synopsis = "TRACE",
     .summary = "a trace file (--trace, or the window's Trace menu) in words",
     .syntax = "decode TRACE [--json]",
     .description =
         "Prints a trace that --trace or the main window's Trace menu recorded, a frame a line: the\n"
         "seconds since the recording started, the mixer, TX (to the mixer) or RX (from it), and the\n"
         "frame in words: its command by name and its fields (preset kind and place, memory area and\n"
         "packet, firmware target and block, status), names with control bytes escaped. Notes of the\n"
         "trace (-- link open, a retry) are printed as they are; a line that is no trace line is named\n"
         "on standard error and left out. tools/wireshark/q50.lua reads a network capture the same way.\n"
         "Exit 5 when the file cannot be read or holds no trace line.",
     .options = {"json"},
     .words = 1,
     .wordsRule = "name one trace file",
     .handler = [](Context& ctx, const Invocation& i) { return runDecode(ctx, i.words.first()); }},
    {.name = "history",
     .summary = "what was done to which mixer, from the logbook, newest first",
     .syntax = "history [--device D] [--since WHEN] [--operation OP] [--limit N] [--json]",
     .description =
         "Lists the logbook, newest first: every update, backup, restore and preset write, rename and\n"
         "delete that the window or q50ctl started on a mixer, with its time, mixer, result and what it\n"
         "worked on. The first line names the logbook's file. An entry that never completed (the\n"
         "process killed, the power gone) reads \"did not finish\", with the last target and block it\n"
         "reached. --device keeps the entries of one mixer (its address or port as listed), --since\n"
         "those from a date (2026-12-01), a date and time (2026-12-01T14:00) or a span before now (7d,\n"
         "12h), --operation those of one operation (\"preset\" for all four preset ones), --limit the\n"
         "N newest. Nothing is sent to a mixer. Exit 5 when the logbook cannot be read.",
     .options = {"device", "since", "operation", "limit", "json"},
     .helpFor = {{"device", "only the entries of this mixer, as history lists it"}},
     .takesWords = false,
     .words = 0,
     .wordsRule = "takes no arguments",
     .device = DeviceUse::Filter,
     .handler =
         [](Context& ctx, const Invocation& i) {
             // The device is passed as text, not parsed into an address, because history's
             // DeviceUse::Filter makes chooseDevice skip it. A limit of 0 means "not given", since
             // any given limit must lie from 1 to 1000000.
             return runHistory(ctx, i.line.value("device"), i.line.value("since"), i.line.value("operation"),
                               i.line.number("limit", 0, 1, 1000000));
         }},
};

} // namespace

// Returns the one static table, which runCommandLine takes as its table argument.
const std::vector<CommandEntry>& commandTable() {
    return kCommands;
}

namespace {

// help is accepted by every command. version is listed by none, and checkOptions lets it through
// separately.
bool takes(const CommandEntry& command, const Opt& o) {
    if (qstrcmp(o.name, "help") == 0)
        return true;
    return std::any_of(command.options.begin(), command.options.end(),
                       [&](const char* n) { return qstrcmp(n, o.name) == 0; });
}

// The lines of an option list, wrapped to a terminal of 80 columns: every option, or those the
// command takes.
QString optionLines(const CommandEntry* command) {
    // The help text starts at column 24, and wrapped lines end by column 79.
    constexpr int kIndent = 24;
    constexpr int kWidth = 79;
    QString text;
    for (const Opt& o : allOptions()) {
        if (command && !takes(*command, o))
            continue;
        // The head starts with "  -d, " or six blanks, so every long name begins in the same
        // column: "  -d, --device D" is 16 characters, padded to 24.
        QString head =
            o.shortName ? QStringLiteral("  -%1, ").arg(QLatin1Char(o.shortName)) : QStringLiteral("      ");
        head += QStringLiteral("--") + QLatin1String(o.name);
        if (o.value)
            head += QLatin1Char(' ') + QLatin1String(o.value);
        // A command's helpFor entry replaces the generic help for that one option, only in that
        // command's help.
        QString help = QLatin1String(o.help);
        if (command)
            for (const auto& [name, words] : command->helpFor)
                if (qstrcmp(name, o.name) == 0)
                    help = QLatin1String(words);
        // A head too long for its column gets a line of its own.
        QString line = head.size() < kIndent - 1
                           ? head.leftJustified(kIndent)
                           : head + QLatin1Char('\n') + QString(kIndent, QLatin1Char(' '));
        // Counts the columns on the current output line, starting after the indent.
        int column = kIndent;
        for (const QString& word : help.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // A word that would pass column 79, counting its leading blank, starts a new indented
            // line. For example, at column 70 a 9-letter word gives 70 + 1 + 9 = 80 and wraps. The
            // first word on a line is always placed, even if it is longer than the width.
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
        // Every option ends with a newline, including one whose help is empty.
        text += line + QLatin1Char('\n');
    }
    return text;
}

// q50ctl --help: what q50ctl is for, a line for each command, how a mixer is chosen, the exit
// codes, examples and every option.
QString overview(const std::vector<CommandEntry>& table) {
    // Summaries start at column 27, after two leading blanks and a name padded to 25. A head of 24
    // characters or more, such as "presets list|get|put|rename|delete", gets a line of its own.
    constexpr int kColumn = 25; // where a command's summary begins, after two blanks
    QString commands;
    for (const CommandEntry& c : table) {
        // The presets operations have no summary, so only top-level commands appear in the list.
        if (!c.summary)
            continue;
        QString head = QLatin1String(c.name);
        if (c.synopsis)
            head += QLatin1Char(' ') + QLatin1String(c.synopsis);
        commands +=
            QStringLiteral("  ") +
            (head.size() < kColumn - 1 ? head.leftJustified(kColumn)
                                       : head + QLatin1Char('\n') + QString(kColumn + 2, QLatin1Char(' '))) +
            QLatin1String(c.summary) + QLatin1Char('\n');
    }
    // Every option is listed, because optionLines gets nullptr here rather than a command.
    return QStringLiteral("Usage: q50ctl [options] COMMAND [arguments]\n\n%1%2\n%3\n\nOptions:\n%4")
        .arg(QLatin1String(kOverviewIntro), commands, QLatin1String(kOverviewNotes), optionLines(nullptr));
}

// Lists only the options this command takes, with its helpFor wording in place of the generic
// help.
QString commandHelp(const CommandEntry& c) {
    return QStringLiteral("Usage: q50ctl %1\n\n%2\n\nOptions:\n%3")
        .arg(QLatin1String(c.syntax), QLatin1String(c.description), optionLines(&c));
}

// Matches the whole name, so two-word keys such as "presets put" are looked up as one string.
const CommandEntry* find(const std::vector<CommandEntry>& table, const QString& name) {
    for (const CommandEntry& c : table)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// An unknown option, an option without its value, or one the command does not take.
void checkOptions(const QStringList& args, const CommandLine& line, const CommandEntry* command,
                  const QString& key, const QString& helpHint) {
    // An unknown option is reported before a missing value or a misplaced option. For commands
    // that take words, the message ends with the same command rewritten so that dash words follow
    // "--".
    if (!line.unknown.isEmpty()) {
        QString text =
            QStringLiteral("unknown option \"%1\" (%2 lists the options)").arg(line.unknown, helpHint);
        if (command && command->takesWords)
            text += QStringLiteral("; a name or file that begins with a dash goes after --: %1")
                        .arg(withWordsAfterDashes(args, line));
        throw CliError(ExitUsage, text.toStdString());
    }
    // Reports the first option left at the end without its value, for example "--device (-d) needs
    // a value (q50ctl backup --help)".
    if (line.missing)
        throw CliError(
            ExitUsage,
            QStringLiteral("%1 needs a value (%2)").arg(spelled(*line.missing), helpHint).toStdString());
    // With no command, any known option passes here. With a command, each option given must be one
    // it takes, except --version, which every command accepts.
    if (command)
        for (const auto& [o, value] : line.options)
            if (qstrcmp(o->name, "version") != 0 && !takes(*command, *o))
                throw CliError(ExitUsage, QStringLiteral("%1 does not go with %2 (%3 lists its options)")
                                              .arg(spelled(*o), key, helpHint)
                                              .toStdString());
}

// --device, --all, --expect and $Q50CTL_DEVICE: which mixers the command works on.
void chooseDevice(Context& ctx, const CommandLine& line, const CommandEntry& command) {
    // --expect is accepted only with a Probe command (discover) or with --all. ctx.expect is 0
    // when --expect is not given.
    if (ctx.expect > 0 && command.device != DeviceUse::Probe && !ctx.all)
        throw CliError(ExitUsage, "--expect goes with discover and with --all");
    // A Filter command (history) reads --device itself as text, so it is not parsed as an address
    // and does not conflict with --all or --expect.
    if (line.isSet("device") && command.device != DeviceUse::Filter) {
        if (ctx.all)
            throw CliError(ExitUsage, "--device and --all exclude each other");
        if (ctx.expect > 0)
            throw CliError(ExitUsage, "--expect counts the mixers discovery finds; --device names one");
        ctx.device = DeviceAddress::parse(line.value("device"));
    } else if (!ctx.all && command.device == DeviceUse::Mixer && takes(command, *findLong("device"))) {
        // The default mixer of this computer or this shell; --device or --all still choose.
        const QString fromEnvironment = qEnvironmentVariable(kDeviceVariable).trimmed();
        // An unset or blank variable is ignored, so the command falls back to discovery. The
        // variable is read only for Mixer commands that take --device, so discover and history
        // ignore it.
        if (!fromEnvironment.isEmpty())
            ctx.device = DeviceAddress::parse(fromEnvironment, QLatin1String(kDeviceVariable));
    }
}

// --verbose and --trace: where the frames are written.
void openTrace(Context& ctx, const CommandLine& line) {
    // --verbose writes the trace to standard error and cannot be combined with --trace.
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
    // Copied after --verbose may have forced quiet, so the output object sees the final setting.
    ctx.out.quiet = ctx.quiet;
    // A person watching sees that discovery is under way; a script's pipe gets nothing of it.
    ctx.scan.statusLine = !ctx.quiet && stderrIsTerminal();
    // The trace file is opened here, before the handler runs. An unwritable path stops the run
    // with ExitFile and names the path and the error.
    if (line.isSet("trace")) {
        ctx.trace = std::make_unique<FrameTrace>(line.value("trace"));
        if (!ctx.trace->open())
            throw CliError(ExitFile, QStringLiteral("%1: cannot write the trace: %2")
                                         .arg(ctx.trace->path(), ctx.trace->error())
                                         .toStdString());
    }
}

// The options every command shares, into the context.
void setUp(Context& ctx, const CommandLine& line, const CommandEntry& command) {
    // The order matters. chooseDevice reads ctx.all and ctx.expect, openTrace reads ctx.quiet, and
    // any number() call here can throw a usage error before a trace file is opened.
    ctx.out.json = line.isSet("json");
    ctx.all = line.isSet("all");
    ctx.yes = line.isSet("yes");
    ctx.quiet = line.isSet("quiet");
    // The default is kFirmwareReplyTimeoutMs in whole seconds. A given value is converted to
    // milliseconds, so --timeout 90 gives 90000.
    ctx.timeoutMs = line.number("timeout", kFirmwareReplyTimeoutMs / 1000, 1, 3600) * 1000;
    ctx.scanSeconds = line.number("seconds", 3, 1, 3600);
    // 0 means --expect was not given. Any given value must lie from 1 to 1000.
    ctx.expect = line.number("expect", 0, 1, 1000);
    // Without --lib, the folder is the lib directory next to the executable, whatever the current
    // folder is.
    ctx.libDir = line.isSet("lib") ? line.value("lib")
                                   : QCoreApplication::applicationDirPath() + QStringLiteral("/lib");
    chooseDevice(ctx, line, command);
    openTrace(ctx, line);

    // The device variant and the reboot wait, from Ver.ini when there is one (it is not created).
    const QString ini = QString::fromStdString(config::filePath(ctx.libDir.toStdString()));
    // Ver.ini is read only when it exists. Otherwise ctx.utype and ctx.rebootDelay keep the values
    // they already held.
    if (QFileInfo::exists(ini)) {
        AppConfig cfg;
        TData versions;
        config::loadConfig(ini.toStdString(), cfg, versions);
        ctx.utype = cfg.Utype;
        ctx.rebootDelay = cfg.rebootDelay;
    }
}

} // namespace

// Builds nothing in ctx before the checks pass. Help and --version return before setUp, so they
// open no trace and read no Ver.ini.
int runCommandLine(const QStringList& args, Context& ctx, const std::vector<CommandEntry>& table) {
    const CommandLine line = takeApart(args);
    QStringList words = line.words;
    // "q50ctl help update" drops the leading "help" and shows update's help. "q50ctl help" on its
    // own shows the overview and exits with ExitDone.
    const bool helpWord = !words.isEmpty() && words.first() == QLatin1String("help");
    if (helpWord)
        words.removeFirst(); // "q50ctl help update" is "q50ctl update --help"
    const QString name = words.isEmpty() ? QString() : words.first();
    // An unknown command is reported before any option errors.
    if (!name.isEmpty() && !find(table, name))
        throw CliError(ExitUsage,
                       ("unknown command \"" + name + "\" (q50ctl --help lists them)").toStdString());
    // An operation has options of its own; an unknown one is named by its command's handler.
    QString key = name;
    // When the table holds "NAME WORD", that operation entry is used. For example, "presets put"
    // uses its own options and help, while "presets frob" falls back to the "presets" entry, whose
    // handler reports the unknown operation.
    if (words.size() > 1 && find(table, name + QLatin1Char(' ') + words.at(1)))
        key = name + QLatin1Char(' ') + words.at(1);
    // With no words at all, command is null, options are checked only for being known, and the
    // overview is shown.
    const CommandEntry* command = key.isEmpty() ? nullptr : find(table, key);
    const QString helpHint =
        key.isEmpty() ? QStringLiteral("q50ctl --help") : QStringLiteral("q50ctl %1 --help").arg(key);
    // Runs before --help is answered, so "q50ctl update --kind scene --help" is still a usage
    // error.
    checkOptions(args, line, command, key, helpHint);

    // --version is answered first, even when --help or a command is also given.
    if (line.isSet("version")) {
        ctx.out.write(
            1, QStringLiteral("q50ctl %1\n").arg(QCoreApplication::applicationVersion()).toLocal8Bit());
        return ExitDone;
    }
    const bool help = line.isSet("help") || helpWord;
    // A run without a command prints the overview but exits with ExitUsage, unless help was asked
    // for.
    if (help || !command) {
        ctx.out.write(1, (command ? commandHelp(*command) : overview(table)).toLocal8Bit());
        return help ? ExitDone : ExitUsage;
    }

    setUp(ctx, line, *command);
    // command is not null here, so words is not empty. After removing the command name, presets
    // keeps its operation as the first word.
    words.removeFirst();
    // A negative count skips the check, and the handler checks its own words. For backup, a count
    // of 1 makes "q50ctl backup" fail with "backup: name one .ept file (q50ctl backup --help)".
    if (command->words >= 0 && words.size() != command->words)
        throw CliError(ExitUsage, QStringLiteral("%1: %2 (%3)")
                                      .arg(name, QLatin1String(command->wordsRule), helpHint)
                                      .toStdString());
    // The handler's return value becomes the exit code. CliError thrown above or inside the
    // handler carries its own exit code instead.
    return command->handler(ctx, Invocation{line, words});
}
