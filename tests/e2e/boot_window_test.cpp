/*
 * End-to-end tests of the boot window, run against the real app binary with a fresh temporary home
 * each. The boot tests start the app through RunningApp, whose environment makes the sample engine
 * delay readiness, so the boot page stays up. Screenshots are then read back through the
 * boot_page.h helpers: the spinner and its text, and the dark ground. The other tests check the
 * window's size and minimum size through xprop and xdotool, the web view's content security policy
 * through a separate probe binary, and two startup failures that must end with status 101 and
 * leave no child processes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "boot_page.h"
#include "harness.h"
#include "sample_engine_app.h"

namespace quillo::test {
namespace {

const std::string app_exe = QUILLO_APP;

// Polls every 200 ms for up to 90 s and returns the first screenshot on which boot_page_painted
// holds, or nullopt if none does in time.
std::optional<Image> wait_for_boot_page(const std::string& window) {
    auto deadline = Clock::now() + 90s;
    while (Clock::now() < deadline) {
        auto image = screenshot(window);
        if (image && boot_page_painted(*image)) return image;
        std::this_thread::sleep_for(200ms);  // nothing tells us when the page has painted
    }
    return std::nullopt;
}

// Members are built in declaration order, so home exists before process is started with its path.
// window stays empty when no "Quillo" window appears within 30 s, which each test asserts first.
struct RunningApp {
    TempDir home;
    Process process{{app_exe}, slow_engine_environment(home.path())};
    std::string window;

    RunningApp() {
        auto found = find_window("Quillo", 30s);
        if (found) window = *found;
    }
};

TEST(BootWindow, ShowsTheBootPageAndQuitsCleanlyOnClose) {
    RunningApp app;
    ASSERT_FALSE(app.window.empty()) << app.process.err();
    auto geometry = window_geometry(app.window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 1400);
    // The width is the page's configured 1400; the height is the page's 900 plus the menu bar, so
    // it must exceed 900.
    EXPECT_GT(geometry->height, 900) << "the page's 900 and the menu bar above it";

    auto image = wait_for_boot_page(app.window);
    ASSERT_TRUE(image) << "no spinner and text in the middle of a dark window";
    EXPECT_LT(ground_brightness(*image), 40) << "the ground is dark";

    // The spinner turns: its box changes between shots. A loaded machine paints late, so
    // a few shots get the time a turn needs.
    int cx = image->width / 2, cy = image->height / 2;
    // Sums the absolute per-channel differences over a box 32 pixels wide and 45 tall, ending at
    // the centre row, between the first painted shot and a later one.
    auto spinner_change = [&](const Image& later) {
        long diff = 0;
        for (int y = cy - 45; y < cy; ++y) {
            for (int x = cx - 16; x < cx + 16; ++x) {
                for (int c = 0; c < 3; ++c)
                    diff += std::abs(image->at(x, y)[c] - later.at(x, y)[c]);
            }
        }
        return diff;
    };
    long diff = 0;
    // At most 10 shots 200 ms apart, about 2 s in all, stopping at the first whose difference
    // exceeds 2000.
    for (int shot = 0; shot < 10 && diff <= 2000; ++shot) {
        std::this_thread::sleep_for(200ms);
        auto later = screenshot(app.window);
        ASSERT_TRUE(later);
        diff = spinner_change(*later);
    }
    EXPECT_GT(diff, 2000);

    // Waiting for the engine's pid line means the engine has started before the descendants are
    // collected, so the close is checked against it as well as the web view helpers.
    ASSERT_TRUE(app.process.wait_for_text("[next] engine pid=", 30s));
    std::vector<pid_t> helpers = descendants(app.process.pid());
    EXPECT_GE(helpers.size(), 3u) << "the web view's helper processes and the engine";
    request_close(app.window);
    EXPECT_EQ(app.process.wait_exit(20s), 0) << app.process.err();
    EXPECT_TRUE(all_gone(helpers, 10s));
}

TEST(BootWindow, RefusesToShrinkBelowItsMinimumSize) {
    RunningApp app;
    ASSERT_FALSE(app.window.empty()) << app.process.err();
    auto before = window_geometry(app.window);
    ASSERT_TRUE(before);
    // For example, a window height of 925 gives a menu bar of 25 and an expected minimum of "900
    // by 625".
    const int menu_bar = before->height - 900;
    CommandResult hints = run_tool({"xprop", "-id", app.window, "WM_NORMAL_HINTS"});
    EXPECT_NE(hints.out.find("minimum size: 900 by " + std::to_string(600 + menu_bar)),
              std::string::npos)
        << hints.out;

    // A 400x300 request must be clamped to the minimum: 900 wide and 600 plus the menu bar high.
    run_tool({"xdotool", "windowsize", "--sync", app.window, "400", "300"});
    auto geometry = window_geometry(app.window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 900);
    EXPECT_EQ(geometry->height, 600 + menu_bar);

    run_tool({"xdotool", "windowsize", "--sync", app.window, "1000", "700"});
    geometry = window_geometry(app.window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 1000) << "still resizable above the minimum";
    app.process.signal(SIGTERM);
    EXPECT_EQ(app.process.wait_exit(20s), 0);
}

// The configured sizes are the page's own: the menu bar comes on top of them.
TEST(MainWindow, ThePageHasTheConfiguredSizeAndMinimum) {
    // The page reports its own size, so after the shrink it must read 900x600: the minimum bounds
    // the page, not the whole window.
    SampleEngineApp app(R"({"reportSize": true})");
    const std::string window = app.window();
    EXPECT_TRUE(app.page_said("size 1400x900")) << app.process().out();
    run_tool({"xdotool", "windowsize", "--sync", window, "400", "300"});
    EXPECT_TRUE(app.page_said("size 900x600")) << app.process().out();
    app.process().signal(SIGTERM);
    EXPECT_EQ(app.process().wait_exit(20s), 0);
}

TEST(BootWindow, WebViewEnforcesTheServedPolicy) {
    TempDir home;
    Process probe({QUILLO_CSP_PROBE}, app_environment(home.path()));
    ASSERT_EQ(probe.wait_exit(60s), 0) << probe.err();
    std::smatch m;
    std::string out = probe.out();
    // The probe prints "title " followed by JSON of what ran under the policy; everything up to
    // the newline is captured and parsed.
    ASSERT_TRUE(std::regex_search(out, m, std::regex("title (.*)\n"))) << out;
    auto seen = nlohmann::json::parse(m[1].str());
    EXPECT_TRUE(seen["hashedScriptRan"]);
    EXPECT_TRUE(seen["nonceStyleApplied"]);
    EXPECT_FALSE(seen["plainStyleApplied"]);
    EXPECT_FALSE(seen["handlerRan"]);
    EXPECT_FALSE(seen["extraScriptRan"]);
    std::string violations = seen["violations"].dump();
    EXPECT_NE(violations.find("script-src-attr"), std::string::npos) << violations;
    EXPECT_NE(violations.find("style-src"), std::string::npos) << violations;

    // The nonce style applied while the plain one was refused, so the served header admitted
    // exactly the number that replaced the placeholder.
    EXPECT_TRUE(std::regex_match(seen["styleNonce"].get<std::string>(), std::regex("[0-9]+")));
}

// A failing configuration must give status 101, exactly this text on stderr, nothing on stdout and
// no live children.
TEST(Startup, ConfigurationThreadFailureEndsWithStatus101) {
    TempDir home;
    Process app({QUILLO_CONFIG_FAILS}, app_environment(home.path()));
    EXPECT_EQ(app.wait_exit(20s), 101);
    EXPECT_EQ(app.err(), "the generated application context failed during creation\n");
    EXPECT_EQ(app.out(), "");
    EXPECT_TRUE(live_children(app.pid()).empty());
}

TEST(Startup, BuildFailureWithoutADisplayEndsWithStatus101) {
    TempDir home;
    auto env = app_environment(home.path());
    env["DISPLAY"] = ":9999";  // no such display
    Process app({app_exe}, env);
    EXPECT_EQ(app.wait_exit(20s), 101);
    EXPECT_TRUE(app.err().starts_with("error while running Quillo: ")) << app.err();
    EXPECT_TRUE(live_children(app.pid()).empty());
}

}  // namespace
}  // namespace quillo::test
