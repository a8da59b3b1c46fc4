// The engine supervision under engines, login shells and files that misbehave.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "harness.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

// The numbers that follow `label` in the app's standard output, in order.
std::vector<int> numbers_after(const std::string& out, const std::string& label) {
    std::vector<int> found;
    std::regex pattern(std::regex_replace(label, std::regex(R"([\[\]])"), R"(\$&)") + "([0-9]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        found.push_back(std::stoi((*it)[1]));
    }
    return found;
}

// The app on the sample engine in a home of its own; `prepare` runs on the data folder
// before the start.
class FaultApp {
  public:
    explicit FaultApp(
        const std::string& switches = "",
        const std::function<void(const fs::path& home, const fs::path& data,
                                 std::map<std::string, std::string>& env)>& prepare = {}) {
        data_ = home_.path() / "data" / "app.quillo.desktop";
        fs::create_directories(data_);
        if (!switches.empty()) std::ofstream(data_ / "sample-engine.json") << switches;
        auto env = app_environment(home_.path());
        if (prepare) prepare(home_.path(), data_, env);
        process_ = std::make_unique<Process>(std::vector<std::string>{QUILLO_APP}, env);
    }

    Process& process() { return *process_; }
    const fs::path& home() const { return home_.path(); }
    const fs::path& data() const { return data_; }
    std::string all_output() const { return process_->out() + process_->err(); }
    std::vector<pid_t> engines() const {
        return numbers_after(process_->out(), "[next] engine pid=");
    }
    std::vector<pid_t> helpers() const {
        return numbers_after(process_->out(), "[next] engine helper pid=");
    }
    int starts() const {
        return count(read_file(data_ / "sample-engine-starts.log"), "start pid=");
    }
    bool wait_for_engine_page() {
        return process_->wait_for_text("[next] request GET /__quillo/session", 60s);
    }

  private:
    TempDir home_;
    fs::path data_;
    std::unique_ptr<Process> process_;
};

// Whether a thread of process `pid` is named `name`.
bool has_thread_named(pid_t pid, const std::string& name) {
    std::error_code error;
    for (auto task = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
         !error && task != fs::directory_iterator(); task.increment(error)) {
        std::string comm;
        if (std::getline(std::ifstream(task->path() / "comm"), comm) && comm == name) return true;
    }
    return false;
}

std::optional<std::string> wait_for_alert() { return find_window("Quillo can't start", 60s); }

int visible_alerts() { return static_cast<int>(windows_named("Quillo can't start").size()); }

// An engine that leaves a helper holding its pipes: its crash is still noticed at once and
// restarts it, and every end of an engine, on its own or by the shell, takes its helper along.
TEST(EngineFaults, HelperHoldingThePipesDoesNotHideTheEngineStop) {
    FaultApp app(R"({"crashAfterMs": 1500, "spawnHelper": true})");
    ASSERT_TRUE(app.process().wait_for_text("sample engine: crashing on purpose", 60s))
        << app.all_output();
    const auto crashed = Clock::now();
    ASSERT_TRUE(
        app.process().wait_for_text("[quillo] server stopped unexpectedly, starting it again", 60s))
        << app.all_output();
    EXPECT_LT(Clock::now() - crashed, 10s) << "the stop was noticed late";
    ASSERT_FALSE(app.helpers().empty());
    EXPECT_TRUE(all_gone({app.helpers().front()}, 10s)) << "the helper outlived its engine";

    auto alert = wait_for_alert();
    ASSERT_TRUE(alert) << app.all_output();
    EXPECT_EQ(count(app.process().err(), "[quillo] server stopped unexpectedly"), 3)
        << app.all_output();
    EXPECT_EQ(app.starts(), 4);
    press_keys(*alert, {"Escape"});
    EXPECT_EQ(app.process().wait_exit(20s), 1);
    std::vector<pid_t> all = app.engines();
    for (pid_t helper : app.helpers()) all.push_back(helper);
    EXPECT_EQ(app.helpers().size(), 4u);
    EXPECT_TRUE(all_gone(all, 10s));
}

TEST(EngineFaults, QuitEndsTheEngineWithItsHelper) {
    FaultApp app(R"({"spawnHelper": true})");
    ASSERT_TRUE(app.wait_for_engine_page()) << app.all_output();
    std::vector<pid_t> all = app.engines();
    for (pid_t helper : app.helpers()) all.push_back(helper);
    ASSERT_EQ(all.size(), 2u);
    app.process().signal(SIGTERM);
    EXPECT_EQ(app.process().wait_exit(20s), 0);
    EXPECT_TRUE(all_gone(all, 10s));
}

// A quit signal while the alert is up ends the app as the alert's Quit does. SIGINT and
// SIGHUP reach the same quit as SIGTERM (the termination signals' unit test).
TEST(EngineFaults, QuitSignalAtTheAlertEndsWithStatusOne) {
    FaultApp app(R"({"crashAfterMs": 1500})");
    ASSERT_TRUE(wait_for_alert()) << app.all_output();
    // The last start got as far as publishing before it crashed.
    ASSERT_TRUE(fs::exists(app.data() / "session.json")) << app.all_output();
    app.process().signal(SIGTERM);
    EXPECT_EQ(app.process().wait_exit(20s), 1) << app.all_output();
    EXPECT_FALSE(fs::exists(app.data() / "session.json"));
    EXPECT_TRUE(all_gone(app.engines(), 10s));
    EXPECT_EQ(visible_alerts(), 0);
}

// However the app is asked to end while the alert is up, the alert was up: status 1.
struct EndAtTheAlert {
    const char* name;
    std::vector<int> signals;  // none: the user closes the main window
};

void PrintTo(const EndAtTheAlert& c, std::ostream* os) { *os << c.name; }

class EngineFaultsAlert : public ::testing::TestWithParam<EndAtTheAlert> {};

TEST_P(EngineFaultsAlert, EndsWithStatusOne) {
    FaultApp app(R"({"exitBeforeReady": 4})");
    ASSERT_TRUE(wait_for_alert()) << app.all_output();
    if (GetParam().signals.empty()) {
        auto main = find_window("Quillo", 10s);
        ASSERT_TRUE(main);
        request_close(*main);
    }
    for (int sig : GetParam().signals) app.process().signal(sig);
    EXPECT_EQ(app.process().wait_exit(20s), 1) << app.all_output();
    EXPECT_TRUE(all_gone(app.engines(), 10s));
    EXPECT_EQ(visible_alerts(), 0);
}

INSTANTIATE_TEST_SUITE_P(AnyQuit, EngineFaultsAlert,
                         ::testing::Values(EndAtTheAlert{"AllThree", {SIGTERM, SIGINT, SIGHUP}},
                                           EndAtTheAlert{"WindowClose", {}}),
                         [](const ::testing::TestParamInfo<EndAtTheAlert>& info) {
                             return info.param.name;
                         });

// Ready, then gone before the first connection: a stop for the restart logic only.
TEST(EngineFaults, EngineThatExitsRightAfterItsReadyLineIsHandledOnce) {
    FaultApp app(R"({"neverListen": true, "crashAfterMs": 0})");
    auto alert = wait_for_alert();
    ASSERT_TRUE(alert) << app.all_output();
    // Each start's thread decides how its readiness wait ended and then ends: once none is
    // left, a second report, were one coming, has been made.
    const auto deadline = Clock::now() + 30s;
    while (has_thread_named(app.process().pid(), "engine-wait") && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);  // a thread's end in another process has no event
    }
    ASSERT_FALSE(has_thread_named(app.process().pid(), "engine-wait")) << app.all_output();
    EXPECT_EQ(visible_alerts(), 1);
    EXPECT_EQ(app.starts(), 4);
    press_keys(*alert, {"Escape"});
    EXPECT_EQ(app.process().wait_exit(20s), 1);
    ASSERT_TRUE(app.process().wait_output_end(20s));
    std::string err = app.process().err();
    EXPECT_EQ(count(err, "[quillo] server stopped unexpectedly, starting it again"), 3) << err;
    EXPECT_EQ(err.find("server never came up"), std::string::npos) << err;
}

// Whatever is planted at the temporary name, the secret reaches only session.json.
TEST(EngineFaults, PlantedLinkOrFifoAtTheTemporarySessionFile) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& temp, const fs::path& victim);
    };
    const Case cases[] = {
        {"link",
         [](const fs::path& temp, const fs::path& victim) { fs::create_symlink(victim, temp); }},
        {"fifo", [](const fs::path& temp, const fs::path&) { ::mkfifo(temp.c_str(), 0600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path victim;
        FaultApp app("", [&](const fs::path& home, const fs::path& data, auto&) {
            victim = home / "victim";
            std::ofstream(victim) << "precious";
            c.plant(data / "session.json.tmp", victim);
        });
        ASSERT_TRUE(app.wait_for_engine_page()) << app.all_output();
        auto session = nlohmann::json::parse(read_file(app.data() / "session.json"));
        EXPECT_EQ(std::string(session["secret"]).size(), 64u);
        EXPECT_EQ(read_file(victim), "precious");
        EXPECT_FALSE(fs::exists(app.data() / "session.json.tmp"));
        app.process().signal(SIGTERM);
        EXPECT_EQ(app.process().wait_exit(20s), 0) << app.all_output();
    }
}

// A login shell whose start-up leaves a child: nothing of it outlives the probe or the app.
TEST(EngineFaults, LoginShellChildrenDoNotOutliveTheApp) {
    struct Case {
        const char* name;
        const char* after;  // what the shell does once its child runs
        bool quit_during_probe;
    };
    const Case cases[] = {
        {"shell done, child left", "eval \"$2\"\n", false},
        {"app quits while the shell runs", "exec sleep 300\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultApp app("", [&](const fs::path& home, const fs::path&, auto& env) {
            const fs::path shell = home / "login-shell";
            std::ofstream(shell) << "#!/bin/sh\n"
                                    "yes spam &\n"
                                    "echo $! > \"$HOME/probe-child\"\n"
                                    "echo $$ > \"$HOME/probe-shell\"\n"
                                 << c.after;
            fs::permissions(shell, fs::perms::owner_all);
            env["SHELL"] = shell.string();
        });
        const fs::path child_file = app.home() / "probe-child";
        const auto deadline = Clock::now() + 60s;
        while (!fs::exists(app.home() / "probe-shell") && Clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);  // the shell writes a file; there is no event
        }
        ASSERT_TRUE(fs::exists(app.home() / "probe-shell")) << app.all_output();
        const pid_t child = std::stoi(read_file(child_file));
        const pid_t shell = std::stoi(read_file(app.home() / "probe-shell"));
        if (c.quit_during_probe) {
            app.process().signal(SIGTERM);
        } else {
            ASSERT_TRUE(app.wait_for_engine_page()) << app.all_output();
            EXPECT_TRUE(all_gone({child, shell}, 10s)) << "the probe left a process running";
            app.process().signal(SIGTERM);
        }
        EXPECT_EQ(app.process().wait_exit(20s), 0) << app.all_output();
        EXPECT_TRUE(all_gone({child, shell}, 10s));
        EXPECT_TRUE(fs::is_empty(app.home() / "tmp")) << "the probe file was left behind";
    }
}

// A listener of this test takes the engine's port while the engine never listens.
class Squatter {
  public:
    explicit Squatter(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Earlier engines on this port may have left connections in TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 16) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~Squatter() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    int accepted() const { return accepted_; }
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++accepted_;
            // Whatever the client sends within a moment is what it would hand to anyone.
            pollfd c{client, POLLIN, 0};
            char buffer[4096];
            ssize_t n;
            if (::poll(&c, 1, 300) > 0 && (n = ::read(client, buffer, sizeof buffer)) > 0) {
                std::lock_guard lock(mutex_);
                received_.append(buffer, static_cast<size_t>(n));
            }
            ::close(client);
        }
    }

    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

TEST(EngineFaults, SquatterOnThePortNeverReceivesTheSecret) {
    FaultApp app(R"({"neverListen": true})");
    ASSERT_TRUE(app.process().wait_for_text("Ready in ", 60s)) << app.all_output();
    std::smatch m;
    std::string out = app.process().out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("engine pid=[0-9]+ port=([0-9]+)")));
    Squatter squatter(static_cast<uint16_t>(std::stoi(m[1])));
    ASSERT_TRUE(squatter.bound());
    // The shell keeps trying the port; a few of its attempts must have reached the squatter.
    const auto deadline = Clock::now() + 30s;
    while (squatter.accepted() < 5 && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_GE(squatter.accepted(), 5);
    // Not printed: it would hold the secret.
    EXPECT_TRUE(squatter.received().empty()) << "a request reached the squatter";
    EXPECT_FALSE(fs::exists(app.data() / "session.json"));
    app.process().signal(SIGTERM);
    EXPECT_EQ(app.process().wait_exit(20s), 0) << app.all_output();
}

}  // namespace
}  // namespace quillo::test
