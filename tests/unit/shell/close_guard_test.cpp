/*
 * Tests CloseGuard, which decides whether a request to close the window is held back. Once ready
 * is set, the first request that blocks opens a 5 s span; requests block until 5 s after it, and a
 * further set_ready(true) opens a new span. Clearing ready or setting closing lets requests
 * through, and a request let through while closing opens no span. Time comes from an injected
 * source, here a FakeClock the test sets, so the span's edge is checked to the millisecond.
 */
#include "shell/close_guard.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quillo {
namespace {

using namespace std::chrono_literals;

// The monotonic clock is faked so the 5 s span can be checked at its exact edge.
struct FakeClock {
    // Starts well past the clock's epoch, so stepping it back 60 s in a test stays a positive
    // time.
    CloseGuard::Clock::time_point now{CloseGuard::Clock::duration(1'000'000'000'000)};
    std::function<CloseGuard::Clock::time_point()> source() {
        // Captures `this`: each test declares the clock before the guard, so the guard is
        // destroyed first and never calls into a dead clock.
        return [this] { return now; };
    }
};

struct Step {
    const char* what;
    std::chrono::milliseconds at;  // since the start of the test
    enum Action { ask, arm, disarm, close } action;
    // Only read for ask steps.
    bool blocks = false;  // the answer expected for `ask`
};

TEST(CloseGuard, HoldsForFiveSecondsFromTheFirstHeldRequest) {
    // The span runs from the first held request at 2 s, not from arming at 1 s, so 6.999 s blocks
    // and 7.000 s does not.
    const Step steps[] = {
        {"never armed", 0ms, Step::ask, false},
        {"never armed, again", 100ms, Step::ask, false},
        {"", 1'000ms, Step::arm},
        {"first request opens the span", 2'000ms, Step::ask, true},
        {"2 s later", 4'000ms, Step::ask, true},
        {"4.999 s after the first", 6'999ms, Step::ask, true},
        {"5.000 s after the first", 7'000ms, Step::ask, false},
        {"and later still", 9'000ms, Step::ask, false},
        {"", 9'500ms, Step::arm},
        {"arming again opens a new span", 10'000ms, Step::ask, true},
        {"4.999 s into the new span", 14'999ms, Step::ask, true},
        {"5.5 s into it", 15'500ms, Step::ask, false},
        {"", 16'000ms, Step::arm},
        {"", 16'000ms, Step::disarm},
        {"disarmed passes at once", 16'100ms, Step::ask, false},
        {"", 17'000ms, Step::arm},
        {"", 17'000ms, Step::close},
        {"closing passes", 17'100ms, Step::ask, false},
    };
    FakeClock clock;
    CloseGuard guard(clock.source());
    const auto start = clock.now;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Times count from the start, not from the last step, so two steps may share one time.
        clock.now = start + step.at;
        switch (step.action) {
            case Step::ask:
                EXPECT_EQ(guard.blocks(), step.blocks);
                break;
            case Step::arm:
                guard.set_ready(true);
                break;
            case Step::disarm:
                guard.set_ready(false);
                break;
            case Step::close:
                // closing is set directly on its atomic; no setter is called for it.
                guard.closing.store(true);
                break;
        }
    }
}

TEST(CloseGuard, ADisarmedRequestRecordsNothing) {
    FakeClock clock;
    CloseGuard guard(clock.source());
    guard.ready.store(true);
    guard.closing.store(true);
    // Blocked neither way here, since closing lets the request through.
    EXPECT_FALSE(guard.blocks());
    clock.now += 10s;
    guard.closing.store(false);
    // Had the request while closing been recorded, this one would be 10 s past it.
    EXPECT_TRUE(guard.blocks());
}

TEST(CloseGuard, AClockThatReadsEarlierCountsAsNoTimeElapsed) {
    FakeClock clock;
    CloseGuard guard(clock.source());
    guard.set_ready(true);
    EXPECT_TRUE(guard.blocks());
    // Going back must neither end the span nor count as a long wait.
    clock.now -= 60s;
    EXPECT_TRUE(guard.blocks());
}

TEST(CloseGuard, TheScriptTellsThePage) {
    EXPECT_EQ(close_requested_script, "window.dispatchEvent(new Event('quillo:close-requested'))");
    // 57 characters; pinned so any change to the script shows here.
    EXPECT_EQ(close_requested_script.size(), 57u);
}

}  // namespace
}  // namespace quillo
