// Relays engine output lines through the runner and the output watch, with the relayed
// lines going to /dev/null, and compares that with the same engine writing into `cat` and
// into an awk prefixer through a pipe. A second pair does the same with `cat FILE` of the
// same bytes as the engine, which writes in large blocks and so shows what the relay itself
// can take. The long-line mode relays one line of MB megabytes written in one call.
// Run by hand: relay_bench [LINES] [RUNS] [LINE_BYTES] | relay_bench --long-line MB.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/output/output_watch.h"
#include "platform/process/runner.h"

namespace {

using Clock = std::chrono::steady_clock;

// One timed run: its wall-clock seconds and the engine's longest blocked write in microseconds, or
// -1 when the engine wrote no figure.
struct Run {
    double seconds;
    long long longest_block_us;
};

// The engine's longest blocked write in microseconds; -1 where the engine does not say.
long long read_stats(const std::filesystem::path& file) {
    long long us = -1;
    // A missing or empty stats file leaves us at -1.
    std::ifstream(file) >> us;
    return us;
}

// Single quotes make a path with spaces reach the shell as one word.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The time covers the whole std::system call, including the shell's start-up; any nonzero status
// ends the benchmark with exit code 1.
Run run_shell(const std::string& command, const std::filesystem::path& stats) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "baseline failed: %s\n", command.c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double>(Clock::now() - start).count(), read_stats(stats)};
}

Run run_relay(const quillo::Command& engine, int null_fd, const std::filesystem::path& stats) {
    // Removed first so that a figure left by an earlier run is not read back; /bin/cat never
    // writes one, so the bulk relay runs report -1.
    std::filesystem::remove(stats);
    quillo::RelayStream err(null_fd, "standard error");
    quillo::RelayStream out(null_fd, "standard output", &err);
    const quillo::RelaySink sink{&out, &err};
    const auto start = Clock::now();
    quillo::Result<quillo::SpawnedCommand> spawned = engine.spawn();
    if (!spawned) {
        std::fprintf(stderr, "spawn failed: %s\n", spawned.error().c_str());
        std::exit(1);
    }
    auto watch = std::make_shared<quillo::ServerWatch>();
    // The timer stops only after this call and the flush, so the measured time covers spawning,
    // relaying every line and the final flush.
    quillo::watch_server(std::move(spawned->events), watch, 1, {}, sink);
    out.flush();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::vector<std::string> log = quillo::copy_log(*watch);
    // The run counts only if the watch's last log line is exactly "server exited: Some(0)"; an
    // empty log or any other ending aborts the benchmark.
    if (log.empty() || log.back() != "server exited: Some(0)") {
        std::fprintf(stderr, "engine did not end cleanly\n");
        std::exit(1);
    }
    return {seconds, read_stats(stats)};
}

// Needs at least one run. Sorting by seconds and taking index size/2 gives the third of five runs,
// or the upper middle of an even count (index 2 of 4), while the longest block is the maximum over
// all runs rather than the middle run's own.
Run median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    Run middle = runs[runs.size() / 2];
    for (const Run& r : runs)
        middle.longest_block_us = std::max(middle.longest_block_us, r.longest_block_us);
    return middle;
}

// ru_maxrss is the process's peak in KiB and never decreases.
long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int long_line(quillo::Command engine, const std::string& megabytes,
              const std::filesystem::path& dir, int null_fd) {
    const std::filesystem::path stats = dir / "stats";
    // Megabytes are decimal: "3" becomes 3000000 bytes.
    const std::string bytes = std::to_string(std::atoll(megabytes.c_str()) * 1'000'000);
    engine.args({"--line", bytes, stats.string()});
    // The pipe baseline runs before the relay and writes the same stats file, which run_relay
    // removes before its own run.
    const Run cat = run_shell(quoted(engine.program().string()) + " --line " + bytes + " " +
                                  quoted(stats.string()) + " | cat > /dev/null",
                              stats);
    // Because the peak never drops, the after figure rises above the before figure only if the
    // relay pushed memory past every earlier peak.
    const long rss_before = peak_rss_kib();
    const Run relay = run_relay(engine, null_fd, stats);
    const long rss_after = peak_rss_kib();
    std::filesystem::remove_all(dir);
    std::printf("one line of %s bytes\n", bytes.c_str());
    std::printf("%-28s %8.2f s   longest engine write block %.1f ms\n", "engine | cat > /dev/null",
                cat.seconds, cat.longest_block_us / 1000.0);
    std::printf(
        "%-28s %8.2f s   longest engine write block %.1f ms   peak RSS %.1f MB (%.1f MB before)\n",
        "engine -> runner + watch", relay.seconds, relay.longest_block_us / 1000.0,
        rss_after / 1024.0, rss_before / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --long-line is recognised only with exactly one more argument, which is the MB count.
    const bool long_line_mode = argc == 3 && std::string(argv[1]) == "--long-line";
    const long lines = argc > 1 && !long_line_mode ? std::atol(argv[1]) : 1'000'000;
    const int runs = argc > 2 && !long_line_mode ? std::atoi(argv[2]) : 5;
    const std::string width = argc > 3 ? argv[3] : "45";

    quillo::Result<quillo::Command> engine = quillo::Command::sidecar("relay_bench_engine");
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().c_str());
        return 1;
    }
    std::string dir_pattern =
        (std::filesystem::temp_directory_path() / "relay-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so dir_pattern then names the directory it created.
    if (::mkdtemp(dir_pattern.data()) == nullptr) return 1;
    const std::filesystem::path dir = dir_pattern;
    const std::filesystem::path stats = dir / "stats";
    // One /dev/null descriptor serves every relay run; O_CLOEXEC keeps it out of the spawned
    // engine.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (long_line_mode) return long_line(*engine, argv[2], dir, null_fd);
    // LINES STATS_FILE WIDTH, the engine's line-mode argument order.
    engine->args({std::to_string(lines), stats.string(), width});

    // The same bytes once more as a file, for the bulk writer.
    const std::filesystem::path bytes = dir / "lines";
    const std::string engine_line = quoted(engine->program().string()) + " " +
                                    std::to_string(lines) + " " + quoted(stats.string()) + " " +
                                    width;
    // The engine runs once more into a file, so the bulk writers send exactly the bytes the engine
    // produced.
    if (std::system((engine_line + " > " + quoted(bytes.string())).c_str()) != 0) return 1;
    quillo::Command bulk("/bin/cat");
    bulk.args({bytes.string()});

    std::vector<Run> cat_runs, awk_runs, relay_runs, bulk_cat_runs, bulk_awk_runs, bulk_relay_runs;
    // Each round runs all six cases in turn, so that drift in the machine's load is spread over
    // every case.
    for (int i = 0; i < runs; ++i) {
        cat_runs.push_back(run_shell(engine_line + " | cat > /dev/null", stats));
        awk_runs.push_back(
            run_shell(engine_line + " | awk '{print \"[next] \" $0}' > /dev/null", stats));
        relay_runs.push_back(run_relay(*engine, null_fd, stats));
        // Removed so that the bulk shell runs, which never write stats, report -1 instead of the
        // relay run's figure.
        std::filesystem::remove(stats);
        bulk_cat_runs.push_back(
            run_shell("cat " + quoted(bytes.string()) + " | cat > /dev/null", stats));
        bulk_awk_runs.push_back(run_shell(
            "cat " + quoted(bytes.string()) + " | awk '{print \"[next] \" $0}' > /dev/null",
            stats));
        bulk_relay_runs.push_back(run_relay(bulk, null_fd, stats));
    }
    std::filesystem::remove_all(dir);

    // Throughput is based on the configured line count: 1,000,000 lines in 2.0 s prints 500000
    // lines/s.
    auto report = [lines](const char* what, const Run& run) {
        std::printf("%-34s %10.0f lines/s", what, lines / run.seconds);
        if (run.longest_block_us >= 0) {
            std::printf("   longest engine write block %.1f ms", run.longest_block_us / 1000.0);
        }
        std::printf("\n");
    };
    const Run cat = median(cat_runs), awk = median(awk_runs), relay = median(relay_runs);
    const Run bulk_cat = median(bulk_cat_runs), bulk_awk = median(bulk_awk_runs);
    const Run bulk_relay = median(bulk_relay_runs);
    std::printf("lines: %ld of %s bytes, runs: %d (median time; longest block over all runs)\n",
                lines, width.c_str(), runs);
    report("engine | cat > /dev/null", cat);
    report("engine | awk prefixer > /dev/null", awk);
    report("engine -> runner + watch", relay);
    // A ratio above 1 means the relay finished sooner; cat at 1.0 s against the relay at 2.0 s
    // prints 0.50.
    std::printf("ratio to cat: %.2f, to the awk prefixer: %.2f\n", cat.seconds / relay.seconds,
                awk.seconds / relay.seconds);
    report("cat FILE | cat > /dev/null", bulk_cat);
    report("cat FILE | awk prefixer > /dev/null", bulk_awk);
    report("cat FILE -> runner + watch", bulk_relay);
    std::printf("ratio to cat: %.2f, to the awk prefixer: %.2f\n",
                bulk_cat.seconds / bulk_relay.seconds, bulk_awk.seconds / bulk_relay.seconds);
    return 0;
}
