#pragma once
// A run that changes a mixer (a firmware update, a memory transfer, a preset transfer) holds a
// BusyRun for its whole length. Closing another copy of the tool ends every idle copy, but one
// that is busy keeps running: a mixer left half-written may not start again.
//
// The count is process-wide. The first guard calls the marker's begin, the last one its end;
// the shell installs a marker that other processes can see (a lock file holding this process's
// id), tests install their own.
#include <functional>

class BusyRun {
  public:
    BusyRun();
    ~BusyRun();
    BusyRun(const BusyRun&) = delete;
    BusyRun& operator=(const BusyRun&) = delete;

    // Whether any guard of this process is alive.
    static bool active();

    // begin runs when the first guard is taken, end when the last one is released; both on the
    // thread that takes or releases that guard. Empty functions: nothing is marked.
    static void setMarker(std::function<void()> begin, std::function<void()> end);
};
