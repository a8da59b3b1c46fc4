// The engine's output relayed by the real app: a huge line, a standard output that nobody
// reads, and standard streams that are closed at start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>

#include "harness.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t pos = 0; (pos = text.find(needle, pos)) != std::string::npos; pos += needle.size())
        ++n;
    return n;
}

// A home for the app with the sample engine's switches.
struct Home {
    TempDir dir;
    fs::path data = dir.path() / "data" / "app.quillo.desktop";
    std::map<std::string, std::string> env = app_environment(dir.path());

    explicit Home(const std::string& switches) {
        fs::create_directories(data);
        std::ofstream(data / "sample-engine.json") << switches;
    }
    bool wait_for_session(std::chrono::milliseconds timeout) const {
        const auto deadline = Clock::now() + timeout;
        while (!fs::exists(data / "session.json")) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(100ms);  // the file system has no event to wait on here
        }
        return true;
    }
    // The engine's pids, from the log of starts it keeps (standard output may be unread).
    std::vector<pid_t> engine_pids() const {
        std::ifstream in(data / "sample-engine-starts.log");
        std::vector<pid_t> pids;
        for (std::string line; std::getline(in, line);) {
            std::smatch pid;
            if (std::regex_search(line, pid, std::regex("^start pid=([0-9]+)")))
                pids.push_back(std::stoi(pid[1]));
        }
        return pids;
    }
};

// A pipe whose read end the test holds and reads only when told to.
struct HeldPipe {
    int read = -1, write = -1;
    std::atomic<long long> bytes{0};
    std::thread drain;

    HeldPipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read = fds[0];
        write = fds[1];
    }
    // Writes until the pipe holds all it can, as a reader that stopped reading leaves it.
    void fill() {
        const int flags = fcntl(write, F_GETFL);
        fcntl(write, F_SETFL, flags | O_NONBLOCK);
        const std::string filler(4096, '.');
        while (::write(write, filler.data(), filler.size()) > 0) {
        }
        fcntl(write, F_SETFL, flags);
    }
    void start_draining() {
        drain = std::thread([this] {
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(read, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
                if (n > 0) bytes += n;
            }
        });
    }
    // Our write end closes once the child has its own copy.
    void hand_over() {
        close(write);
        write = -1;
    }
    ~HeldPipe() {
        if (write >= 0) close(write);
        if (drain.joinable()) drain.join();
        close(read);
    }
};

long status_kib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// One line of 200 MB costs the shell a few pieces of 64 KiB at a time, and the engine's
// write goes through, every byte of it. How fast, against `cat`, bench/relay shows
// (--long-line 200).
TEST(Relay, AHugeLineIsRelayedInPiecesWithBoundedMemoryAndWithoutHoldingTheEngineUp) {
    constexpr long long line_bytes = 200'000'000;
    Home home(R"({"longLineBytes": 200000000})");
    HeldPipe out;
    out.start_draining();
    Process app({QUILLO_APP}, home.env, ChildStream::given_fd(out.write));
    out.hand_over();

    // The shell's own line means the start failed: no need to wait on.
    app.wait_for_line(
        [](std::string_view line) {
            return line.starts_with("[next] sample engine: wrote a line") ||
                   line.starts_with("[quillo]");
        },
        180s);
    const std::string err = app.err();
    ASSERT_TRUE(std::regex_search(err, std::regex("wrote a line of 200000000 bytes in [0-9]+ms")))
        << err;
    ASSERT_TRUE(home.wait_for_session(60s)) << app.err();
    // The app alone holds about 150 MB; holding the line would take 200 MB and more.
    const long peak_kib = status_kib(app.pid(), "VmHWM");
    EXPECT_GT(peak_kib, 0);
#ifndef QUILLO_SANITIZED_BUILD  // AddressSanitizer's own memory hides ours; the plain build checks
    EXPECT_LT(peak_kib, 450 * 1024) << "peak RSS " << peak_kib << " KiB";
#endif

    auto window = find_window("Quillo", 10s);
    ASSERT_TRUE(window);
    request_close(*window);
    EXPECT_EQ(app.wait_exit(30s), 0);
    EXPECT_TRUE(all_gone(home.engine_pids(), 10s));
    out.drain.join();
    // Every byte of the line, in pieces of at most 64 KiB that each carry the prefix.
    const long long pieces = (line_bytes + 65535) / 65536;
    EXPECT_GE(out.bytes.load(), line_bytes + pieces * 8);
}

// Standard output is a full pipe nobody reads: the engine still becomes ready, its crashes
// are still noticed and restarted, and at the fourth the alert comes. Once the pipe is read
// again, one line says how many relayed lines were dropped meanwhile.
TEST(Relay, AStalledStandardOutputNeitherHidesCrashesNorHoldsTheEngineUp) {
    Home home(R"({"crashAfterMs": 2000, "longLineBytes": 1048576})");
    HeldPipe out;
    out.fill();
    Process app({QUILLO_APP}, home.env, ChildStream::given_fd(out.write));
    out.hand_over();

    auto alert = find_window("Quillo can't start", 120s);
    ASSERT_TRUE(alert) << app.err();
    EXPECT_EQ(count(app.err(), "[quillo] server stopped unexpectedly, starting it again\n"), 3)
        << app.err();
    EXPECT_EQ(home.engine_pids().size(), 4u);
    EXPECT_EQ(app.err().find("[quillo] dropped "), std::string::npos) << "reported while stalled";

    out.start_draining();
    ASSERT_TRUE(app.wait_for_line(
        [](std::string_view line) {
            return std::regex_match(std::string(line),
                                    std::regex("\\[quillo\\] dropped [1-9][0-9]* lines: standard "
                                               "output was not being read"));
        },
        60s))
        << app.err();
    press_keys(*alert, {"Escape"});
    EXPECT_EQ(app.wait_exit(30s), 1);
    EXPECT_TRUE(all_gone(home.engine_pids(), 10s));
    EXPECT_EQ(count(app.err(), "[quillo] dropped "), 1) << app.err();
}

// Started with standard output and error closed, the app must not hand those numbers to the
// display connection, or relayed lines would be written into it.
TEST(Relay, ClosedStandardStreamsAreOpenedOnDevNull) {
    Home home("{}");
    Process app({QUILLO_APP}, home.env, ChildStream::closed(), ChildStream::closed());
    ASSERT_TRUE(home.wait_for_session(90s)) << "the engine did not come up";
    for (int fd : {1, 2}) {
        const fs::path open_file =
            "/proc/" + std::to_string(app.pid()) + "/fd/" + std::to_string(fd);
        EXPECT_EQ(fs::read_symlink(open_file).string(), "/dev/null") << "descriptor " << fd;
    }
    auto window = find_window("Quillo", 10s);
    ASSERT_TRUE(window);
    request_close(*window);
    EXPECT_EQ(app.wait_exit(30s), 0);
    EXPECT_TRUE(all_gone(home.engine_pids(), 10s));
}

}  // namespace
}  // namespace quillo::test
