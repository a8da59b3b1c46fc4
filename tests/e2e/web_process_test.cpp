// A web process that ends on its own (here: killed from outside, as a crash would end it)
// does not leave the window blank: the view loads again what it showed, and the lost page's
// close guard goes with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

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

TEST(WebProcessEnd, TheBootPageShowsAgainWhileTheEngineIsNotReady) {
    TempDir home;
    Process app({QUILLO_APP}, slow_engine_environment(home.path()));
    auto window = find_window("Quillo", 30s);
    ASSERT_TRUE(window) << app.err();
    auto painted = [&] {
        auto image = screenshot(*window);
        return image && boot_page_painted(*image);
    };
    auto wait_painted = [&] {
        for (auto deadline = Clock::now() + 60s; Clock::now() < deadline;) {
            if (painted()) return true;
            std::this_thread::sleep_for(200ms);  // nothing tells us when the page has painted
        }
        return false;
    };
    ASSERT_TRUE(wait_painted());
    kill_web_processes(app.pid());
    // The window keeps its last picture, so the page's new process is what shows the reload.
    bool restarted = false;
    for (auto deadline = Clock::now() + 30s; !restarted && Clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);  // a process we did not start raises no event here
        restarted = !web_processes(app.pid()).empty();
    }
    EXPECT_TRUE(restarted) << "the window stays blank";
    EXPECT_TRUE(wait_painted());
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(20s), 0) << app.err();
}

}  // namespace
}  // namespace quillo::test
