#pragma once
// A run that changes a mixer (a firmware update, a memory transfer, a preset transfer) holds a
// BusyRun for its whole length. Closing another copy of the tool ends every idle copy, but one
// that is busy keeps running: a mixer left half-written may not start again.
//
// The count is process-wide. The first guard calls the marker's begin, the last one its end;
// the shell installs a marker that other processes can see (a lock that this process holds
// while it runs), tests install their own.
#include <functional>
#include <optional>
#include <string>

// What the user is told, before a run starts, when BusyRun::unmarked() says it goes unmarked.
inline constexpr const char* kUnmarkedRunWarning =
    "This copy of the tool cannot mark itself busy (the temporary folder cannot be written): "
    "closing another copy of the tool now could end this one in the middle of its work.";

// A run that must not be cut and that no other run may start beside on the same mixer (an update,
// the memory upload): the front ends refuse a second one and ask before a disconnect or close.
struct ExclusiveRun {
    // What runs, as a sentence's subject: "The memory upload to the mixer".
    std::string what;
    // What stopping it now would leave: "the mixer's memory part old, part new; ...".
    std::string stopLeaves;
};

// The firmware update as an exclusive run.
inline constexpr const char* kFirmwareUpdateRun = "The firmware update";
inline constexpr const char* kFirmwareUpdateStopLeaves =
    "the target under way half-written, and it must be programmed again";

class BusyRun {
  public:
    BusyRun();
    // A run that is exclusive for as long as this guard lives.
    explicit BusyRun(ExclusiveRun run);
    ~BusyRun();
    BusyRun(const BusyRun&) = delete;
    BusyRun& operator=(const BusyRun&) = delete;

    // Whether any guard of this process is alive.
    static bool active();

    // The exclusive run under way (the first one still alive), or nothing.
    static std::optional<ExclusiveRun> exclusive();
    // What the user is told when another run must not start beside the exclusive one under way;
    // empty when none runs.
    static std::string refusalBeside();

    // Whether the runs under way go unmarked: a marker is installed and its begin could not
    // mark this process (nowhere to keep the mark). Other copies then see it as idle, and
    // closing one of them ends this one; whoever starts a run tells the user so before it starts.
    static bool unmarked();

    // begin runs when the first guard is taken and says whether it marked the process, end runs
    // when the last one is released; both on the thread that takes or releases that guard.
    // Empty functions: nothing is marked, and nothing is said about it.
    static void setMarker(std::function<bool()> begin, std::function<void()> end);
};
