#include "cli/Interrupt.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#endif

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_interrupts{0};

namespace {

// A supervisor may pass one interrupt on twice (`timeout` signals the child and its process
// group), and SIGINT and SIGTERM may come together: what comes within this time of the press
// before it is that same press.
constexpr std::int64_t kSamePressMs = 500;
std::atomic<std::int64_t> g_lastPressMs{-1};

// The monotonic clock in milliseconds; clock_gettime is safe to call in a signal handler.
std::int64_t monotonicMs() {
#ifdef _WIN32
    return std::int64_t(GetTickCount64());
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#endif
}

void count() {
    const std::int64_t now = monotonicMs();
    const std::int64_t last = g_lastPressMs.load();
    if (last >= 0 && now - last < kSamePressMs)
        return;
    g_lastPressMs = now;
    g_interrupts.fetch_add(1);
    g_interrupted = true;
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        count();
        return TRUE;
    default:
        return FALSE;
    }
}
#else
void onSignal(int) {
    count();
}
#endif

} // namespace

void installInterruptHandlers() {
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    // Calls the signal lands in are taken up again (output is not cut short); the waits that must
    // end look at the count themselves, and poll() returns on a signal in any case.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
#endif
}

std::optional<QString> readAnswerLine() {
    std::string line;
#ifdef _WIN32
    // The console ends a waiting read when Ctrl+C is pressed; the count then tells why.
    char buffer[256];
    while (!g_interrupted) {
        if (!std::fgets(buffer, sizeof buffer, stdin))
            return std::nullopt;
        line += buffer;
        if (!line.empty() && line.back() == '\n')
            break;
    }
#else
    // Byte by byte after a poll, so that nothing past the line is taken from the terminal and a
    // signal is seen within the poll's period whatever the terminal does.
    for (;;) {
        if (g_interrupted)
            return std::nullopt;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0)
            continue;
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        if (c == '\n')
            break;
        line += c;
    }
#endif
    if (g_interrupted)
        return std::nullopt;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
}
