#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "sample_engine_app.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

const std::string chooser_title = "Choose where Quillo saves exported files";

std::string chooser() {
    auto id = find_window(chooser_title, 60s);
    EXPECT_TRUE(id) << "no folder chooser";
    return id.value_or("");
}

// Picks the folder the chooser shows, with the Select button's mnemonic.
void select_shown_folder(const std::string& window) { press_keys(window, {"alt+s"}); }

std::string json_string(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false);
}

// The blocking step, called from a thread other than the main thread as the blocking pool
// calls it, with the starting-folder rule.
class FolderProbe {
  public:
    explicit FolderProbe(std::optional<std::string> current) {
        std::vector<std::string> argv = {QUILLO_FOLDER_PROBE};
        if (current) argv.push_back(*current);
        process_ = std::make_unique<Process>(argv, app_environment(home_.path()));
    }
    const fs::path& home() const { return home_.path(); }
    std::optional<std::string> chosen() {
        if (!process_->wait_for_text("chosen: ", 60s)) return std::nullopt;
        std::string out = process_->out();
        size_t at = out.find("chosen: ");
        return out.substr(at + 8, out.find('\n', at) - at - 8);
    }

  private:
    TempDir home_;
    std::unique_ptr<Process> process_;
};

TEST(FolderChooser, OpensAtAnExistingFolderAndGivesItsPathUnchanged) {
    TempDir place;
    fs::path folder = place.path() / "Ausgabe \u00dcn\u00ef \u6587\u4ef6";
    fs::create_directories(folder);
    fs::create_symlink(folder, place.path() / "link");
    const std::vector<std::string> cases = {
        folder.string(),
        (place.path() / "link").string(),  // through a symbolic link, kept as given
        fs::relative(folder, fs::current_path()).string(),
    };
    for (const std::string& current : cases) {
        SCOPED_TRACE(current);
        FolderProbe probe(current);
        select_shown_folder(chooser());
        auto chosen = probe.chosen();
        ASSERT_TRUE(chosen);
        // A relative starting folder comes back as the chooser names it: absolute.
        std::string expected = fs::path(current).is_relative() ? folder.string() : current;
        EXPECT_EQ(*chosen, json_string(expected));
    }
}

TEST(FolderChooser, OpensWithoutAStartWhenCurrentIsNoFolder) {
    TempDir place;
    fs::create_directories(place.path() / "exports");
    std::ofstream(place.path() / "file.txt") << "not a folder";
    const std::vector<std::optional<std::string>> cases = {
        std::nullopt, "", (place.path() / "missing").string(), (place.path() / "file.txt").string(),
        "~",  // never expanded
    };
    for (const auto& current : cases) {
        SCOPED_TRACE(current.value_or("(absent)"));
        FolderProbe probe(current);
        std::string window = chooser();
        // With no folder shown there is nothing to select: the chooser stays until closed.
        select_shown_folder(window);
        request_close(window);
        EXPECT_EQ(probe.chosen(), "null");
    }
}

// Nothing keeps a quit waiting for the user: every chooser closes with the app.
TEST(FolderChooser, AQuitEndsTheAppWhileManyChoosersAreUp) {
    TempDir home;
    Process probe({QUILLO_FOLDER_PROBE, "--choosers", "20"}, app_environment(home.path()));
    ASSERT_TRUE(find_window(chooser_title, 60s)) << probe.err();
    probe.signal(SIGTERM);
    // A chooser that held the quit would hold it until answered, which nobody does here.
    EXPECT_EQ(probe.wait_exit(60s), 0) << probe.err();
}

// An open chooser holds no thread: more choosers than the pool for blocking work has threads
// are up at once.
TEST(FolderChooser, ManyAreUpAtOnce) {
    TempDir home;
    Process probe({QUILLO_FOLDER_PROBE, "--choosers", "20"}, app_environment(home.path()));
    bool all_up = false;
    for (auto deadline = Clock::now() + 60s; !all_up && Clock::now() < deadline;) {
        std::this_thread::sleep_for(200ms);  // the display tells of no new window here
        all_up = windows_named(chooser_title).size() == 20;
    }
    EXPECT_TRUE(all_up) << windows_named(chooser_title).size() << " choosers up";
    probe.signal(SIGTERM);
    EXPECT_EQ(probe.wait_exit(20s), 0) << probe.err();
}

// The whole road: the engine's page calls the command, the user answers the chooser.
std::string call_switches(const nlohmann::json& args) {
    return nlohmann::json{{"pageCalls", {{{"command", "choose_export_folder"}, {"args", args}}}}}
        .dump();
}

// The page that asked is replaced (the engine restarted and its page loads again): its chooser
// closes, and the new page's own call gets the folder.
TEST(ExportFolderCommand, TheChooserClosesWithThePageThatAskedForIt) {
    TempDir place;
    SampleEngineApp app(call_switches({{"current", place.path().string()}}));
    const std::string first = chooser();
    ASSERT_TRUE(app.process().wait_for_text("[next] engine pid=", 30s));
    std::string out = app.process().out();
    size_t at = out.find("[next] engine pid=") + 18;
    ::kill(std::stoi(out.substr(at)), SIGKILL);
    std::optional<std::string> second;
    for (auto deadline = Clock::now() + 60s; !second && Clock::now() < deadline;) {
        std::this_thread::sleep_for(200ms);  // the display tells of no closed window here
        auto up = windows_named(chooser_title);
        if (up.size() == 1 && up[0] != first) second = up[0];
    }
    ASSERT_TRUE(second) << windows_named(chooser_title).size() << " choosers up";
    select_shown_folder(*second);
    EXPECT_TRUE(app.page_said("call 0 resolved " + json_string(place.path().string()), 60s))
        << app.process().out();
    EXPECT_EQ(app.page_reports("call 0").size(), 1u) << app.process().out();
}

TEST(ExportFolderCommand, ThePageGetsTheChosenFolder) {
    TempDir place;
    fs::path folder = place.path() / "\u00c9xports \u2014 \u65e5\u672c";
    fs::create_directories(folder);
    SampleEngineApp app(call_switches({{"current", folder.string()}}));
    select_shown_folder(chooser());
    EXPECT_TRUE(app.page_said("call 0 resolved " + json_string(folder.string()), 60s))
        << app.process().out();
}

TEST(ExportFolderCommand, ACancelGivesNull) {
    SampleEngineApp app(call_switches(nlohmann::json::object()));
    press_keys(chooser(), {"Escape"});
    EXPECT_TRUE(app.page_said("call 0 resolved null", 60s)) << app.process().out();
}

// A chooser the refused call started would come up before the one of the page's next call,
// which takes the same road later: so the test looks while that one is up, and again once
// it is answered.
TEST(ExportFolderCommand, ANumberIsRefusedWithoutAChooser) {
    const nlohmann::json refused = {{"command", "choose_export_folder"},
                                    {"args", {{"current", 5}}}};
    const nlohmann::json next = {{"command", "choose_export_folder"},
                                 {"args", nlohmann::json::object()}};
    SampleEngineApp app(nlohmann::json{{"pageCalls", {refused, next}}}.dump());
    ASSERT_TRUE(
        app.page_said("call 0 rejected invalid args `current` for command "
                      "`choose_export_folder`: invalid type: integer `5`, expected a string",
                      90s))
        << app.process().out();
    const std::string window = chooser();
    EXPECT_EQ(windows_named(chooser_title, false), std::vector<std::string>{window});
    press_keys(window, {"Escape"});
    ASSERT_TRUE(app.page_said("call 1 resolved null", 60s)) << app.process().out();
    EXPECT_TRUE(windows_named(chooser_title, false).empty());
}

// A quit or a close of the main window while the chooser is up: it ends the app at once, or
// reaches the page's armed guard as any close does. Either way the chooser goes with the app.
struct CloseWhileChoosing {
    const char* name;
    bool armed;
    int signal;  // 0: the user closes the main window
};

void PrintTo(const CloseWhileChoosing& c, std::ostream* os) { *os << c.name; }

class ExportFolderClose : public ::testing::TestWithParam<CloseWhileChoosing> {};

TEST_P(ExportFolderClose, IsHandledAsAnyClose) {
    const CloseWhileChoosing& c = GetParam();
    nlohmann::json switches = {{"pageCalls", {{{"command", "choose_export_folder"}}}}};
    if (c.armed) switches["draft"] = "saved while the chooser was up";
    SampleEngineApp app(switches.dump());
    const std::string main_window = app.window();
    chooser();
    const fs::path data = app.home() / "data" / "app.quillo.desktop";
    ASSERT_TRUE(fs::exists(data / "session.json"));

    if (c.signal != 0) {
        app.process().signal(c.signal);
    } else {
        request_close(main_window);
    }
    if (c.armed) {
        EXPECT_TRUE(app.page_said("close-requested 1")) << app.process().out();
        EXPECT_TRUE(app.page_said("closing")) << app.process().out();
    }
    // Held for nothing else: a quit that passes ends the app, the chooser unanswered.
    EXPECT_EQ(app.process().wait_exit(60s), 0) << app.process().err();
    EXPECT_FALSE(fs::exists(data / "session.json"));
    if (c.armed) {
        EXPECT_EQ(read_file(data / "sample-engine-notes.txt"), "saved while the chooser was up");
        EXPECT_EQ(app.page_reports("close-requested").size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WhileTheChooserIsUp, ExportFolderClose,
    ::testing::Values(CloseWhileChoosing{"Sigterm", false, SIGTERM},
                      CloseWhileChoosing{"Sigint", false, SIGINT},
                      CloseWhileChoosing{"Sighup", false, SIGHUP},
                      CloseWhileChoosing{"WindowClose", false, 0},
                      CloseWhileChoosing{"SigtermWithArmedGuard", true, SIGTERM},
                      CloseWhileChoosing{"WindowCloseWithArmedGuard", true, 0}),
    [](const ::testing::TestParamInfo<CloseWhileChoosing>& info) { return info.param.name; });

}  // namespace
}  // namespace quillo::test
