#include <gtest/gtest.h>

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

// The whole road: the engine's page calls the command, the user answers the chooser.
std::string call_switches(const nlohmann::json& args) {
    return nlohmann::json{{"pageCalls", {{{"command", "choose_export_folder"}, {"args", args}}}}}
        .dump();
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

TEST(ExportFolderCommand, ANumberIsRefusedWithoutAChooser) {
    SampleEngineApp app(call_switches({{"current", 5}}));
    ASSERT_TRUE(
        app.page_said("call 0 rejected invalid args `current` for command "
                      "`choose_export_folder`: invalid type: integer `5`, expected a string",
                      90s))
        << app.process().out();
    CommandResult search = run_tool({"xdotool", "search", "--name", "^" + chooser_title + "$"});
    EXPECT_EQ(search.out, "");
}

}  // namespace
}  // namespace quillo::test
