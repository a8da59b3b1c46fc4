// Nothing the app starts outlives a quit: not the engine's process group, whatever the moment
// of start-up, and not the web processes, however busy their pages are.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "harness.h"
#include "sample_engine_app.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

const fs::path server_dir =
    fs::path(QUILLO_APP).parent_path().parent_path() / "Resources" / "server";

std::optional<fs::path> link_target(pid_t pid, const char* link) {
    std::error_code ec;
    fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/" + link, ec);
    if (ec) return std::nullopt;
    return target;
}

// The processes under `root` that run the program named `name`.
std::vector<pid_t> running(pid_t root, const std::string& name) {
    std::vector<pid_t> found;
    for (pid_t pid : descendants(root)) {
        auto exe = link_target(pid, "exe");
        if (exe && exe->filename() == name) found.push_back(pid);
    }
    return found;
}

// The engine and every process it started work in the bundle's server folder. Once the app
// has gone, those left over are this test's (the harness is their subreaper).
std::vector<pid_t> engine_processes() {
    std::vector<pid_t> found;
    for (pid_t pid : descendants(::getpid())) {
        if (link_target(pid, "cwd") == server_dir) found.push_back(pid);
    }
    return found;
}

// Whether no engine process is left within `timeout`; one that survived the app keeps
// running, so this polls (a process we did not start raises no event here).
bool no_engine_left(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (engine_processes().empty()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// Every web process of the app seen while it runs. They start and may be swapped after the
// window shows, and nothing tells this test when (they are not processes it started), so a
// thread looks every 10 ms until the app has ended.
class WebProcessWatch {
  public:
    explicit WebProcessWatch(pid_t app)
        : thread_([this, app](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  std::vector<pid_t> now = running(app, "WebKitWebProcess");
                  {
                      std::lock_guard lock(mutex_);
                      seen_.insert(now.begin(), now.end());
                  }
                  std::this_thread::sleep_for(10ms);
              }
          }) {}

    std::vector<pid_t> stop() {
        thread_.request_stop();
        thread_.join();
        return {seen_.begin(), seen_.end()};
    }

  private:
    std::mutex mutex_;
    std::set<pid_t> seen_;
    std::jthread thread_;
};

// A way the app ends while its page is busy in a script.
struct BusyPageExit {
    const char* name;
    const char* switches;
    const char* page_report;  // once it is seen, the page is busy
    std::function<void(Process& app)> end;
};

std::string main_window() { return find_window("Quillo", 30s).value_or(""); }

void PrintTo(const BusyPageExit& c, std::ostream* os) { *os << c.name; }

class ShutdownWithABusyPage : public ::testing::TestWithParam<BusyPageExit> {};

TEST_P(ShutdownWithABusyPage, EndsItsWebProcesses) {
    const BusyPageExit& c = GetParam();
    SampleEngineApp app(c.switches);
    // Watched from the start: the page that closes the window itself may end the app before
    // a look after its load could find its process.
    WebProcessWatch watch(app.process().pid());
    ASSERT_TRUE(app.page_said(c.page_report, 90s)) << app.process().err();
    c.end(app.process());
    ASSERT_EQ(app.process().wait_exit(20s), 0) << app.process().err();
    const std::vector<pid_t> web = watch.stop();
    ASSERT_FALSE(web.empty());
    // Left alone, the busy page's process runs on for 10 s and more after the app.
    EXPECT_TRUE(all_gone(web, 3s));
}

constexpr const char* spinning = R"({"spinAfterLoad": true})";

INSTANTIATE_TEST_SUITE_P(
    EveryWay, ShutdownWithABusyPage,
    ::testing::Values(BusyPageExit{"Sigterm", spinning, "spinning",
                                   [](Process& app) { app.signal(SIGTERM); }},
                      BusyPageExit{"QuitKey", spinning, "spinning",
                                   [](Process&) { press_keys(main_window(), {"ctrl+q"}); }},
                      BusyPageExit{"WindowClose", spinning, "spinning",
                                   [](Process&) { request_close(main_window()); }},
                      BusyPageExit{"CloseWindowKey", spinning, "spinning",
                                   [](Process&) { press_keys(main_window(), {"ctrl+w"}); }},
                      // The page asks to close and spins at once: nothing more to do here.
                      BusyPageExit{"CloseAfterSave", R"({"closeAndSpin": true})",
                                   "closing and spinning", [](Process&) {}}),
    [](const ::testing::TestParamInfo<BusyPageExit>& info) { return info.param.name; });

int thread_count(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    }
    return 0;
}

// SIGTERM in the first moments of the program, before the window or the loop exist: a given
// time after a mark of its start. The earliest mark is the exec, after which the loader takes
// the best part of a second to load the shell's libraries (right at the exec, no program has
// taken its first step yet: the moments leave a loaded machine time to schedule it). The
// later mark is the second thread, which the libraries start just before the shell's main.
enum class StartMark { exec, second_thread };

struct StartMoment {
    StartMark mark;
    int milliseconds;
};

void PrintTo(const StartMoment& m, std::ostream* os) {
    *os << (m.mark == StartMark::exec ? "exec + " : "second thread + ") << m.milliseconds << " ms";
}

class ShutdownAtStart : public ::testing::TestWithParam<StartMoment> {};

// Whether the mark has been passed; nothing signals either, so the test polls for it.
bool passed(StartMark mark, pid_t pid) {
    if (mark == StartMark::second_thread) return thread_count(pid) >= 2;
    // Until the exec, the child runs this test's own program.
    static const std::optional<fs::path> own = link_target(::getpid(), "exe");
    auto exe = link_target(pid, "exe");
    return exe && exe != own;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The engine starts a helper of its own, which outlives an engine that nobody ends, and logs
// each start: what the log holds once the app has gone are the starts the quit ended.
TEST_P(ShutdownAtStart, EndsThroughTheQuitWithStatusZero) {
    const StartMoment& moment = GetParam();
    TempDir home;
    const fs::path data = home.path() / "data" / "app.quillo.desktop";
    fs::create_directories(data);
    std::ofstream(data / "sample-engine.json") << R"({"spawnHelper": true})";
    Process app({QUILLO_APP}, app_environment(home.path()));
    const auto deadline = Clock::now() + 20s;
    while (!passed(moment.mark, app.pid()) && Clock::now() < deadline) {
        // Finer for the exec: the loader's first moments after it are what is tested.
        std::this_thread::sleep_for(moment.mark == StartMark::exec ? 100us : 1ms);
    }
    ASSERT_TRUE(passed(moment.mark, app.pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(moment.milliseconds));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(20s), 0) << app.err();
    const std::string starts_at_exit = read_text(data / "sample-engine-starts.log");
    EXPECT_TRUE(no_engine_left(10s)) << app.out();
    EXPECT_EQ(read_text(data / "sample-engine-starts.log"), starts_at_exit)
        << "an engine started after the quit";
    EXPECT_TRUE(all_gone(running(::getpid(), "WebKitWebProcess"), 3s));
}

INSTANTIATE_TEST_SUITE_P(
    Milliseconds, ShutdownAtStart,
    ::testing::Values(StartMoment{StartMark::exec, 50}, StartMoment{StartMark::exec, 100},
                      StartMoment{StartMark::exec, 200}, StartMoment{StartMark::exec, 250},
                      StartMoment{StartMark::exec, 400}, StartMoment{StartMark::exec, 580},
                      StartMoment{StartMark::exec, 750}, StartMoment{StartMark::exec, 1000},
                      StartMoment{StartMark::second_thread, 50},
                      StartMoment{StartMark::second_thread, 150},
                      StartMoment{StartMark::second_thread, 300},
                      StartMoment{StartMark::second_thread, 600}),
    [](const ::testing::TestParamInfo<StartMoment>& info) {
        const StartMoment& m = info.param;
        return std::string(m.mark == StartMark::exec ? "AtExecAfter" : "After") +
               std::to_string(m.milliseconds) + "ms";
    });

// SIGTERM at a moment of the engine's start; the engine starts a helper of its own.
struct QuitMoment {
    const char* name;
    const char* wait_for;  // an output line of the app; none: the login-shell probe runs
};

void PrintTo(const QuitMoment& c, std::ostream* os) { *os << c.name; }

class ShutdownDuringStart : public ::testing::TestWithParam<QuitMoment> {};

TEST_P(ShutdownDuringStart, LeavesNothingOfTheEngine) {
    TempDir home;
    const fs::path data = home.path() / "data" / "app.quillo.desktop";
    fs::create_directories(data);
    std::ofstream(data / "sample-engine.json") << R"({"spawnHelper": true})";
    auto env = app_environment(home.path());
    const QuitMoment& moment = GetParam();
    if (moment.wait_for == nullptr) {
        const fs::path shell = home.path() / "login-shell";
        std::ofstream(shell) << "#!/bin/sh\n: > \"$HOME/probe-started\"\nexec sleep 300\n";
        fs::permissions(shell, fs::perms::owner_all);
        env["SHELL"] = shell.string();
    }
    Process app({QUILLO_APP}, env);
    if (moment.wait_for == nullptr) {
        const auto deadline = Clock::now() + 60s;
        while (!fs::exists(home.path() / "probe-started") && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);  // the shell writes a file; there is no event
        }
        ASSERT_TRUE(fs::exists(home.path() / "probe-started")) << app.err();
    } else {
        ASSERT_TRUE(app.wait_for_text(moment.wait_for, 60s)) << app.out() << app.err();
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(20s), 0) << app.err();
    EXPECT_TRUE(no_engine_left(10s)) << app.out();
    if (moment.wait_for == nullptr) {
        EXPECT_FALSE(fs::exists(data / "sample-engine-starts.log"))
            << "an engine started after the quit";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ShutdownDuringStart,
    ::testing::Values(QuitMoment{"DuringTheLoginShellProbe", nullptr},
                      QuitMoment{"AtTheEnginesFirstLine", "[next] engine pid="},
                      QuitMoment{"AtTheHelpersLine", "[next] engine helper pid="},
                      QuitMoment{"AtTheReadyLine", "Ready in "}),
    [](const ::testing::TestParamInfo<QuitMoment>& info) { return info.param.name; });

}  // namespace
}  // namespace quillo::test
