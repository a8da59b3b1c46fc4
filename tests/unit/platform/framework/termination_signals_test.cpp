#include "platform/framework/termination_signals.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace quillo::platform {
namespace {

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
