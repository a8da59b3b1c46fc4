// Runs overlapping update checks against a large signed release and reports the peak RSS.
// Run by hand: update_bench [CHECKS] [MIB].
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "http_server.h"
#include "platform/runtime/runtime.h"
#include "update/check_update.h"
#include "update_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a shell command and ends the benchmark with code 1 on any nonzero status.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Integer division floors the value, so 2047 KiB reads as 1 MiB.
long peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A bundle with `mib` MiB of random bytes, packed as a maker would, and signed.
void make_release(const fs::path& dir, int mib) {
    fs::path app = dir / "Quillo.app";
    fs::create_directories(app / "Contents/MacOS");
    fs::create_directories(app / "Contents/Resources");
    run("printf '#!/bin/sh\\n' > " + quoted(app / "Contents/MacOS/quillo-desktop") +
        " && chmod 755 " + quoted(app / "Contents/MacOS/quillo-desktop"));
    run("printf '<plist><dict><key>CFBundleExecutable</key><string>quillo-desktop</string>"
        "</dict></plist>\\n' > " +
        quoted(app / "Contents/Info.plist"));
    // Random bytes barely compress, so the archive's size tracks mib.
    run("head -c " + std::to_string(mib) + "M /dev/urandom > " +
        quoted(app / "Contents/Resources/payload"));
    run("tar -C " + quoted(dir) + " -czf " + quoted(dir / "Quillo.app.tar.gz") + " Quillo.app");
    // Creates a key pair without a password (-W); the signature written by the next step lands in
    // Quillo.app.tar.gz.minisig, which serve reads.
    run("minisign -G -W -p " + quoted(dir / "key.pub") + " -s " + quoted(dir / "key.sec") +
        " >/dev/null 2>&1");
    run("minisign -S -s " + quoted(dir / "key.sec") + " -m " + quoted(dir / "Quillo.app.tar.gz") +
        " -t 'version:1.5.0' >/dev/null 2>&1");
}

// The server lives in a child so that its copies of the archive stay out of our RSS. It
// writes its port to `ready` and serves until `stop` closes.
pid_t serve(const fs::path& dir, int ready, const int stop[2]) {
    pid_t pid = fork();
    // The parent gets the child's pid back at once; the child serves and leaves only through
    // _exit.
    if (pid != 0) return pid;
    // The child drops its copy of the write end, so the read loop below ends once the parent
    // closes stop[1]; otherwise that read would never see end of file.
    close(stop[1]);
    quillo::test::HttpServer server;
    nlohmann::json manifest = {
        {"version", "1.5.0"},
        {"url", server.url("/Quillo.app.tar.gz")},
        {"signature",
         quillo::test::base64(quillo::test::file_content(dir / "Quillo.app.tar.gz.minisig"))}};
    server.answer("/latest.json", {200, manifest.dump()});
    server.answer("/Quillo.app.tar.gz",
                  {200, quillo::test::file_content(dir / "Quillo.app.tar.gz")});
    int port = server.port();
    // The port goes through the pipe as a raw int; the parent reads exactly sizeof(int) bytes.
    if (write(ready, &port, sizeof port) != sizeof port) _exit(1);
    char byte;
    while (read(stop[0], &byte, 1) > 0) {
    }
    std::printf("archive downloads answered: %zu, at most %zu at the same time\n",
                server.count("/Quillo.app.tar.gz"), server.peak_in_flight("/Quillo.app.tar.gz"));
    std::fflush(stdout);
    // _exit keeps the child from returning into main's code or running exit handlers it inherited
    // from the parent.
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    int checks = argc > 1 ? std::atoi(argv[1]) : 40;
    int mib = argc > 2 ? std::atoi(argv[2]) : 100;
    quillo::test::TempHome home;
    fs::path release = home.root() / "release";
    fs::create_directories(release);
    make_release(release, mib);
    std::printf("%d overlapping checks, archive of %s bytes (%d MiB of payload)\n", checks,
                std::to_string(fs::file_size(release / "Quillo.app.tar.gz")).c_str(), mib);

    std::fflush(stdout);  // the server's fork would print it again
    int ready[2], stop[2];
    if (pipe(ready) != 0 || pipe(stop) != 0) return 1;
    pid_t server = serve(release, ready[1], stop);
    close(stop[0]);
    int port = 0;
    // Blocks until the server has its port, so no check starts before the server is listening.
    if (read(ready[0], &port, sizeof port) != sizeof port) return 1;

    quillo::platform::UpdaterOptions options;
    options.endpoints = {"http://127.0.0.1:" + std::to_string(port) + "/latest.json"};
    options.pubkey = quillo::test::base64(quillo::test::file_content(release / "key.pub"));
    // 1.4.1 is below the manifest's 1.5.0, so each check finds an update.
    options.current_version = quillo::platform::SemVer::parse("1.4.1").value();
    options.executable = home.root() / "Apps/Quillo.app/Contents/MacOS/quillo-desktop";

    quillo::Pending pending;
    std::atomic<int> announced{0}, failed{0};
    long before = peak_rss_mib();
    auto start = Clock::now();
    {
        quillo::platform::Runtime runtime;
        using Handle = quillo::platform::BlockingHandle<quillo::Result<nlohmann::json>>;
        std::vector<Handle> calls;
        for (int i = 0; i < checks; ++i) {
            calls.push_back(runtime.spawn_blocking([&] {
                return quillo::check_update(pending, options, [&](std::string) { ++announced; });
            }));
        }
        for (Handle& call : calls) {
            auto outcome = std::move(call).wait();
            // A check counts as failed when its result is not ok, or when it is ok but holds an
            // error; only the second case has a message to print.
            if (!outcome.ok() || !outcome.value()) {
                ++failed;
                if (outcome.ok()) std::fprintf(stderr, "%s\n", outcome.value().error().c_str());
            }
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("peak RSS before the checks: %ld MiB\n", before);
    // Peak RSS is the maximum over the whole process life, so this figure includes the checks'
    // peak.
    std::printf("peak RSS after the checks:  %ld MiB\n", peak_rss_mib());
    std::printf("time: %.1f s, announced: %d, failed: %d\n", seconds, announced.load(),
                failed.load());
    std::fflush(stdout);
    // Closing the last write end gives the server end of file; it prints its download counts and
    // exits, and waitpid reaps it.
    close(stop[1]);
    int status = 0;
    waitpid(server, &status, 0);
    return failed.load() == 0 ? 0 : 1;
}
