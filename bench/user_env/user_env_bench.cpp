// How long the engine's user environment takes: the first call, which runs the login shell,
// and the calls after it, which must only hand back what the first one kept.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "engine/user_env.h"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int later_calls = argc > 1 ? std::atoi(argv[1]) : 1000;
    const char* shell = std::getenv("SHELL");
    std::printf("login shell: %s\n", shell != nullptr ? shell : "(SHELL not set: no probe)");

    Clock::time_point start = Clock::now();
    const quillo::UserEnv& first = quillo::resolve_user_env();
    std::printf("%-32s %10.3f ms\n", "first call (runs the shell)", milliseconds_since(start));

    double slowest = 0;
    start = Clock::now();
    for (int i = 0; i < later_calls; ++i) {
        const Clock::time_point one = Clock::now();
        if (&quillo::resolve_user_env() != &first) return 1;
        if (const double took = milliseconds_since(one); took > slowest) slowest = took;
    }
    const double total = milliseconds_since(start);
    if (later_calls > 0) {
        std::printf("%-32s %10.6f ms mean, %.6f ms slowest, over %d calls\n", "later call (cached)",
                    total / later_calls, slowest, later_calls);
    }
    return 0;
}
