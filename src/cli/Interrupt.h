#pragma once
// Ctrl+C and SIGTERM (on Windows Ctrl+C, Ctrl+Break and the console's close). The handler only
// counts; every wait of q50ctl looks at the count and decides what a first and a second one
// mean where it is. Interrupts within half a second of a counted one are the same press.
#include <QString>

#include <atomic>
#include <optional>

// Set by the first interrupt; every wait looks at it.
extern std::atomic<bool> g_interrupted;
// How many presses came so far (interrupts within half a second of a counted one not counted).
extern std::atomic<int> g_interrupts;

void installInterruptHandlers();

// One line typed on standard input (a terminal), without its line end. Returns nothing when an
// interrupt comes first or the input ends: the question must never outlive Ctrl+C or SIGTERM.
std::optional<QString> readAnswerLine();
