#pragma once
// What q50ctl needs to know of the terminal its output goes to. Plain C++ with the platform
// split kept in the one .cpp, so that the Windows build compiles the same calls.

// True when standard output (input, error) is a terminal.
bool stdoutIsTerminal();
bool stdinIsTerminal();
bool stderrIsTerminal();

// Columns of the terminal standard output goes to: COLUMNS when it is set to a positive number
// (a user or script that wants another width), else the terminal's own; 0 when not known.
int terminalColumns();
// Lines of that terminal; 0 when not known.
int terminalLines();

// Lets the terminal act on the cursor and erase sequences the progress lines use: a Windows
// console does only once asked to, other terminals always do. False when it cannot.
bool enableTerminalSequences();
