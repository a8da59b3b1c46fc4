#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "harness.h"
#include "sample_engine_app.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

// The menu probe on the test display, its page ready.
class MenuProbe {
  public:
    explicit MenuProbe(std::vector<std::string> ids = {}) {
        env_ = app_environment(home_.path());
        install_link_handler();
        ids.insert(ids.begin(), QUILLO_MENU_PROBE);
        process_ = std::make_unique<Process>(ids, env_);
    }

    Process& process() { return *process_; }
    const fs::path& home() const { return home_.path(); }

    std::string window() {
        EXPECT_TRUE(process_->wait_for_text("title: ready", 60s)) << process_->err();
        auto id = find_window("menu probe", 30s);
        EXPECT_TRUE(id);
        return id.value_or("");
    }

    // The details of every "quillo:menu" event the page received, as the page's JSON list.
    std::string received() const {
        auto titles = lines_starting(process_->out(), "title: menu ");
        return titles.empty() ? "[]" : titles.back().substr(std::string("title: menu ").size());
    }

    // Links the default handlers were given, one per line, in the order they ran.
    std::vector<std::string> opened() const {
        std::ifstream in(home_.path() / "opened.txt");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

  private:
    // The default browser and mail program of this home: a script that notes the link.
    void install_link_handler() {
        fs::path script = home_.path() / "open-link";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                     (home_.path() / "opened.txt").string() + "'\n";
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directories(home_.path() / "data" / "applications");
        std::ofstream(home_.path() / "data" / "applications" / "quillo-test-links.desktop")
            << "[Desktop Entry]\nType=Application\nName=links\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
        std::ofstream(home_.path() / "config" / "mimeapps.list")
            << "[Default Applications]\n"
               "x-scheme-handler/https=quillo-test-links.desktop\n"
               "x-scheme-handler/mailto=quillo-test-links.desktop\n";
    }

    TempDir home_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Process> process_;
};

TEST(MenuBar, AcceleratorsReachThePageOnceEachWhileItHasFocus) {
    MenuProbe probe;
    std::string window = probe.window();
    // The page's text field has the focus; each key must still choose its item, once.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"ctrl+1", "go-boards"}, {"ctrl+comma", "settings"}, {"ctrl+2", "go-projects"},
        {"ctrl+3", "go-assets"}, {"ctrl+4", "go-stats"},     {"ctrl+n", "new-board"},
    };
    std::string expected;
    for (const auto& [key, id] : keys) {
        press_keys(window, {key});
        expected += (expected.empty() ? "" : ",") + ("\"" + id + "\"");
        ASSERT_TRUE(probe.process().wait_for_text("title: menu [" + expected + "]", 30s))
            << key << "\n"
            << probe.process().out();
    }
    // A second event for any key would have come before the next key's event.
    EXPECT_EQ(probe.received(), "[" + expected + "]");
}

TEST(MenuBar, HelpItemsOpenTheirLinksAndOtherIdsReachThePageUnchanged) {
    MenuProbe probe({"help-site", "Help-Site", "help-terms", "help-site ", "help-privacy",
                     "say \"hi\" \\ bye", "help-support", "check-updates"});
    probe.window();
    const std::string expected =
        R"(["Help-Site","help-site ","say \"hi\" \\ bye","check-updates"])";
    ASSERT_TRUE(probe.process().wait_for_text("check-updates", 30s)) << probe.process().out();
    EXPECT_EQ(probe.received(), expected);
    // The handlers run as their own processes, in no fixed order.
    auto deadline = Clock::now() + 30s;
    while (probe.opened().size() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
    std::vector<std::string> opened = probe.opened();
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://quillo.app", "https://quillo.app/privacy",
                                        "https://quillo.app/terms", "mailto:support@quillo.app"}));
}

TEST(MenuBar, CloseWindowAsksTheWindowToClose) {
    MenuProbe probe;
    std::string window = probe.window();
    press_keys(window, {"ctrl+w"});
    EXPECT_TRUE(probe.process().wait_for_text("close requested main", 30s))
        << probe.process().out();
    EXPECT_EQ(probe.process().wait_exit(30s), 0);
}

TEST(MenuBar, QuitEndsTheApplication) {
    MenuProbe probe;
    std::string window = probe.window();
    press_keys(window, {"ctrl+q"});
    EXPECT_EQ(probe.process().wait_exit(30s), 0) << probe.process().out();
    EXPECT_TRUE(lines_starting(probe.process().out(), "close requested").empty());
    EXPECT_EQ(probe.received(), "[]");
}

// Polls the window manager's view of the window: it tells no one when the state changes.
bool window_state_has(const std::string& window, const std::string& state, bool want) {
    auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
        CommandResult r = run_tool({"xprop", "-id", window, "_NET_WM_STATE"});
        if ((r.out.find(state) != std::string::npos) == want) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(MenuBar, WindowItemsActOnTheWindow) {
    MenuProbe probe;
    std::string window = probe.window();
    press_keys(window, {"F11"});
    EXPECT_TRUE(window_state_has(window, "_NET_WM_STATE_FULLSCREEN", true));
    press_keys(window, {"F11"});
    EXPECT_TRUE(window_state_has(window, "_NET_WM_STATE_FULLSCREEN", false));
    // Window menu, second item: Zoom.
    const std::vector<std::string> zoom = {"F10",   "Right", "Right", "Right",
                                           "Right", "Down",  "Down",  "Return"};
    press_keys(window, zoom);
    EXPECT_TRUE(window_state_has(window, "_NET_WM_STATE_MAXIMIZED_VERT", true));
    press_keys(window, zoom);
    EXPECT_TRUE(window_state_has(window, "_NET_WM_STATE_MAXIMIZED_VERT", false));
    EXPECT_EQ(probe.received(), "[]");
}

TEST(MenuBar, EditItemsWorkOnThePage) {
    MenuProbe probe;
    std::string window = probe.window();
    set_clipboard("before");
    press_keys(window, {"h", "e", "l", "l", "o"});  // into the page's focused field
    // Edit menu: Undo, Redo, Cut, Copy, Paste, Select All.
    press_keys(window,
               {"F10", "Right", "Right", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
    press_keys(window, {"F10", "Right", "Right", "Down", "Down", "Down", "Down", "Return"});
    EXPECT_EQ(clipboard_once_changed("before", 30s), "hello");
}

TEST(MenuBar, AnAcceleratorThatCannotBeParsedFailsTheBuild) {
    TempDir home;
    Process probe({QUILLO_MENU_PROBE, "--bad-accelerator"}, app_environment(home.path()));
    EXPECT_EQ(probe.wait_exit(60s), 2);
    EXPECT_EQ(probe.out(),
              "build failed: invalid accelerator \"CmdOrCtrl+Boards\": unknown key \"Boards\"\n");
}

TEST(MenuBar, AboutShowsTheApplicationsBox) {
    MenuProbe probe;
    std::string window = probe.window();
    // The keyboard way into the menu bar: its first submenu, whose first item is about.
    press_keys(window, {"F10", "Down", "Return"});
    EXPECT_TRUE(find_window("About Quillo", 30s));
    EXPECT_EQ(probe.received(), "[]");
}

// The shell itself on the sample engine, whose page lists the menu events it receives.
TEST(AppMenuBar, AcceleratorsReachTheEnginesPageOnceEach) {
    SampleEngineApp app;
    std::string window = app.window();
    press_keys(window, {"ctrl+1"});
    ASSERT_TRUE(app.page_said("menu \"go-boards\"")) << app.process().out();
    press_keys(window, {"ctrl+comma"});
    ASSERT_TRUE(app.page_said("menu \"settings\"")) << app.process().out();
    // The page reports in order, so a second event for Ctrl+1 would have come before.
    EXPECT_EQ(app.page_reports("menu "),
              (std::vector<std::string>{"menu \"go-boards\"", "menu \"settings\""}));
}

TEST(AppMenuBar, QuitIsHeldWhileThePageHasUnsavedWork) {
    // The page holds unsaved notes, so it arms the guard; it saves on the second request.
    SampleEngineApp app(R"({"draft": "unsaved notes", "saveOnCloseRequest": 2})");
    std::string window = app.window();
    ASSERT_TRUE(app.page_said("armed")) << app.process().out();
    press_keys(window, {"ctrl+q"});
    ASSERT_TRUE(app.page_said("close-requested 1")) << app.process().out();
    // Held: the app is still there to take the second quit.
    press_keys(window, {"ctrl+q"});
    ASSERT_TRUE(app.page_said("close-requested 2")) << app.process().out();
    EXPECT_EQ(app.process().wait_exit(30s), 0) << app.process().err();
    EXPECT_TRUE(app.page_said("saved 13 bytes", 0s));
    EXPECT_EQ(app.page_reports("close-requested").size(), 2u);
}

}  // namespace
}  // namespace quillo::test
