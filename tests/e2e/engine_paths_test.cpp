// Paths on Linux are bytes: an app installed, or keeping its data, under a folder whose name
// is not UTF-8 still starts its engine, and the engine gets the exact bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "harness.h"
#include "probe_report.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

// A name that no UTF-8 decoder keeps: two bytes that cannot start a character.
const std::string not_utf8 = "\xff\xfe";

std::map<std::string, std::string> environment_of(pid_t pid) {
    const std::string bytes = read_file("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find('\0', at);
        if (end == std::string::npos) end = bytes.size();
        entries.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return variables(entries);
}

void expect_engine_paths(const std::map<std::string, std::string>& env, const fs::path& data,
                         const fs::path& bundle) {
    const std::map<std::string, fs::path> expected = {
        {"QUILLO_DATA_DIR", data},
        {"QUILLO_MEDIA_DIR", data / "generated"},
        {"QUILLO_NODE_BIN", bundle / "Contents/Resources/server/node-bin/node"},
    };
    for (const auto& [name, path] : expected) {
        ASSERT_TRUE(env.count(name)) << name;
        EXPECT_EQ(env.at(name), path.string()) << name;
    }
}

// Waits for one of `texts` in the app's output; false when the time-out passed first.
bool wait_for_any(Process& app, const std::vector<std::string>& texts) {
    return app.wait_for_line(
        [&](std::string_view line) {
            for (const std::string& text : texts)
                if (line.find(text) != std::string_view::npos) return true;
            return false;
        },
        60s);
}

struct App {
    TempDir home;
    fs::path bundle = fs::path(QUILLO_APP).parent_path().parent_path().parent_path();
    fs::path data_home = home.path() / "data";
    std::map<std::string, std::string> env = app_environment(home.path());

    fs::path data() const { return data_home / "app.quillo.desktop"; }
    void data_under_odd_folder() {
        data_home = home.path() / ("data-" + not_utf8);
        env["XDG_DATA_HOME"] = data_home.string();
    }
    // A copy of the bundle under an odd folder, whose runtime is `runtime`.
    void bundle_under_odd_folder(const fs::path& runtime) {
        const fs::path copy = home.path() / not_utf8 / "Quillo.app";
        fs::create_directories(copy.parent_path());
        fs::copy(bundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        bundle = copy;
        const fs::path node = bundle / "Contents/Resources/server/node-bin/node";
        fs::remove(node);
        fs::create_symlink(runtime, node);
    }
    std::unique_ptr<Process> start() {
        return std::make_unique<Process>(
            std::vector<std::string>{(bundle / "Contents/MacOS/quillo-desktop").string()}, env);
    }
};

TEST(EngineBytePaths, DataFolderThatIsNotTextReachesTheEngineAsItIs) {
    App setup;
    setup.data_under_odd_folder();
    auto app = setup.start();
    // A start that fails says so at once: no need to wait out the time-out then.
    wait_for_any(*app, {"[next] request GET /__quillo/session", "[quillo] server never came up"});
    ASSERT_NE(app->out().find("[next] request GET /__quillo/session"), std::string::npos)
        << app->out() << app->err();
    std::smatch engine;
    const std::string out = app->out();
    ASSERT_TRUE(std::regex_search(out, engine, std::regex("\\[next\\] engine pid=([0-9]+) ")));
    const pid_t pid = std::stoi(engine[1]);

    // The runtime decodes what it was given as text, so its environment is read from the
    // system.
    expect_engine_paths(environment_of(pid), setup.data(), setup.bundle);
    EXPECT_TRUE(fs::is_directory(setup.data() / "generated"));
    auto session = nlohmann::json::parse(read_file(setup.data() / "session.json"));
    EXPECT_TRUE(session.contains("secret"));

    auto window = find_window("Quillo", 10s);
    ASSERT_TRUE(window);
    request_close(*window);
    EXPECT_EQ(app->wait_exit(20s), 0);
    EXPECT_TRUE(all_gone({pid}, 10s));
    EXPECT_FALSE(fs::exists(setup.data() / "session.json"));
}

// Node cannot run from such a folder (it reads its working folder as text), so a probe that
// reports its own process stands in for it.
TEST(EngineBytePaths, BundleFolderThatIsNotTextStartsTheRuntimeThere) {
    App setup;
    setup.data_under_odd_folder();
    setup.bundle_under_odd_folder(QUILLO_PROBE_PATH);
    const fs::path report_path = setup.home.path() / "probe.report";
    setup.env["QUILLO_PROBE_REPORT"] = report_path.string();
    auto app = setup.start();
    ASSERT_TRUE(wait_for_any(*app, {"[next] server exited: "})) << app->out() << app->err();
    EXPECT_NE(app->err().find("[next] server exited: Some(42)"), std::string::npos) << app->err();

    auto report = read_probe_report(report_path);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->cwd, (setup.bundle / "Contents/Resources/server").string());
    expect_engine_paths(variables(report->env), setup.data(), setup.bundle);
}

}  // namespace
}  // namespace quillo::test
