#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

// The shell on the sample engine, whose switch file is written first.
struct ShellApp {
    explicit ShellApp(const std::string& switches) {
        fs::path data = home.path() / "data" / "app.quillo.desktop";
        fs::create_directories(data);
        std::ofstream(data / "sample-engine.json") << switches;
        process = std::make_unique<Process>(std::vector<std::string>{QUILLO_APP},
                                            app_environment(home.path()));
    }
    TempDir home;
    std::unique_ptr<Process> process;
};

std::optional<Geometry> wait_geometry(const std::string& window,
                                      const std::function<bool(const Geometry&)>& done,
                                      std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::optional<Geometry> g;
    while (Clock::now() < deadline) {
        g = window_geometry(window);
        if (g && done(*g)) return g;
        std::this_thread::sleep_for(100ms);  // no event tells a test that the window moved
    }
    return g;
}

// One drag gesture from the point (x, y) of the window: press, then move in small steps while
// holding until the window follows, then release. True when the window followed.
bool drag_once(const std::string& window, int x, int y) {
    auto before = window_geometry(window);
    if (!before) return false;
    run_tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
              "mousedown", "1"});
    bool moved = false;
    for (int step = 0; step < 25 && !moved; ++step) {
        run_tool({"xdotool", "mousemove_relative", "--", "4", "3"});
        auto now = window_geometry(window);
        moved = now && now->x > before->x && now->y > before->y;
    }
    run_tool({"xdotool", "mouseup", "1"});
    return moved;
}

// A user's drag from (x, y). A page still loading misses the press, so the whole gesture is
// tried again a few times.
bool drag_window(const std::string& window, int x, int y) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (drag_once(window, x, y)) return true;
    }
    return false;
}

void double_press(const std::string& window, int x, int y) {
    run_tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
              "click", "--repeat", "2", "--delay", "80", "1"});
}

// The window holds the menu bar (about 25 px) above the page; points on a page's strip are
// given below it.
constexpr int below_menu_bar = 30;

// The drag strip at (x, y) of the window moves it, and a double press maximises and restores it.
void expect_drag_region(const std::string& window, int x, int y) {
    auto start = window_geometry(window);
    ASSERT_TRUE(start);
    EXPECT_TRUE(drag_window(window, x, y)) << "the window did not follow the pointer";
    auto moved = window_geometry(window);
    ASSERT_TRUE(moved);
    double_press(window, x, y);
    auto maximised = wait_geometry(
        window, [&](const Geometry& g) { return g.width > moved->width; }, 20s);
    ASSERT_TRUE(maximised);
    EXPECT_GT(maximised->width, moved->width) << "a double press did not maximise";
    double_press(window, x, y);
    auto restored = wait_geometry(
        window, [&](const Geometry& g) { return g.width == moved->width; }, 20s);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->width, moved->width) << "a second double press did not restore";
}

// A page of the own origin in the real window, with the shell's access list and content
// security policy (which the injected bridge scripts are not subject to): each call's answer
// as the page saw it. Raw bytes come back as hex, JSON as it arrived.
TEST(Bridge, CallsFromAnOwnOriginPageResolveAndRejectWithExactTexts) {
    TempDir home;
    Process probe({QUILLO_BRIDGE_PROBE}, app_environment(home.path()));
    ASSERT_EQ(probe.wait_exit(90s), 0) << probe.out() << probe.err();
    EXPECT_EQ(
        probe.out(),
        "title: resolved \"bridge probe\"\n"
        "own command without handler: rejected Command close_guard_ready not found\n"
        "name outside the list: rejected Command no_such_command not allowed by ACL\n"
        "name in another case: rejected Command Window.title not allowed by ACL\n"
        "runner: rejected Command runner.spawn not allowed by ACL\n"
        "updater: rejected Command updater.install not allowed by ACL\n"
        "operation not offered: rejected the operation window.inner_size is not offered by this "
        "build\n"
        "drag without a press: rejected no pointer button is held\n"
        "failure text: rejected failed: \"quoted\" \\ \xC3\xBCn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9\n"
        "failure text not UTF-8: rejected bytes: \uFFFD, \uFFFD, \uFFFD\uFFFD\uFFFD end\n"
        "object: resolved {\"json\":{\"a\":[1,\"two\",null],\"b\":{\"c\":true}}}\n"
        "no arguments: resolved {\"json\":{}}\n"
        "null: resolved {\"json\":null}\n"
        "string: resolved {\"json\":\"true\"}\n"
        "number: resolved {\"json\":7.5}\n"
        "array buffer: resolved {\"bytes\":\"0001feff\"}\n"
        "typed array view: resolved {\"bytes\":\"080706\"}\n"
        "empty bytes: resolved {\"bytes\":\"\"}\n"
        "answer from another thread: resolved {\"later\":{\"json\":{\"x\":\"\xC3\xBC\"}}}\n"
        "concurrent: "
        "[{\"later\":{\"json\":{\"n\":1}}},{\"json\":{\"n\":2}},{\"later\":{\"json\":{\"n\":3}}}]\n"
        "lone surrogate in a text: resolved {\"json\":{\"s\":\"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD\"}}\n"
        "lone surrogate in a name: rejected Command no_such_command\xEF\xBF\xBD not allowed by "
        "ACL\n"
        "reading threads after small calls: 0\n"
        "pairs across pieces: true\n"
        "just within the size bound: resolved 16777191\n"
        "reading threads after a large call: true\n"
        "over the size bound: rejected the call is larger than 16 MiB\n"
        "far over the size bound: rejected the call is larger than 16 MiB, the shell's peak memory "
        "grew by at most 16 MiB: true\n"
        "dropped call: pending\n"
        "unlisten: resolved null\n"
        "events: probe:ping {\"n\":1}, probe:pong \"last\"\n"
        "listen without a name: rejected event.listen expects {\"event\": a name of 1 to 256 "
        "bytes}\n"
        "entry point: true true invoke\n"
        "done\n");
}

// An engine page (http://127.0.0.1:<port>/) gets the page commands and the drag region's two
// operations, nothing else; its frame of another origin (http://localhost:<port>) gets no
// bridge at all. What lies inside a drag region drags too, except controls.
TEST(Bridge, EnginePageIsJudgedAsRemoteAndItsFrameGetsNothing) {
    ShellApp app(R"({"testPage": "bridge-check"})");
    Process& p = *app.process;
    ASSERT_TRUE(p.wait_for_text("[next] page calls done", 90s)) << p.out() << p.err();
    ASSERT_TRUE(p.wait_for_text("[next] page frame: ", 30s)) << p.out();
    std::string out = p.out();
    for (const char* line :
         {"[next] page window.title: rejected Command window.title not allowed by ACL\n",
          "[next] page event.listen: rejected Command event.listen not allowed by ACL\n",
          "[next] page no_such_command: rejected Command no_such_command not allowed by ACL\n",
          "[next] page close_after_save : rejected Command close_after_save  not allowed by ACL\n",
          "[next] page runner.open: rejected Command runner.open not allowed by ACL\n",
          "[next] page updater.check: rejected Command updater.check not allowed by ACL\n",
          // Admitted: it fails only because no button is held.
          "[next] page window.drag: rejected no pointer button is held\n",
          "[next] page frame: bridge undefined, handler undefined, top SecurityError, handler "
          "TypeError\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
    }

    auto window = find_window("Quillo", 30s);
    ASSERT_TRUE(window);
    // An element inside the strip drags as the strip does; a button inside it keeps its press
    // (the page is loaded by now, so one gesture tells).
    expect_drag_region(*window, 300, below_menu_bar + 20);
    EXPECT_FALSE(drag_once(*window, 500, below_menu_bar + 20)) << "a press on a button dragged";
}

// The boot page's strip, under the boot page's own content security policy.
TEST(Bridge, BootPageDragStrip) {
    ShellApp app(R"({"readyDelayMs": 600000})");
    auto window = find_window("Quillo", 60s);
    ASSERT_TRUE(window) << app.process->err();
    expect_drag_region(*window, 300, below_menu_bar + 10);
}

}  // namespace
}  // namespace quillo::test
