#pragma once
// q50ctl's options, and a command line taken apart into options, words and what names no option.
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

struct Opt {
    const char* name;
    char shortName;    // 0: none
    const char* value; // null: a switch
    const char* help;
};

// Every option of q50ctl, in the order its help lists them.
const std::vector<Opt>& allOptions();
const Opt* findLong(const QString& name);
// "--device (-d)", "--all": an option as messages name it.
QString spelled(const Opt& o);

// The command line taken apart: options with their values, the words, and what names no option.
struct CommandLine {
    enum class Role { Option, Word, Unknown, EndOfOptions };
    std::vector<Role> roles; // one for each argument after the program's name
    std::vector<std::pair<const Opt*, QString>> options;
    QStringList words;            // in order; the first is the command
    QString unknown;              // the first argument that names no option
    const Opt* missing = nullptr; // an option given last, without its value

    bool isSet(const char* name) const;
    // The last value given, as the last one given wins.
    QString value(const char* name) const;
    // The option's whole number, `fallback` when it is not given; anything else than a number from
    // min to max is a usage error that names the option.
    int number(const char* name, int fallback, int min, int max) const;
};

// args as the process got them, the program's name first.
CommandLine takeApart(const QStringList& args);

// The same command with the words from the first unknown option on after "--", so that a word
// that begins with a dash is taken as a word.
QString withWordsAfterDashes(const QStringList& args, const CommandLine& c);
