#include <gtest/gtest.h>

#include "harness.h"

namespace quillo::test {
namespace {

struct ProbeCase {
    const char* scenario;
    std::string expected_output;
    int status;
};

class FrameworkEvents : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(FrameworkEvents, ReachTheHandlersInOrder) {
    const ProbeCase& c = GetParam();
    TempDir home;
    Process probe({QUILLO_FRAMEWORK_PROBE, c.scenario}, app_environment(home.path()));
    EXPECT_EQ(probe.wait_exit(60s), c.status) << probe.err();
    EXPECT_EQ(probe.out(), c.expected_output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameworkEvents,
    ::testing::Values(
        // A window close asked for by the program raises the close request a user's close
        // raises; once the last window is gone, an exit request without a code follows.
        ProbeCase{"close",
                  "close requested, prevented\n"
                  "close requested, allowed\n"
                  "window destroyed main\n"
                  "exit requested no code\n"
                  "exit 1 code=0\n",
                  0},
        // An exit with a status carries it to the handler and out of the process.
        ProbeCase{"exit-code",
                  "exit requested code=3\n"
                  "exit 1 code=3\n"
                  "window destroyed main\n",
                  3},
        ProbeCase{"exit-from-thread",
                  "exit requested code=4\n"
                  "exit 1 code=4\n"
                  "window destroyed main\n",
                  4}),
    [](const auto& info) {
        std::string name = info.param.scenario;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

}  // namespace
}  // namespace quillo::test
