#pragma once
// A run that changes a mixer (a firmware update, a memory transfer, a preset transfer) holds a
// BusyRun for its whole length. Closing another copy of the tool ends every idle copy, but one
// that is busy keeps running: a mixer left half-written may not start again.
//
// The count is process-wide. The first guard calls the marker's begin, the last one its end;
// the shell installs a marker that other processes can see (a lock that this process holds
// while it runs), tests install their own.
#include <functional>

// What the user is told, before a run starts, when BusyRun::unmarked() says it goes unmarked.
inline constexpr const char* kUnmarkedRunWarning =
    "This copy of the tool cannot mark itself busy (the temporary folder cannot be written): "
    "closing another copy of the tool now could end this one in the middle of its work.";

class BusyRun {
  public:
    BusyRun();
    ~BusyRun();
    BusyRun(const BusyRun&) = delete;
    BusyRun& operator=(const BusyRun&) = delete;

    // Whether any guard of this process is alive.
    static bool active();

    // Whether the runs under way go unmarked: a marker is installed and its begin could not
    // mark this process (nowhere to keep the mark). Other copies then see it as idle, and
    // closing one of them ends this one; whoever starts a run tells the user so before it starts.
    static bool unmarked();

    // begin runs when the first guard is taken and says whether it marked the process, end runs
    // when the last one is released; both on the thread that takes or releases that guard.
    // Empty functions: nothing is marked, and nothing is said about it.
    static void setMarker(std::function<bool()> begin, std::function<void()> end);
};
