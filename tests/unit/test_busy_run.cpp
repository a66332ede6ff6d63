// The process-wide count of runs that change a mixer: the marker other copies see is set once
// by the first run and cleared by the last one, however the runs overlap.
#include "protocol/BusyRun.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {
// Records each marker callback. Its begin callback returns true, meaning the mark was taken; the
// destructor removes the marker.
struct MarkerLog {
    std::vector<std::string> events;
    MarkerLog() {
        BusyRun::setMarker(
            [this] {
                events.push_back("begin");
                return true;
            },
            [this] { events.push_back("end"); });
    }
    ~MarkerLog() { BusyRun::setMarker({}, {}); }
};
} // namespace

TEST(BusyRun, OverlappingRunsMarkTheProcessOnceFromFirstToLast) {
    MarkerLog log;
    EXPECT_FALSE(BusyRun::active());
    {
        // Held in an optional so it can end before the nested scope does, which makes the runs end
        // out of nesting order.
        std::optional<BusyRun> firmware(std::in_place);
        EXPECT_TRUE(BusyRun::active());
        {
            // A second overlapping run adds no second "begin".
            BusyRun preset;
            EXPECT_EQ(log.events, std::vector<std::string>{"begin"});
        }
        // The preset transfer ended first: the firmware update still holds the mark.
        EXPECT_TRUE(BusyRun::active());
        EXPECT_EQ(log.events, std::vector<std::string>{"begin"});
        firmware.reset();
        EXPECT_FALSE(BusyRun::active());
    }
    EXPECT_EQ(log.events, (std::vector<std::string>{"begin", "end"}));
    { BusyRun again; }
    EXPECT_EQ(log.events, (std::vector<std::string>{"begin", "end", "begin", "end"}));
}

// Installing a marker while a run is alive calls its begin at once; replacing it with an empty one
// calls the old end. At the end of the block, the destructor of log clears the reinstalled marker
// while `running` still keeps the process active.
TEST(BusyRun, AMarkerInstalledDuringARunMarksItAndEndsWithIt) {
    BusyRun running;
    {
        MarkerLog log;
        EXPECT_EQ(log.events, std::vector<std::string>{"begin"});
        BusyRun::setMarker({}, {});
        EXPECT_EQ(log.events, (std::vector<std::string>{"begin", "end"}));
        BusyRun::setMarker(
            [&] {
                log.events.push_back("begin");
                return true;
            },
            [&] { log.events.push_back("end"); });
    }
    EXPECT_TRUE(BusyRun::active());
}

TEST(BusyRun, RunsOnManyThreadsLeaveItIdle) {
    int begins = 0;
    int ends = 0;
    // The begin callback always returns true, so every first run takes the mark.
    BusyRun::setMarker([&] { return ++begins > 0; }, [&] { ++ends; });
    std::vector<std::thread> threads;
    // Four threads each create and end 2000 runs, so the count repeatedly rises from zero and
    // falls back to it concurrently; afterwards the number of begin calls must equal the number of
    // end calls.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i)
                BusyRun run;
        });
    for (auto& t : threads)
        t.join();
    BusyRun::setMarker({}, {});
    EXPECT_FALSE(BusyRun::active());
    EXPECT_EQ(begins, ends);
    EXPECT_GE(begins, 1);
}

TEST(BusyRun, AMarkerThatCannotMarkLeavesTheRunsUnmarkedUntilTheLastEnds) {
    bool canMark = false;
    // The begin callback returns canMark, which is false at first, so the first run's attempt to
    // mark fails.
    BusyRun::setMarker([&] { return canMark; }, [] {});
    EXPECT_FALSE(BusyRun::unmarked()) << "no run, nothing to say";
    {
        BusyRun export_;
        EXPECT_TRUE(BusyRun::unmarked());
        canMark = true;
        // canMark is now true, but this run is not the first, so begin is not called again and the
        // runs stay unmarked.
        BusyRun read;
        EXPECT_TRUE(BusyRun::unmarked()) << "the mark is taken once, by the first run";
    }
    // The last run has ended, so nothing is reported as unmarked, and the next first run marks
    // successfully.
    EXPECT_FALSE(BusyRun::unmarked());
    {
        BusyRun again;
        EXPECT_FALSE(BusyRun::unmarked());
    }
    BusyRun::setMarker({}, {});
    // With no marker installed, no run counts as unmarked.
    BusyRun unwatched;
    EXPECT_FALSE(BusyRun::unmarked()) << "without a marker nothing is said";
}

TEST(BusyRun, TheExclusiveRunNamedIsTheFirstStillAliveAndPlainRunsAreNone) {
    EXPECT_FALSE(BusyRun::exclusive());
    BusyRun read;
    EXPECT_FALSE(BusyRun::exclusive()) << "a preset read does not keep others out";
    EXPECT_EQ(BusyRun::refusalBeside(), "");
    {
        // Created first and held in an optional, so it can end while the later exclusive update is
        // still alive.
        std::optional<BusyRun> upload(std::in_place, ExclusiveRun{"The upload", "half of it"});
        BusyRun update(ExclusiveRun{"The update", "a target"});
        EXPECT_EQ(BusyRun::exclusive()->what, "The upload");
        EXPECT_EQ(BusyRun::exclusive()->stopLeaves, "half of it");
        upload.reset();
        // After the upload ends, the update is named and the refusal text is built from its what
        // string.
        EXPECT_EQ(BusyRun::refusalBeside(), "The update is under way: wait until it has ended.");
    }
    EXPECT_FALSE(BusyRun::exclusive());
    // The plain read run is still alive, so the process is active even though no exclusive run
    // remains.
    EXPECT_TRUE(BusyRun::active());
}
