#include "platform/framework/termination_signals.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace quillo::platform {
namespace {

// Before any watch: a signal during start-up, blocked or held, leaves the process running and
// reaches the watch once there is one. First in this file, so that no watch is in place yet.
TEST(HeldTerminationSignals, ReachTheWatchOnceThereIsOne) {
    block_termination_signals();
    ASSERT_EQ(raise(SIGHUP), 0);
    hold_termination_signals();
    // The loop runs before the watch is there: the signal is kept, not lost.
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
    std::vector<int> arrived;
    watch_termination_signals([&](int signal) { arrived.push_back(signal); });
    while (arrived.empty()) g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(arrived, std::vector<int>{SIGHUP});
}

class TerminationSignals : public ::testing::TestWithParam<int> {
  protected:
    static void SetUpTestSuite() {
        watch_termination_signals([](int signal) { arrived().push_back(signal); });
    }
    static std::vector<int>& arrived() {
        static std::vector<int> signals;
        return signals;
    }
};

// Each signal of a logout, a shutdown or a terminal's quit reaches the main loop as a request
// to quit, once, and leaves the process running; the app decides what happens next.
TEST_P(TerminationSignals, ReachTheMainLoopOnceAndLeaveTheProcessRunning) {
    arrived().clear();
    ASSERT_EQ(raise(GetParam()), 0);
    while (arrived().empty()) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(arrived(), std::vector<int>{GetParam()});
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(arrived().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Each, TerminationSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
}  // namespace quillo::platform
