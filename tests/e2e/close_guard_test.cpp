// The page contract through the real bridge: a page of the sample engine calls the shell's
// commands and reports what it sees, which the shell relays as "[next] page ..." lines.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "harness.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Writes the switches as sample-engine.json into the home's data directory before starting the
// app, so the sample engine reads them when it starts. home_ is declared before process_, so the
// directory exists when the process is made.
class PageApp {
  public:
    explicit PageApp(const Json& switches) {
        data_ = home_.path() / "data" / "app.quillo.desktop";
        fs::create_directories(data_);
        std::ofstream(data_ / "sample-engine.json") << switches.dump();
        process_ = std::make_unique<Process>(std::vector<std::string>{QUILLO_APP},
                                             app_environment(home_.path()));
    }

    Process& process() { return *process_; }
    const fs::path& data() const { return data_; }
    std::string output() const { return process_->out() + process_->err(); }

    // Waits for the page's report that begins with `line`.
    bool saw(const std::string& line, std::chrono::milliseconds timeout = 60s) {
        // Matches on the prefix, so a caller can name just the start of a report, such as "call 7
        // ", whatever answer follows.
        return process_->wait_for_line(
            [&](std::string_view l) { return l.starts_with("[next] page " + line); }, timeout);
    }
    int count(const std::string& line) const {
        // The pattern carries the "[next] page " prefix and a trailing newline, so it spans one
        // whole report line.
        return test::count(process_->out(), "[next] page " + line + "\n");
    }
    std::vector<pid_t> engines() const {
        std::vector<pid_t> pids;
        std::string out = process_->out();
        // Collects every engine pid printed so far, one per "[next] engine pid=" line; tests take
        // them before closing so they can check afterwards that all are gone.
        std::regex line("\\[next\\] engine pid=([0-9]+)");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line);
             it != std::sregex_iterator(); ++it) {
            pids.push_back(std::stoi((*it)[1]));
        }
        return pids;
    }
    // A missing window fails the test but does not abort it; the empty string is returned.
    std::string main_window() {
        auto window = find_window("Quillo", 30s);
        EXPECT_TRUE(window) << output();
        return window.value_or("");
    }

  private:
    TempDir home_;
    fs::path data_;
    std::unique_ptr<Process> process_;
};

const std::string ready_error = "invalid args `ready` for command `close_guard_ready`: ";

TEST(PageCommands, ArgumentsAreCheckedBeforeTheBodyRuns) {
    struct Case {
        Json call;
        std::string answer;
    };
    // Each case pairs one call the page makes with the exact answer it must report. Only the last
    // is valid: an extra key is ignored and ready is false.
    const std::vector<Case> cases = {
        {{{"command", "close_guard_ready"}},
         "rejected " + ready_error + "command close_guard_ready missing required key ready"},
        {{{"command", "close_guard_ready"}, {"args", Json::object()}},
         "rejected " + ready_error + "command close_guard_ready missing required key ready"},
        {{{"command", "close_guard_ready"}, {"args", {{"ready", "true"}}}},
         "rejected " + ready_error + "invalid type: string \"true\", expected a boolean"},
        {{{"command", "close_guard_ready"}, {"args", {{"ready", 1}}}},
         "rejected " + ready_error + "invalid type: integer `1`, expected a boolean"},
        {{{"command", "close_guard_ready"}, {"args", {{"ready", 2.5}}}},
         "rejected " + ready_error + "invalid type: floating point `2.5`, expected a boolean"},
        {{{"command", "close_guard_ready"}, {"args", {{"ready", nullptr}}}},
         "rejected " + ready_error + "invalid type: null, expected a boolean"},
        {{{"command", "close_guard_ready"}, {"bytes", {1, 2, 3}}},
         "rejected " + ready_error +
             "command close_guard_ready expected a value for key ready but the IPC call used a "
             "bytes payload"},
        // Rejected calls left the guard alone: the close below passes.
        {{{"command", "close_guard_ready"}, {"args", {{"ready", false}, {"extra", 1}}}},
         "resolved null"},
    };
    Json calls = Json::array();
    for (const Case& c : cases) calls.push_back(c.call);
    PageApp app(Json{{"pageCalls", calls}});
    // The report for the last call, index 7 here, marks that the page has finished; the trailing
    // space keeps "call 7" from matching a longer index.
    ASSERT_TRUE(app.saw("call " + std::to_string(cases.size() - 1) + " ", 90s)) << app.output();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].call.dump());
        // Each answer must appear exactly once under its own index, so answers cannot be swapped
        // or repeated.
        EXPECT_EQ(app.count("call " + std::to_string(i) + " " + cases[i].answer), 1)
            << app.process().out();
    }
    std::vector<pid_t> engines = app.engines();
    // The close must end the app with status 0, since the only accepted call set ready to false.
    request_close(app.main_window());
    EXPECT_EQ(app.process().wait_exit(20s), 0);
    EXPECT_TRUE(all_gone(engines, 10s));
}

TEST(CloseGuard, HoldsACloseAndAQuitUntilThePageHasSaved) {
    // The page holds a close until the second close request, and saves its draft then.
    PageApp app(Json{{"draft", "words not yet saved"}, {"saveOnCloseRequest", 2}});
    ASSERT_TRUE(app.saw("armed")) << app.output();
    std::string window = app.main_window();

    request_close(window);
    ASSERT_TRUE(app.saw("close-requested 1", 20s)) << app.output();
    // Held: the window stays and the app runs on.
    EXPECT_TRUE(find_window("Quillo", 1s));
    // A zero timeout gives no status while the app still runs.
    EXPECT_FALSE(app.process().wait_exit(0ms));

    // A termination signal inside the 5 s is a quit, held the same way; the page saves now.
    std::vector<pid_t> engines = app.engines();
    app.process().signal(SIGTERM);
    ASSERT_TRUE(app.saw("close-requested 2", 20s)) << app.output();
    EXPECT_EQ(app.process().wait_exit(30s), 0) << app.output();
    EXPECT_EQ(app.count("close-requested 1"), 1);
    EXPECT_EQ(app.count("close-requested 2"), 1);
    EXPECT_EQ(app.count("close-requested 3"), 0);
    EXPECT_EQ(app.count("closing"), 1);
    // The saved draft shows that the page saved before the app ended.
    EXPECT_EQ(read_file(app.data() / "sample-engine-notes.txt"), "words not yet saved");
    EXPECT_TRUE(all_gone(engines, 10s));
    EXPECT_FALSE(fs::exists(app.data() / "session.json"));
}

TEST(CloseGuard, AReloadDisarms) {
    // The page reloads once after arming; the close must then pass without any close-requested
    // report, so the reload left nothing armed.
    PageApp app(Json{{"draft", "lost on reload"}, {"reloadOnce", true}});
    ASSERT_TRUE(app.saw("armed")) << app.output();
    ASSERT_TRUE(app.saw("loaded again")) << app.output();
    std::vector<pid_t> engines = app.engines();
    request_close(app.main_window());
    EXPECT_EQ(app.process().wait_exit(20s), 0) << app.output();
    EXPECT_EQ(app.count("close-requested 1"), 0);
    EXPECT_TRUE(all_gone(engines, 10s));
}

// A page that leaves (by a navigation or a reload) and keeps arming until it is gone: its
// calls from then on, and the one from its pagehide, change nothing, so the next page, which
// arms nothing, closes at once.
class LeavingPage : public testing::TestWithParam<std::string> {};

TEST_P(LeavingPage, CannotArmTheGuardForThePageThatReplacesIt) {
    // The parameter picks the test page, "leave-by-navigation" or "leave-by-reload".
    PageApp app(Json{{"testPage", "leave-by-" + GetParam()}});
    ASSERT_TRUE(app.saw("armed")) << app.output();
    ASSERT_TRUE(app.saw("next page loaded")) << app.output();
    // The leaving page's in-flight close_guard_ready must be refused by the access list exactly
    // once.
    EXPECT_EQ(app.count("in-flight call: rejected Command close_guard_ready not allowed by ACL"), 1)
        << app.output();
    std::vector<pid_t> engines = app.engines();
    request_close(app.main_window());
    EXPECT_EQ(app.process().wait_exit(20s), 0) << app.output();
    EXPECT_EQ(app.count("close-requested"), 0);
    EXPECT_TRUE(all_gone(engines, 10s));
}

// The parameter doubles as the test name suffix, giving the instances "navigation" and "reload".
INSTANTIATE_TEST_SUITE_P(CloseGuard, LeavingPage, testing::Values("navigation", "reload"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

}  // namespace
}  // namespace quillo::test
