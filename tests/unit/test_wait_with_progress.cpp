// The timed wait of the reboot wait and the pauses: its countdown, its ticks and its stop.
#include "firmware/WaitWithProgress.h"
#include "support/Fakes.h"

#include <gtest/gtest.h>

#include <vector>

TEST(WaitWithProgress, CountsEveryWholeSecondDownAndLastsAtLeastTheWait) {
    FakePump pump;
    std::vector<int> countdown;
    int ticks = 0;
    const int64_t start = pump.now;
    const int64_t elapsed = waitWithProgress(
        pump, 3,
        [&](int32_t left) {
            if (countdown.empty() || countdown.back() != left)
                countdown.push_back(left);
        },
        [&](int32_t ms) {
            EXPECT_GE(ms, 0);
            EXPECT_LT(ms, 1000);
            ++ticks;
        });
    EXPECT_GE(elapsed, 3000);
    EXPECT_EQ(pump.now - start, elapsed);
    EXPECT_EQ(countdown, (std::vector<int>{3, 2, 1}));
    // Passes a few milliseconds apart: callbacks keep the window alive without spinning a core.
    EXPECT_GT(ticks, 100);
    EXPECT_LE(ticks, 3000);
}

// A command line's passes are farther apart; whatever their length, the wait ends when its time is
// up and not a pass later, and still counts every second down.
TEST(WaitWithProgress, EndsOnTimeWhateverThePass) {
    for (int32_t pass : {5, 50, 70, 400}) {
        SCOPED_TRACE(pass);
        FakePump pump;
        std::vector<int> countdown;
        const int64_t start = pump.now;
        const int64_t elapsed = waitWithProgress(
            pump, 3,
            [&](int32_t left) {
                if (countdown.empty() || countdown.back() != left)
                    countdown.push_back(left);
            },
            {}, {}, pass);
        EXPECT_EQ(elapsed, 3000);
        EXPECT_EQ(pump.now - start, 3000);
        EXPECT_EQ(countdown, (std::vector<int>{3, 2, 1}));
    }
}

TEST(WaitWithProgress, OfNoSecondsCallsNothing) {
    FakePump pump;
    int calls = 0;
    for (int seconds : {0, -5})
        EXPECT_EQ(waitWithProgress(
                      pump, seconds, [&](int32_t) { ++calls; }, [&](int32_t) { ++calls; }),
                  0);
    EXPECT_EQ(calls, 0);
}

// A close or a Ctrl+C ends the wait at once, whichever second it is in; until then every second
// is counted down as without a stop.
TEST(WaitWithProgress, EndsAtOnceWhenAskedToStop) {
    const struct {
        int64_t stopAtMs; // on the wait's clock
        std::vector<int> countdown;
    } cases[] = {{0, {}}, {1500, {3, 2}}, {2995, {3, 2, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopAtMs);
        FakePump pump;
        const int64_t start = pump.now;
        std::vector<int> countdown;
        const int64_t elapsed = waitWithProgress(
            pump, 3,
            [&](int32_t left) {
                if (countdown.empty() || countdown.back() != left)
                    countdown.push_back(left);
            },
            {}, [&] { return pump.now - start >= c.stopAtMs; });
        EXPECT_EQ(countdown, c.countdown);
        EXPECT_GE(elapsed, c.stopAtMs);
        EXPECT_LT(elapsed, c.stopAtMs + 10) << "ended within a pass";
    }
}
