// A web process that ends on its own (here: killed from outside, as a crash would end it)
// does not leave the window blank: the view loads again what it showed, and the lost page's
// close guard goes with it at once. A page that keeps ending is loaded again after a growing
// pause, during which a quit and a close still work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>

#include "boot_page.h"
#include "sample_engine_app.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

// The app's web processes: the program's own name for them.
std::vector<pid_t> web_processes(pid_t app) {
    std::vector<pid_t> found;
    for (pid_t pid : descendants(app)) {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe.filename() == "WebKitWebProcess") found.push_back(pid);
    }
    return found;
}

void kill_web_processes(pid_t app) {
    const std::vector<pid_t> web = web_processes(app);
    ASSERT_FALSE(web.empty());
    for (pid_t pid : web) ::kill(pid, SIGKILL);
    ASSERT_TRUE(all_gone(web, 10s));
}

const std::string ended = "[quillo] the web process of window \"main\" ended";

// The pause before each reload, as the app reports it at each end: 0 for a reload at once.
std::vector<int> reported_pauses(const std::string& err) {
    std::vector<int> pauses;
    std::regex paced("loading its page again in ([0-9]+) s$");
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(ended)) continue;
        std::smatch m;
        pauses.push_back(std::regex_search(line, m, paced) ? std::stoi(m[1]) : 0);
    }
    return pauses;
}

// How the user ends the app: a quit (a termination signal) or a close of the window.
struct Ending {
    std::string name;
    void (*end)(Process& app, const std::string& window);
};

const Ending endings[] = {
    {"Quit", [](Process& app, const std::string&) { app.signal(SIGTERM); }},
    {"Close", [](Process&, const std::string& window) { request_close(window); }},
};

std::string ending_name(const testing::TestParamInfo<Ending>& info) { return info.param.name; }

TEST(WebProcessEnd, TheEnginesPageLoadsAgainAndNoLongerHoldsACloseItArmed) {
    SampleEngineApp app(R"({"testPage": "arm-once"})");
    ASSERT_TRUE(app.page_said("armed", 90s)) << app.process().err();
    auto window = find_window("Quillo", 30s);
    ASSERT_TRUE(window);
    kill_web_processes(app.process().pid());
    // The engine serves its next page from the second load on.
    ASSERT_TRUE(app.page_said("next page loaded")) << app.process().out();
    request_close(*window);
    EXPECT_EQ(app.process().wait_exit(20s), 0) << app.process().err();
    EXPECT_TRUE(app.page_reports("close-requested").empty());
}

// The page that armed the guard is gone: the next close or quit goes through at once, even
// before the reload has started, and no page is told of it.
class ArmedPageGone : public testing::TestWithParam<Ending> {};

TEST_P(ArmedPageGone, TheNextEndGoesThroughWithoutWaitingForTheReload) {
    SampleEngineApp app(R"({"testPage": "arm-once"})");
    ASSERT_TRUE(app.page_said("armed", 90s)) << app.process().err();
    auto window = find_window("Quillo", 30s);
    ASSERT_TRUE(window);
    kill_web_processes(app.process().pid());
    ASSERT_TRUE(app.process().wait_for_text(ended, 30s)) << app.process().err();
    GetParam().end(app.process(), *window);
    EXPECT_EQ(app.process().wait_exit(20s), 0) << app.process().err();
    EXPECT_TRUE(windows_named("Quillo", false).empty());
    EXPECT_TRUE(app.page_reports("close-requested").empty());
}

INSTANTIATE_TEST_SUITE_P(WebProcessEnd, ArmedPageGone, testing::ValuesIn(endings), ending_name);

TEST(WebProcessEnd, TheBootPageShowsAgainWhileTheEngineIsNotReady) {
    TempDir home;
    Process app({QUILLO_APP}, slow_engine_environment(home.path()));
    auto window = find_window("Quillo", 30s);
    ASSERT_TRUE(window) << app.err();
    auto wait_painted = [&] {
        for (auto deadline = Clock::now() + 60s; Clock::now() < deadline;) {
            auto image = screenshot(*window);
            if (image && boot_page_painted(*image)) return true;
            std::this_thread::sleep_for(200ms);  // nothing tells us when the page has painted
        }
        return false;
    };
    ASSERT_TRUE(wait_painted());
    kill_web_processes(app.pid());
    ASSERT_TRUE(app.wait_for_text(ended, 30s)) << app.err();
    // The window keeps its last picture, anchored where it was: at a new size only a page
    // that is there again lays the spinner out in the middle.
    run_tool({"xdotool", "windowsize", "--sync", *window, "700", "450"});
    EXPECT_TRUE(wait_painted()) << "the boot page did not load again";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(20s), 0) << app.err();
}

// Waits for the n-th line (counting from 1) that holds `text`.
bool wait_for_nth(Process& process, const std::string& text, int n,
                  std::chrono::milliseconds timeout) {
    int seen = 0;
    return process.wait_for_line(
        [&](std::string_view line) { return line.find(text) != line.npos && ++seen == n; },
        timeout);
}

// The engine's page is killed each time it has loaded, as if it crashed itself on every load,
// until the app reports the longest pause; then the user ends the app while that reload waits.
class PageThatKeepsEnding : public testing::TestWithParam<Ending> {};

TEST_P(PageThatKeepsEnding, IsLoadedAgainAfterAGrowingPauseAndTheAppStillEnds) {
    SampleEngineApp engine;
    Process& app = engine.process();
    const std::string window = engine.window();
    std::vector<Clock::time_point> kills;
    // The seventh end is the first to wait the longest pause.
    for (int load = 1; load <= 7; ++load) {
        ASSERT_TRUE(wait_for_nth(app, "[next] page loaded", load, 90s)) << app.err();
        kill_web_processes(app.pid());
        kills.push_back(Clock::now());
        ASSERT_TRUE(wait_for_nth(app, ended, load, 30s)) << app.err();
    }
    // At once after the first end, then doubling up to the bound.
    EXPECT_EQ(reported_pauses(app.err()), (std::vector<int>{0, 1, 2, 4, 8, 16, 30}));
    // Reloading without a pause, a page killed on each load ended every 1.3-1.7 s; now the
    // ends are spread over the pauses of 1 + 2 + 4 + 8 + 16 s at least.
    EXPECT_GE(kills.back() - kills.front(), 31s) << kills.size() << " ends";
    GetParam().end(app, window);
    // The reload waits 30 s: the app ends well before it.
    EXPECT_EQ(app.wait_exit(20s), 0) << app.err();
    EXPECT_TRUE(engine.page_reports("close-requested").empty());
}

INSTANTIATE_TEST_SUITE_P(WebProcessEnd, PageThatKeepsEnding, testing::ValuesIn(endings),
                         ending_name);

}  // namespace
}  // namespace quillo::test
