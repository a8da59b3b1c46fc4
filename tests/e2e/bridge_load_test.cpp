// Large calls and the main thread: what each costs it, and a quit while many are in flight.
// Both measure time, so they run alone (RUN_SERIAL): the figures are the app's own, not those
// of the tests beside it.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

#include "harness.h"

namespace quillo::test {
namespace {

// While 20 calls of 15 MiB, all sent at once, are read and answered, the main thread does no
// work per byte of a call: it stays free to draw and to take the next call. Its processor time
// is what is judged, as the longest stall of its loop grows with the machine's load; the
// stall is printed beside it.
TEST(Bridge, LargeCallsLeaveTheMainLoopResponsive) {
#ifdef QUILLO_SANITIZED_BUILD
    // The sanitizer's allocator, not the bridge, sets the pace of 300 MiB of calls there.
    GTEST_SKIP() << "timing only in a build without sanitizers";
#endif
    // Measured on 8 cores, quiet and loaded: 2.8 to 4.5 s of the main thread's processor time
    // for the 20 calls, spent in the web engine's receipt of each; 9 to 15 s when the main
    // thread read them itself.
    constexpr long bound_ms = 6000;
    TempDir home;
    Process probe({QUILLO_BRIDGE_PROBE, "large.html?mode=many"}, app_environment(home.path()));
    ASSERT_EQ(probe.wait_exit(180s), 0) << probe.out() << probe.err();
    std::string out = probe.out();
    const std::string head = "20 calls: 20 of 15728615 bytes arrived; longest main-loop stall ";
    size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    std::string line = out.substr(at, out.find('\n', at) - at);
    const std::string busy = "main thread busy ";
    size_t busy_at = line.find(busy);
    ASSERT_NE(busy_at, std::string::npos) << line;
    long busy_ms = std::stol(line.substr(busy_at + busy.size()));
    EXPECT_LT(busy_ms, bound_ms) << line;
    std::cout << line << "\n";
}

// A quit while the page keeps two dozen 15 MiB calls in flight: the app ends within a
// second, with the calls it has not judged yet dropped. So many keep a backlog of calls
// waiting for the main thread if it were the one to read them.
TEST(Bridge, TerminationDuringAStreamOfLargeCallsEndsTheAppPromptly) {
    TempDir home;
    Process probe({QUILLO_BRIDGE_PROBE, "large.html?mode=stream"}, app_environment(home.path()));
    ASSERT_TRUE(probe.wait_for_text("streaming", 120s)) << probe.out() << probe.err();
    auto asked = Clock::now();
    probe.signal(SIGTERM);
    auto status = probe.wait_exit(10s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    ASSERT_TRUE(status) << "still running 10 s after SIGTERM";
    EXPECT_EQ(*status, 0) << probe.err();
#ifdef QUILLO_SANITIZED_BUILD
    constexpr auto bound = 3s;  // the sanitizers slow the teardown of a dozen big buffers
#else
    constexpr auto bound = 1s;
#endif
    EXPECT_LT(took, bound) << took.count() << " ms";
    std::cout << "ended " << took.count() << " ms after SIGTERM\n";
}

}  // namespace
}  // namespace quillo::test
