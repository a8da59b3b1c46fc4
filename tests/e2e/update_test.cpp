// The update from the page's side: a copy of the bundle checks a loopback endpoint, gets a
// signed newer bundle, installs it over itself and restarts into it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "harness.h"
#include "http_server.h"
#include "platform/updater/endpoint.h"
#include "update_fixture.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::vector<int> test_ports() {
    std::vector<int> ports;
    std::stringstream list(QUILLO_UPDATE_PORTS);
    for (std::string port; std::getline(list, port, ',');) ports.push_back(std::stoi(port));
    return ports;
}

// The processes running `executable`, except `other`.
std::vector<pid_t> running(const fs::path& executable, pid_t other) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        pid_t pid = std::stoi(name);
        if (!ec && exe == executable && pid != other) pids.push_back(pid);
    }
    return pids;
}

// The engine pids in the sample engine's start log, in order.
std::vector<pid_t> engine_starts(const fs::path& log) {
    std::vector<pid_t> pids;
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("start pid=")) pids.push_back(std::stoi(line.substr(10)));
    }
    return pids;
}

// Polls what the app writes to disk; it has no other channel once its output is gone.
template <class F>
bool eventually(F condition, std::chrono::seconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

// The work folders of installs in `folder`.
std::vector<std::string> work_folders(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename();
        if (name.starts_with("quillo-update-")) found.push_back(name);
    }
    return found;
}

// Where the installed bundle lives. On a FUSE volume the old executable, still running while
// the install cleans up, stays behind as a .fuse_hidden file that comes back each time it is
// deleted: the install must finish all the same, and the relaunched app removes the rest.
enum class Volume { plain, fuse };

std::string volume_name(Volume volume) {
    return volume == Volume::plain ? "plain_folder" : "fuse_volume";
}

void PrintTo(Volume volume, std::ostream* out) { *out << volume_name(volume); }

class Update : public testing::TestWithParam<Volume> {};

TEST_P(Update, CheckThenRestartRunsTheNewBundleFromTheSamePath) {
    if (GetParam() == Volume::fuse) {
        if (std::string why = FuseView::unavailable(); !why.empty()) GTEST_SKIP() << why;
    }
    // The relaunched instance outlives the old one; as a subreaper this test inherits it and
    // can stop and reap it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    TempDir home;
    auto env = app_environment(home.path());
    fs::path apps = home.path() / "Apps";
    fs::path bundle = apps / "Quillo.app";
    fs::create_directories(apps);
    std::optional<FuseView> volume;
    if (GetParam() == Volume::fuse) {
        fs::create_directories(home.path() / "volume");
        volume.emplace(home.path() / "volume", apps);
        ASSERT_TRUE(volume->mounted());
    }
    shell("cp -a '" + std::string(QUILLO_BUNDLE) + "' '" + bundle.string() + "'");
    // Without its debug sections the executable is a tenth of its size, and so is the archive.
    shell("strip --strip-debug -o '" + (bundle / "Contents/MacOS/quillo-shell").string() + "' '" +
          QUILLO_UPDATE_TEST_APP + "'");

    // The release: the same bundle with a marker, packed and signed as a maker would. The
    // install refuses links that lead out of the bundle, so the build's link to the machine's
    // node becomes a script that runs it (a copy of node would make the archive 100 MiB).
    fs::path release = home.path() / "release";
    fs::create_directories(release);
    shell("cp -a '" + bundle.string() + "' '" + (release / "Quillo.app").string() + "'");
    fs::path node = release / "Quillo.app/Contents/Resources/server/node-bin/node";
    if (fs::is_symlink(node)) {
        fs::path target = fs::canonical(node);
        fs::remove(node);
        std::ofstream(node) << "#!/bin/sh\nexec '" << target.string() << "' \"$@\"\n";
        fs::permissions(node, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    std::ofstream(release / "Quillo.app/Contents/Resources/update-marker") << "1.5.0";
    shell("tar -C '" + release.string() + "' -czf '" + (release / "Quillo.app.tar.gz").string() +
          "' Quillo.app");
    shell("minisign -S -s '" + std::string(QUILLO_UPDATE_KEY) + "' -m '" +
          (release / "Quillo.app.tar.gz").string() + "' -t 'version:1.5.0' >/dev/null");

    HttpServer server(test_ports());
    platform::UpdateTarget target = platform::this_target();
    nlohmann::json manifest = {
        {"version", "1.5.0"},
        {"platforms",
         {{target.target + "-" + target.arch + "-app",
           {{"url", server.url("/Quillo.app.tar.gz")},
            {"signature", base64(read_file(release / "Quillo.app.tar.gz.minisig"))}}}}}};
    server.answer("/latest.json", {200, manifest.dump()});
    server.answer("/Quillo.app.tar.gz", {200, read_file(release / "Quillo.app.tar.gz")});

    fs::path data = home.path() / "data" / "app.quillo.desktop";
    fs::create_directories(data);
    std::ofstream(data / "sample-engine.json")
        << R"({"pageCalls":[{"command":"update_check"},{"command":"update_restart"}]})";

    Process app({(bundle / "Contents/MacOS/quillo-desktop").string()}, env);
    ASSERT_TRUE(app.wait_for_line(
        [](std::string_view line) { return line.find("page call 0 ") != line.npos; }, 90s))
        << app.out() << app.err();
    ASSERT_NE(app.out().find(R"(page call 0 resolved {"ready":true,"version":"1.5.0"})"),
              std::string::npos)
        << app.out() << app.err();
    EXPECT_TRUE(app.wait_for_text(R"(page update-ready {"version":"1.5.0"})", 30s)) << app.out();
    // The next instance finds nothing newer.
    server.answer("/latest.json", {204, ""});

    auto status = app.wait_exit(60s);
    ASSERT_TRUE(status.has_value()) << app.out() << app.err();
    EXPECT_EQ(*status, 0) << app.err();
    EXPECT_EQ(app.out().find("page call 1 "), std::string::npos) << app.out();
    std::vector<pid_t> first = engine_starts(data / "sample-engine-starts.log");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(all_gone({first[0]}, 10s));

    EXPECT_EQ(read_file(bundle / "Contents/Resources/update-marker"), "1.5.0");
    EXPECT_TRUE(eventually([&] { return fs::is_empty(home.path() / "tmp"); }, 10s))
        << "work folders left in " << (home.path() / "tmp");

    // A new instance runs from the same path and starts its engine from the new bundle.
    fs::path executable = fs::canonical(bundle / "Contents/MacOS/quillo-shell");
    std::vector<pid_t> relaunched;
    ASSERT_TRUE(
        eventually([&] { return (relaunched = running(executable, app.pid())).size() == 1; }, 60s));
    ASSERT_TRUE(eventually(
        [&] { return engine_starts(data / "sample-engine-starts.log").size() == 2; }, 90s));
    // Its page asks again and is told there is nothing newer.
    EXPECT_TRUE(server.wait_for("/latest.json", 2, 90));
    // What the old instance held is gone once the new one has been up for a while.
    EXPECT_TRUE(eventually([&] { return work_folders(apps).empty(); }, 60s))
        << "work folders left in " << apps;

    // It outlived the old process, so it is this test's (the subreaper's) to stop and reap.
    kill(relaunched[0], SIGTERM);
    int relaunched_status = 0;
    EXPECT_EQ(waitpid(relaunched[0], &relaunched_status, 0), relaunched[0]);
    EXPECT_TRUE(WIFEXITED(relaunched_status));
    EXPECT_TRUE(all_gone(engine_starts(data / "sample-engine-starts.log"), 10s));
}

INSTANTIATE_TEST_SUITE_P(Volumes, Update, testing::Values(Volume::plain, Volume::fuse),
                         [](const testing::TestParamInfo<Volume>& info) {
                             return volume_name(info.param);
                         });

}  // namespace
}  // namespace quillo::test
