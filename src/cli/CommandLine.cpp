/*
 * Defines the program's option table and a parser, takeApart, that reads the arguments once, left
 * to right. It gives each argument after the program's name a Role and collects the options with
 * their values, the plain words, the first argument that names no option and the first option left
 * without its value. The CommandLine accessors read the collected options back, and the last
 * occurrence of an option wins. withWordsAfterDashes relies on the roles from the same takeApart
 * call to rebuild the command with the unknown dash words moved after "--".
 */
#include "cli/CommandLine.h"

#include "cli/Exit.h"

#include <QRegularExpression>

#include <algorithm>

// The table is built once, on the first call, and lives until the program ends. The pointers that
// findLong and findShort return, and those that CommandLine::options holds, point into it.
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

// A linear scan by exact long name: "device" finds the device entry, while "dev" or "Device" finds
// nothing and gives nullptr.
const Opt* findLong(const QString& name) {
    for (const Opt& o : allOptions())
        if (name == QLatin1String(o.name))
            return &o;
    return nullptr;
}

namespace {

// Options whose shortName is 0 have no letter, so the test skips them. 'd' finds device, and any
// other letter gives nullptr.
const Opt* findShort(QChar c) {
    for (const Opt& o : allOptions())
        if (o.shortName && c == QLatin1Char(o.shortName))
            return &o;
    return nullptr;
}

} // namespace

// Gives "--device (-d)" for an option with a letter and "--all" for one without.
QString spelled(const Opt& o) {
    return o.shortName
               ? QStringLiteral("--%1 (-%2)").arg(QLatin1String(o.name), QString(QLatin1Char(o.shortName)))
               : QStringLiteral("--%1").arg(QLatin1String(o.name));
}

// True when the option appears at least once, even if it is a switch whose stored value is empty.
bool CommandLine::isSet(const char* name) const {
    return std::any_of(options.begin(), options.end(),
                       [&](const auto& o) { return qstrcmp(o.first->name, name) == 0; });
}

// Searches from the back, so "-d A -d B" gives "B". The result is also empty when the option is
// absent, so callers tell "not given" apart from "given empty" with isSet.
QString CommandLine::value(const char* name) const {
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (qstrcmp(it->first->name, name) == 0)
            return it->second;
    return {};
}

// The fallback is returned without a range check, which lets callers use an out-of-range fallback
// to mean "not given": "delay" uses -1 with a range of 0 to 600. A given value is always checked,
// so "--seconds 0" or "--seconds 3s" with a range of 1 to 3600 throws a usage error.
int CommandLine::number(const char* name, int fallback, int min, int max) const {
    if (!isSet(name))
        return fallback;
    bool ok = false;
    const QString text = value(name);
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

CommandLine takeApart(const QStringList& args) {
    CommandLine c;
    // One role for each argument after the program's name, and each starts as Word. The max with 0
    // keeps an empty args list from giving a size of -1.
    c.roles.assign(std::size_t(std::max<qsizetype>(0, args.size() - 1)), CommandLine::Role::Word);
    // Argument index i counts from 1 because index 0 is the program's name, so its role sits at i
    // - 1.
    auto role = [&](qsizetype i) -> CommandLine::Role& { return c.roles[std::size_t(i - 1)]; };
    bool optionsEnded = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Everything after "--" is a word, and so is a lone "-" because it is shorter than 2.
        if (optionsEnded || a.size() < 2 || !a.startsWith(QLatin1Char('-'))) {
            c.words << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            role(i) = CommandLine::Role::EndOfOptions;
            optionsEnded = true;
            continue;
        }
        // Records one option and marks argument i as an option. A switch gets an empty value. A
        // valued option takes its attached text, or else consumes the next argument whatever that
        // argument starts with, so "-d -y" sets the device to "-y". Only the first option left at
        // the end without a value is remembered.
        auto takeValue = [&](const Opt* o, const QString& attached, bool hasAttached) {
            role(i) = CommandLine::Role::Option;
            if (!o->value) {
                c.options.emplace_back(o, QString());
                return;
            }
            if (hasAttached) {
                c.options.emplace_back(o, attached);
            } else if (i + 1 < args.size()) {
                // The pre-increment also advances the outer loop, so the consumed value is not
                // read again as an argument.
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
        // With one dash, the long lookup is tried only for names longer than one letter: "-device"
        // acts as "--device", while "-d" and "-dX" go on to short parsing. An "=" is accepted only
        // for an option that takes a value, so "--yes=1" falls through to the unknown branch
        // below.
        if (whole && (isLong || name.size() > 1) && (eq < 0 || whole->value)) {
            // When eq is -1, body.mid(0) is the whole body, but hasAttached is false, so that text
            // is ignored.
            takeValue(whole, body.mid(eq + 1), eq >= 0);
            continue;
        }
        // Every unknown argument is marked Unknown, but only the first one is kept for the error
        // message.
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
        // One unknown letter rejects the whole argument and nothing from it is recorded, so "-yx"
        // sets neither yes nor anything else.
        if (!ok) {
            role(i) = CommandLine::Role::Unknown;
            if (c.unknown.isEmpty())
                c.unknown = a;
            continue;
        }
        for (std::size_t k = 0; k < found.size(); ++k) {
            const bool last = k + 1 == found.size();
            // Only the last option found can take a value. When its value was not attached,
            // hasAttached is false so that takeValue reads the next argument.
            if (last && valueNext)
                takeValue(found[k].first, QString(), false);
            else
                takeValue(found[k].first, found[k].second, found[k].first->value != nullptr);
        }
    }
    return c;
}

namespace {

// One word as a POSIX shell reads it back unchanged.
QString quoted(const QString& word) {
    // Characters that a POSIX shell leaves alone. The + makes an empty word fail the match, so the
    // empty word comes out as ''.
    static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9_./:@%+=,-]+$)"));
    if (plain.match(word).hasMatch())
        return word;
    QString w = word;
    // Each ' becomes '\'' (close the quote, an escaped quote, reopen), so it's comes out as
    // 'it'\''s'.
    return QLatin1Char('\'') + w.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

} // namespace

// Example: "q50ctl presets rename scene 6 -Intro- -y" has -Intro- as its first unknown argument
// and gives "q50ctl -y presets rename scene 6 -- -Intro-". Options come first, together with the
// value arguments marked Option, and a "--" that was given is dropped and written once in its new
// place.
QString withWordsAfterDashes(const QStringList& args, const CommandLine& c) {
    QStringList options, head, rest;
    // Turns true at the first unknown argument. Every word from there on goes after "--", next to
    // the unknown ones, in their original order.
    bool dashWordSeen = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        // c.roles holds one role for each argument after the program's name, so c must come from
        // takeApart on these same args.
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
    // The program is always written as q50ctl rather than args[0], so the printed command does not
    // depend on the path it was started by.
    return (QStringList{QStringLiteral("q50ctl")} + options + head + QStringList{QStringLiteral("--")} + rest)
        .join(QLatin1Char(' '));
}
