// A stand-in engine for the relay benchmark: writes N log lines to standard output, one
// write call per line as a server's logger does, and records the longest time one write
// blocked. That figure goes to the file named by the second argument, since anything on its
// own standard streams would be relayed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: relay_bench_engine LINES STATS_FILE\n");
        return 64;
    }
    const long lines = std::atol(argv[1]);
    using Clock = std::chrono::steady_clock;
    Clock::duration longest{};
    char line[128];
    for (long i = 0; i < lines; ++i) {
        const int length = std::snprintf(
            line, sizeof line, " GET /api/projects/%07ld/assets 200 in %ldms\n", i, i % 97);
        const auto before = Clock::now();
        for (int done = 0; done < length;) {
            const ssize_t n = ::write(1, line + done, static_cast<size_t>(length - done));
            if (n < 0) return 1;
            done += static_cast<int>(n);
        }
        const auto blocked = Clock::now() - before;
        if (blocked > longest) longest = blocked;
    }
    if (FILE* stats = std::fopen(argv[2], "w")) {
        std::fprintf(stats, "%lld\n",
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
        std::fclose(stats);
    }
    return 0;
}
