#pragma once
// q50ctl's commands, one entry each: its name, its line in the overview, its help, the options it
// takes and its handler. The overview, each command's help, the check of its options and words,
// and the call of its handler all read this one table.
#include "cli/CommandLine.h"
#include "cli/Context.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

// What --device means to a command.
enum class DeviceUse {
    Mixer,  // the mixer to work on; without it $Q50CTL_DEVICE, else discovery
    Probe,  // discover: the one address or port to probe; no $Q50CTL_DEVICE, --expect alone
    Filter, // history: a text that picks the logbook's entries; no mixer is reached
};

// What a handler is given besides the context, which already holds the common options.
struct Invocation {
    const CommandLine& line;
    // The words after the command's first word: a preset operation's name ("rename") comes first.
    QStringList words;
};

struct CommandEntry {
    const char* name = nullptr;        // "update"; "presets rename" for an operation of a command
    const char* synopsis = nullptr;    // its words after the name in the overview ("FILE.ept"), if any
    const char* summary = nullptr;     // its line in the overview; null: not listed (an operation)
    const char* syntax = nullptr;      // its help's "Usage: q50ctl" line
    const char* description = nullptr; // its help
    std::vector<const char*> options;  // every option it takes, besides --help
    std::vector<std::pair<const char*, const char*>> helpFor{}; // an option's help worded for it
    bool takesWords = true;          // file names, kinds, places: the ones a dash may begin
    int words = -1;                  // how many words it takes; -1: its handler checks them
    const char* wordsRule = nullptr; // the usage error when `words` are not given
    DeviceUse device = DeviceUse::Mixer;
    std::function<int(Context&, const Invocation&)> handler;
};

// In the order the overview lists them, each operation after its command.
const std::vector<CommandEntry>& commandTable();

// Runs the command line (the program's name first) with the commands of `table`: its help, or its
// handler once its options and words passed and `ctx` holds the common options. Returns the exit
// code; usage errors and failures are thrown as CliError. Help goes through ctx.out.write.
int runCommandLine(const QStringList& args, Context& ctx,
                   const std::vector<CommandEntry>& table = commandTable());
