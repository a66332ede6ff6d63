/*
 * Tells whether the standard streams are terminals and how large the output terminal is, with
 * isatty and ioctl on POSIX and the console API on Windows. The width comes from a positive,
 * all-digit COLUMNS first.
 */
#include "cli/Terminal.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {
int columnsFromEnvironment() {
    const char* text = std::getenv("COLUMNS");
    if (!text || !*text)
        return 0;
    // Only a whole positive number counts; "80x" or " 80" are not widths.
    int columns = 0;
    // Digits only; the check above 100000 stops the loop before the next multiply could overflow
    // an int, and "0" gives 0, the same as unset.
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || columns > 100000)
            return 0;
        columns = columns * 10 + (*c - '0');
    }
    return columns;
}
} // namespace

#ifdef _WIN32

bool stdoutIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

bool stdinIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

bool stderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

int terminalColumns() {
    // COLUMNS wins over what the console reports.
    if (const int columns = columnsFromEnvironment(); columns > 0)
        return columns;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    // The visible window, not the buffer; its edges are inclusive, so Left 0 and Right 79 give 80
    // columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int terminalLines() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    return info.srWindow.Bottom - info.srWindow.Top + 1;
}

bool enableTerminalSequences() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode))
        return false;
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
    // A console with the mode already on gives true without a change; otherwise it is asked to
    // turn it on.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

#else

bool stdoutIsTerminal() {
    return isatty(fileno(stdout)) != 0;
}

bool stdinIsTerminal() {
    return isatty(fileno(stdin)) != 0;
}

bool stderrIsTerminal() {
    return isatty(fileno(stderr)) != 0;
}

int terminalColumns() {
    if (const int columns = columnsFromEnvironment(); columns > 0)
        return columns;
    winsize size{};
    if (ioctl(fileno(stdout), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

int terminalLines() {
    winsize size{};
    if (ioctl(fileno(stdout), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_row;
}

bool enableTerminalSequences() {
    // Terminals here are taken to act on the sequences without being asked.
    return true;
}

#endif
