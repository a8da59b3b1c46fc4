// Large calls and the main thread: the loop keeps answering, and a quit while many are in
// flight ends the app. Both load the machine, so they run alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

#include "harness.h"

namespace quillo::test {
namespace {

// While 20 calls of 15 MiB, all sent at once, are taken, read and answered, the main loop
// keeps answering: its longest stall stays far below the time the calls take, even on a
// loaded machine. The figures are printed; bench/bridge/large_calls.py measures them.
TEST(Bridge, LargeCallsLeaveTheMainLoopResponsive) {
#ifdef QUILLO_SANITIZED_BUILD
    // The sanitizer's allocator, not the bridge, sets the pace of 300 MiB of calls there.
    GTEST_SKIP() << "run only in a build without sanitizers";
#endif
    // Measured on 8 cores under a load average of 30 to 45: 0.3 to 0.6 s, and 1.1 to 3.2 s
    // when each call was taken whole; a loop stuck for the whole stream stalls for all of it.
    constexpr long bound_ms = 20000;
    TempDir home;
    Process probe({QUILLO_BRIDGE_PROBE, "large.html?mode=many"}, app_environment(home.path()));
    ASSERT_EQ(probe.wait_exit(180s), 0) << probe.out() << probe.err();
    std::string out = probe.out();
    const std::string head = "20 calls: 20 of 15728615 bytes arrived; longest main-loop stall ";
    size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    std::string line = out.substr(at, out.find('\n', at) - at);
    long stall_ms = std::stol(line.substr(head.size()));
    EXPECT_LT(stall_ms, bound_ms) << line;
    std::cout << line << "\n";
}

// A quit while the page keeps two dozen 15 MiB calls in flight: the app ends, with status 0
// and the calls it has not judged yet dropped. So many keep a backlog of calls waiting for
// the main thread if it were the one to read them. How soon is printed, and measured by
// bench/bridge/large_calls.py.
TEST(Bridge, TerminationDuringAStreamOfLargeCallsEndsTheAppPromptly) {
    TempDir home;
    Process probe({QUILLO_BRIDGE_PROBE, "large.html?mode=stream"}, app_environment(home.path()));
    ASSERT_TRUE(probe.wait_for_text("streaming", 120s)) << probe.out() << probe.err();
    auto asked = Clock::now();
    probe.signal(SIGTERM);
    auto status = probe.wait_exit(60s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    ASSERT_TRUE(status) << "still running 60 s after SIGTERM";
    EXPECT_EQ(*status, 0) << probe.err();
    std::cout << "ended " << took.count() << " ms after SIGTERM\n";
}

}  // namespace
}  // namespace quillo::test
