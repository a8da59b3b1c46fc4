// Window "main" stays on the engine's pages: no gesture takes it back to the boot page, and
// the context menu's Reload still reloads the engine's page. The test page reports each load
// with the length of the window's history, and goes back in it on the menu item "go-boards".
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "sample_engine_app.h"

namespace quillo::test {
namespace {

// Right-clicks a blank spot of the page and picks the context menu's first item that can be
// chosen.
void first_context_menu_item(const std::string& window) {
    run_tool({"xdotool", "mousemove", "--window", window, "300", "400", "click", "3"});
    press_keys(window, {"Down", "Return"});
}

struct Gesture {
    std::string name;
    std::string switches;
    // Done once the window shows what the gesture acts on.
    std::function<void(SampleEngineApp&, const std::string& window)> act;
    int loads_after;  // of the engine's page in the end: 2 when the test reloads it as well
};

std::ostream& operator<<(std::ostream& out, const Gesture& g) { return out << g.name; }

class WindowHistory : public testing::TestWithParam<Gesture> {};

// The engine gets ready only once the boot page has loaded, so that it is in the window's
// history ("history 2" on the engine's page): Back would lead there.
constexpr const char* boot_page_in_history =
    R"({"testPage": "history-check", "readyDelayMs": 5000})";

TEST_P(WindowHistory, StaysOnTheEnginePages) {
    const Gesture& gesture = GetParam();
    SampleEngineApp app(gesture.switches);
    auto window = find_window("Quillo", 60s);
    ASSERT_TRUE(window) << app.process().err();
    gesture.act(app, *window);
    ASSERT_TRUE(app.page_said("loaded, history 2", 90s))
        << app.process().out() << app.process().err();
    if (gesture.loads_after > 1) first_context_menu_item(*window);  // Reload
    int loads = 0;
    EXPECT_TRUE(app.process().wait_for_line(
        [&](std::string_view line) {
            return line.starts_with("[next] page loaded") && ++loads == gesture.loads_after;
        },
        30s))
        << app.process().out();
    EXPECT_EQ(app.page_reports("loaded"),
              std::vector<std::string>(gesture.loads_after, "loaded, history 2"));
}

INSTANTIATE_TEST_SUITE_P(
    History, WindowHistory,
    testing::Values(
        // The first item of the engine page's context menu is Reload, not Back.
        Gesture{"EnginePageContextMenu", boot_page_in_history,
                [](SampleEngineApp&, const std::string&) {}, 2},
        // The page's own Back, as after a click on a back link of its own.
        Gesture{"PageGoingBack", boot_page_in_history,
                [](SampleEngineApp& app, const std::string& window) {
                    ASSERT_TRUE(app.page_said("loaded, history 2", 90s)) << app.process().err();
                    press_keys(window, {"ctrl+1"});
                },
                2},
        // While the engine's first page is on its way: the boot page's context menu offers
        // neither Stop nor a Reload that would keep the boot page.
        Gesture{"BootPageContextMenuWhileEnginePageLoads",
                R"({"testPage": "history-check", "readyDelayMs": 5000, "sessionDelayMs": 5000})",
                [](SampleEngineApp& app, const std::string& window) {
                    ASSERT_TRUE(
                        app.process().wait_for_text("[next] request GET /__quillo/session", 90s));
                    first_context_menu_item(window);
                },
                1}),
    [](const testing::TestParamInfo<Gesture>& info) { return info.param.name; });

}  // namespace
}  // namespace quillo::test
