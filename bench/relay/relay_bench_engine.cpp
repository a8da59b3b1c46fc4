// A stand-in engine for the relay benchmark, which records the longest time one of its
// writes blocked. That figure goes to the file named by STATS_FILE, since anything on its
// own standard streams would be relayed.
//   relay_bench_engine LINES STATS_FILE [LINE_BYTES]   LINES log lines, one write call each,
//                                                      as a server's logger does
//   relay_bench_engine --line BYTES STATS_FILE         one line of BYTES bytes and its line
//                                                      feed, in one write call
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
Clock::duration longest{};

bool timed_write(const char* bytes, std::size_t length) {
    const auto before = Clock::now();
    for (std::size_t done = 0; done < length;) {
        const ssize_t n = ::write(1, bytes + done, length - done);
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    const auto blocked = Clock::now() - before;
    if (blocked > longest) longest = blocked;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool one_line = argc == 4 && std::strcmp(argv[1], "--line") == 0;
    if (!one_line && (argc < 3 || argc > 4)) {
        std::fprintf(stderr,
                     "usage: relay_bench_engine LINES STATS_FILE [LINE_BYTES]\n"
                     "       relay_bench_engine --line BYTES STATS_FILE\n");
        return 64;
    }
    const char* stats_file = one_line ? argv[3] : argv[2];
    if (one_line) {
        std::string line(std::strtoull(argv[2], nullptr, 10), 'x');
        line.push_back('\n');
        if (!timed_write(line.data(), line.size())) return 1;
    } else {
        const long lines = std::atol(argv[1]);
        // At least the length of the request-log text below.
        const int width = argc == 4 ? std::atoi(argv[3]) : 45;
        char line[4096];
        for (long i = 0; i < lines; ++i) {
            int length = std::snprintf(line, sizeof line,
                                       " GET /api/projects/%07ld/assets 200 in %ldms", i, i % 97);
            while (length < width - 1 && length < static_cast<int>(sizeof line) - 2)
                line[length++] = '.';
            line[length++] = '\n';
            if (!timed_write(line, static_cast<std::size_t>(length))) return 1;
        }
    }
    if (FILE* stats = std::fopen(stats_file, "w")) {
        std::fprintf(stats, "%lld\n",
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
        std::fclose(stats);
    }
    return 0;
}
