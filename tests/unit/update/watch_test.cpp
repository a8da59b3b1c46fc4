/*
 * Runs watch_loop with recorded sleeps and scripted answers about whether the app is running, and
 * checks the order of the first delay, the single tidy, and each look and check. WatchSchedule's
 * defaults show as 20 seconds, then 21600 seconds (six hours).
 */
#include "update/watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillo {
namespace {

struct Stop {};

// The sleeps are recorded instead of waited for: a fake clock for a six-hour schedule.
TEST(WatchLoop, TidiesOnceThenChecksAfterTheFirstDelayThenAfterEachPauseWhileRunning) {
    std::vector<std::string> log;
    // The answers cycle true, false, true, true, so the second pass only looks and skips the
    // check.
    std::vector<bool> running{true, false, true, true};
    size_t looks = 0;
    int sleeps = 0;
    try {
        watch_loop(
            WatchSchedule{},
            [&](std::chrono::seconds d) {
                log.push_back("sleep " + std::to_string(d.count()));
                // The fifth sleep throws Stop, which ends the loop and is caught below.
                if (++sleeps == 5) throw Stop{};
            },
            [&] {
                log.push_back("look");
                return running[looks++ % running.size()];
            },
            [&] { log.push_back("check"); }, [&] { log.push_back("tidy"); });
    } catch (Stop) {
    }
    EXPECT_EQ(log, (std::vector<std::string>{"sleep 20", "tidy", "look", "check", "sleep 21600",
                                             "look", "sleep 21600", "look", "check", "sleep 21600",
                                             "look", "check", "sleep 21600"}));
}

}  // namespace
}  // namespace quillo
