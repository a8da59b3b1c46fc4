#include "platform/framework/reload_pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillo::platform {
namespace {

using namespace std::chrono_literals;
using Clock = ReloadPacing::Clock;

// One end of the page's web process: when it came after the previous end's reload was due
// (the time the page stayed up), and what the pacing answers.
struct End {
    Clock::duration up;
    Clock::duration pause;
    bool grew;
};

struct Case {
    std::string name;
    std::vector<End> ends;
};

// The clock is the test's own: the pacing only ever sees the times it is given.
class ReloadPacingTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReloadPacingTest, WaitsAsThePageKeepsEnding) {
    ReloadPacing pacing;
    Clock::time_point now{};  // any start will do
    Clock::duration due{};
    int i = 0;
    for (const End& end : GetParam().ends) {
        now += due + end.up;
        ReloadPacing::Reload reload = pacing.after_end(now);
        EXPECT_EQ(reload.pause, end.pause) << "end " << i;
        EXPECT_EQ(reload.pause_grew, end.grew) << "end " << i;
        due = reload.pause;
        ++i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ReloadPacingTest,
    ::testing::Values(
        Case{"LoneEndsReloadAtOnce", {{0s, 0s, false}, {60s, 0s, false}, {10min, 0s, false}}},
        Case{"RepeatedEndsDoubleThePauseUpToItsBound",
             {{0s, 0s, false},
              {1s, 1s, true},
              {1s, 2s, true},
              {1s, 4s, true},
              {1s, 8s, true},
              {1s, 16s, true},
              {1s, 30s, true},
              {1s, 30s, false},
              {59s, 30s, false}}},
        Case{"APageUpForAMinuteAfterItsReloadStartsAfresh",
             {{0s, 0s, false}, {1s, 1s, true}, {1s, 2s, true}, {60s, 0s, false}, {1s, 1s, true}}},
        Case{"JustUnderAMinuteStillCountsAsAgain",
             {{0s, 0s, false}, {60s - 1ms, 1s, true}, {60s - 1ms, 2s, true}}},
        // Another load came before the waiting reload and its page ended at once.
        Case{"AnEndBeforeTheReloadWasDueCountsAsAgain",
             {{0s, 0s, false}, {0s, 1s, true}, {-500ms, 2s, true}, {-2s, 4s, true}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillo::platform
