// q50ctl's command table: every entry has its help, takes only options that exist, is listed
// where people look for it, and a command line that names it reaches its own handler with its
// words, or is refused saying which words it takes.
#include "cli/CommandTable.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <QSet>

#include <optional>

namespace {

QStringList nameWords(const CommandEntry& c) {
    return QString::fromLatin1(c.name).split(QLatin1Char(' '));
}

// Runs a command line through `table` with the output kept, and no default mixer of the shell.
struct CtlRun {
    int code = -1;
    std::optional<CliError> error;
    QString out;

    CtlRun(const std::vector<CommandEntry>& table, const QStringList& args) {
        const QByteArray device = qgetenv("Q50CTL_DEVICE");
        qunsetenv("Q50CTL_DEVICE");
        Context ctx;
        ctx.out.write = [this](int stream, const QByteArray& bytes) {
            if (stream == 1)
                out += QString::fromLocal8Bit(bytes);
        };
        try {
            code = runCommandLine(QStringList{QStringLiteral("q50ctl")} + args, ctx, table);
        } catch (const CliError& e) {
            error = e;
            code = e.code();
        }
        if (!device.isNull())
            qputenv("Q50CTL_DEVICE", device);
    }
};

// The options part of a help text: "--name" of each option it lists.
QSet<QString> listedOptions(const QString& help) {
    QSet<QString> names;
    const QString options = help.mid(help.indexOf(QLatin1String("\nOptions:\n")));
    for (const QString& line : options.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("  -")) || line.startsWith(QLatin1String("      --")))
            names << line.mid(line.indexOf(QLatin1String("--"))).section(QLatin1Char(' '), 0, 0);
    return names;
}

} // namespace

TEST(CliCommandTable, EveryEntryHasItsHelpListsItsOwnOptionsAndIsInTheOverview) {
    const std::vector<CommandEntry>& table = commandTable();
    ASSERT_FALSE(table.empty());
    const CtlRun overview(table, {QStringLiteral("--help")});
    ASSERT_EQ(overview.code, 0);
    QSet<QString> names;
    for (const CommandEntry& c : table) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        EXPECT_FALSE(names.contains(name)) << "listed twice";
        names << name;
        ASSERT_TRUE(c.handler) << "no handler";
        ASSERT_TRUE(c.syntax && c.description && *c.description) << "no help";
        EXPECT_TRUE(name == QLatin1String(c.syntax) || QString::fromLatin1(c.syntax).startsWith(name + ' '))
            << "the usage line begins with the command: " << c.syntax;
        EXPECT_TRUE(c.words < 0 || c.wordsRule) << "a word count without its message";
        if (nameWords(c).size() == 1) {
            ASSERT_TRUE(c.summary) << "a command the overview does not list";
            EXPECT_TRUE(
                overview.out.contains("\n  " + name + (c.synopsis ? QString(' ') + c.synopsis : " ")));
        } else {
            EXPECT_TRUE(names.contains(nameWords(c).first())) << "an operation before its command";
        }

        QSet<QString> options{QStringLiteral("--help")};
        for (const char* o : c.options) {
            EXPECT_NE(findLong(QLatin1String(o)), nullptr) << "no option --" << o;
            options << QStringLiteral("--") + QLatin1String(o);
        }
        for (const auto& [o, help] : c.helpFor)
            EXPECT_TRUE(options.contains(QStringLiteral("--") + QLatin1String(o)))
                << "help worded for --" << o << ", which it does not take";

        const CtlRun help(table, nameWords(c) + QStringList{QStringLiteral("--help")});
        EXPECT_EQ(help.code, 0);
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: q50ctl %1\n\n%2\n\nOptions:\n")
                                            .arg(QLatin1String(c.syntax), QLatin1String(c.description))))
            << help.out.toStdString();
        EXPECT_EQ(listedOptions(help.out), options) << help.out.toStdString();
        EXPECT_EQ(CtlRun(table, QStringList{QStringLiteral("help")} + nameWords(c)).out, help.out);
    }
}

// Each handler is replaced by one that records its call: what the table's checks and the call
// do with a command line, whatever the real handler would do with the mixer.
TEST(CliCommandTable, EachEntryReachesItsOwnHandlerWithItsWordsAndNoOther) {
    struct Call {
        QString entry;
        QStringList words;
    };
    std::vector<Call> calls;
    std::vector<CommandEntry> table = commandTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const QString entry = QString::fromLatin1(table[i].name);
        table[i].handler = [&calls, entry, i](Context&, const Invocation& invocation) {
            calls.push_back({entry, invocation.words});
            return int(100 + i);
        };
    }

    for (std::size_t i = 0; i < table.size(); ++i) {
        const CommandEntry& c = table[i];
        SCOPED_TRACE(c.name);
        const QStringList name = nameWords(c);
        QStringList words = name.mid(1); // an operation's name is its handler's first word
        for (int w = 0; w < c.words; ++w)
            words << QStringLiteral("word%1.ept").arg(w + 1);
        calls.clear();
        const CtlRun run(table, name.mid(0, 1) + words);
        EXPECT_FALSE(run.error) << (run.error ? run.error->what() : "");
        EXPECT_EQ(run.code, int(100 + i));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].entry, QLatin1String(c.name));
        EXPECT_EQ(calls[0].words, words);

        if (c.words < 0)
            continue;
        // One word more, or one fewer, is refused before the handler, saying what it takes.
        for (const QStringList& wrong : {words + QStringList{QStringLiteral("more")}, words.mid(1)}) {
            if (wrong.size() == words.size())
                continue;
            calls.clear();
            const CtlRun refused(table, name.mid(0, 1) + wrong);
            ASSERT_TRUE(refused.error) << wrong.join(' ').toStdString();
            EXPECT_EQ(refused.error->code(), ExitUsage);
            EXPECT_EQ(
                QString::fromStdString(refused.error->what()),
                QStringLiteral("%1: %2 (q50ctl %1 --help)").arg(name.first(), QLatin1String(c.wordsRule)));
            EXPECT_TRUE(calls.empty());
        }
    }
}
