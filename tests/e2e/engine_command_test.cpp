// What the engine's process gets, as an engine author is told: the runtime from the bundle,
// its arguments, the server folder, and the app's own environment with exactly the listed
// variables added. The launcher tests' probe stands in for the runtime and reports all that.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "harness.h"
#include "probe_report.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

// A user's login shell whose start-up files print a greeting before the probe's own output.
fs::path write_login_shell(const fs::path& home) {
    const fs::path shell = home / "login-shell";
    std::ofstream(shell) << "#!/bin/sh\n"
                            "echo 'Welcome back'\n"
                            "printf '\\n%s\\n%s\\n' /login/bin:/usr/bin login-model\n";
    fs::permissions(shell, fs::perms::owner_all);
    return shell;
}

TEST(EngineCommand, RuntimeGetsTheArgumentsTheServerFolderAndExactlyTheListedVariables) {
    TempDir home;
    const fs::path bundle = home.path() / "Quillo.app";
    fs::copy(fs::path(QUILLO_APP).parent_path().parent_path().parent_path(), bundle,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path server = bundle / "Contents/Resources/server";
    fs::remove(server / "node-bin/node");
    fs::create_symlink(QUILLO_PROBE_PATH, server / "node-bin/node");

    std::map<std::string, std::string> env = app_environment(home.path());
    env["PATH"] = "/usr/bin:/bin:/usr/bin";
    env["SHELL"] = write_login_shell(home.path()).string();
    env["QUILLO_PROBE_REPORT"] = (home.path() / "probe.report").string();
    env["NODE_ENV"] = "development";  // replaced, not kept
    Process app({(bundle / "Contents/MacOS/quillo-desktop").string()}, env);
    ASSERT_TRUE(app.wait_for_text("[next] server exited: ", 60s)) << app.out() << app.err();
    EXPECT_NE(app.err().find("[next] server exited: Some(42)"), std::string::npos) << app.err();

    auto report = read_probe_report(home.path() / "probe.report");
    ASSERT_TRUE(report) << report.error();
    const std::string node_bin = (server / "node-bin/node").string();
    EXPECT_EQ(report->args,
              (std::vector<std::string>{node_bin, "--disable-warning=ExperimentalWarning", "-r",
                                        "./sidecar-guard.js", "server.js"}));
    EXPECT_EQ(report->cwd, server.string());
    EXPECT_EQ(report->fd[0], "other") << "standard input is the shell's pipe";

    std::map<std::string, std::string> got = variables(report->env);
    ASSERT_TRUE(got.count("PORT") && got.count("QUILLO_SESSION"));
    EXPECT_TRUE(std::regex_match(got["PORT"], std::regex("[1-9][0-9]{0,4}"))) << got["PORT"];
    EXPECT_TRUE(std::regex_match(got["QUILLO_SESSION"], std::regex("[0-9a-f]{64}")));

    const std::string data = (home.path() / "data" / "app.quillo.desktop").string();
    std::map<std::string, std::string> expected = env;
    expected["PATH"] =
        "/login/bin:/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin:" + home.path().string() +
        "/.local/bin:" + home.path().string() + "/.cargo/bin";
    expected["PORT"] = got["PORT"];
    expected["HOSTNAME"] = "127.0.0.1";
    expected["NODE_ENV"] = "production";
    expected["QUILLO_DATA_DIR"] = data;
    expected["QUILLO_MEDIA_DIR"] = data + "/generated";
    expected["QUILLO_SESSION"] = got["QUILLO_SESSION"];
    expected["QUILLO_NODE_BIN"] = node_bin;
    expected["CODEX_IMAGEGEN_MODEL"] = "login-model";
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace quillo::test
