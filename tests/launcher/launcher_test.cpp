// Runs the built quillo-node as a real process, with the probe program standing in for the
// JavaScript runtime.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "probe_report.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Both paths come from compile definitions and point at the built launcher and the probe.
const fs::path kLauncher = QUILLO_NODE_PATH;
const fs::path kProbe = QUILLO_PROBE_PATH;
// The exact line the launcher writes to stderr when QUILLO_NODE_BIN is unset or empty.
const std::string kUnsetLine = "[quillo-node] QUILLO_NODE_BIN not set by the desktop app\n";

// Creates missing parent folders, writes the content and only then sets the permissions. The
// default content is a shell script that exits 0.
fs::path make_file(const fs::path& dir, const std::string& name, fs::perms perms,
                   const std::string& content = "#!/bin/sh\nexit 0\n") {
    fs::create_directories(dir);
    fs::path path = dir / name;
    std::ofstream(path) << content;
    fs::permissions(path, perms);
    return path;
}

const fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
// Executable files that are no program for this machine: /bin/sh must never run them.
const std::string kGarbage = std::string("\x7f\x45\x4c\x00garbage\xff\xfe\n", 15);
// A shell would run this, but execve refuses it with ENOEXEC, which the cases below expect.
const std::string kTextWithoutInterpreter = "echo ran by a shell\nexit 0\n";

// Each test gets a fresh scratch folder that holds the child's standard files and the probe's
// report.
class LauncherTest : public ::testing::Test {
  protected:
    fs::path dir() const { return scratch_.path(); }
    fs::path report_path() const { return dir() / "probe.report"; }

    // The environment the shell would hand over, with `runtime` as QUILLO_NODE_BIN when set.
    std::vector<std::string> env_with(const std::string* runtime) const {
        // This is the whole environment. QUILLO_PROBE_REPORT tells the probe where to write its
        // report. A null `runtime` leaves QUILLO_NODE_BIN out, while a pointer to "" sets it to an
        // empty value.
        std::vector<std::string> env = {
            "HOME=" + dir().string(),
            "TMPDIR=" + dir().string(),
            "PATH=/usr/bin:/bin",
            "QUILLO_PROBE_REPORT=" + report_path().string(),
        };
        if (runtime != nullptr) env.push_back("QUILLO_NODE_BIN=" + *runtime);
        return env;
    }

    Launch launch_of(const std::string& runtime, std::vector<std::string> args = {}) const {
        Launch launch;
        // argv[0] is the launcher's own path, followed by `args`.
        launch.argv = {kLauncher.string()};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.env = env_with(&runtime);
        return launch;
    }

    Finished run(const Launch& launch) const {
        auto finished = run_to_end(kLauncher, launch, dir());
        // If the child cannot be set up at all, the failure is recorded and a default Finished
        // comes back, and its wait status of 0 fails every exit-code check below.
        if (!finished) ADD_FAILURE() << finished.error();
        return finished ? finished.value() : Finished{};
    }

    // Runs the launcher and expects the probe to have run in its place, in the same process.
    ProbeReport run_probe(const Launch& launch) const {
        Finished finished = run(launch);
        // 42 is the exit status that marks a finished probe run.
        EXPECT_TRUE(finished.exited_with(42))
            << "wait status " << finished.wait_status << ", stderr: " << finished.err;
        EXPECT_EQ(finished.err, "");
        auto report = read_probe_report(report_path());
        if (!report) {
            ADD_FAILURE() << report.error();
            return {};
        }
        // execve keeps the pid, so a different pid would mean the launcher started the runtime as
        // a child instead of replacing itself.
        EXPECT_EQ(report->pid, finished.pid) << "the runtime must replace the launcher";
        return report.value();
    }

    fs::path link_probe_as(const fs::path& path) const {
        fs::create_directories(path.parent_path());
        // A symlink lets the probe run under any path, and the report's args[0] shows which path
        // was used.
        fs::create_symlink(kProbe, path);
        return path;
    }

  private:
    quillo::test::TempDir scratch_;
};

struct UnsetCase {
    const char* name;
    bool set_empty;
    std::vector<int> closed_fds;
};

TEST_F(LauncherTest, UnsetOrEmptyRuntimeVariableExits64WithTheFixedLine) {
    // Pins the length, so any change to the text shows up here as well as in the comparisons
    // below.
    ASSERT_EQ(kUnsetLine.size(), 57u);
    const std::vector<UnsetCase> cases = {
        {"unset", false, {}},
        {"empty", true, {}},
        {"unset, stdout closed", false, {1}},
        {"empty, stdin and stdout closed", true, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // env_with copies the value, so this empty string only has to live until that call.
        const std::string empty;
        Launch launch;
        launch.argv = {kLauncher.string(), "server.js"};
        launch.env = env_with(c.set_empty ? &empty : nullptr);
        launch.closed_fds = c.closed_fds;
        Finished finished = run(launch);
        EXPECT_TRUE(finished.exited_with(64)) << "wait status " << finished.wait_status;
        // The line reaches stderr even when stdin or stdout is closed, and nothing goes to stdout.
        EXPECT_EQ(finished.err, kUnsetLine);
        EXPECT_EQ(finished.out, "");
    }
}

struct ExecFailureCase {
    const char* name;
    // Prepares the scratch folder and returns QUILLO_NODE_BIN and the path as the line shows it.
    std::function<std::pair<std::string, std::string>(LauncherTest&, const fs::path&)> setup;
    std::string system_text;
};

TEST_F(LauncherTest, RuntimeThatCannotStartExits126WithTheSystemError) {
    const std::string enoent = "No such file or directory (os error 2)";
    const std::string eacces = "Permission denied (os error 13)";
    const std::string enoexec = "Exec format error (os error 8)";
    // An executable "node" holding `content`, shown in the message under its own path.
    auto not_a_program = [](std::string content) {
        return [content](LauncherTest&, const fs::path& dir) {
            auto path = make_file(dir, "node", kExecutable, content);
            return std::pair{path.string(), path.string()};
        };
    };
    // `name` is the path handed to the launcher and `shown` is how the message prints it. The two
    // differ only for bytes that are not valid UTF-8.
    auto missing = [](std::string name, std::string shown) {
        return [name, shown](LauncherTest&, const fs::path& dir) {
            return std::pair{dir.string() + "/" + name, dir.string() + "/" + shown};
        };
    };
    const std::vector<ExecFailureCase> cases = {
        {"missing file", missing("node", "node"), enoent},
        {"missing folder on the way", missing("gone/bin/node", "gone/bin/node"), enoent},
        {"file without execute permission",
         [](LauncherTest&, const fs::path& dir) {
             auto path = make_file(dir, "node",
                                   fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read);
             return std::pair{path.string(), path.string()};
         },
         eacces},
        {"garbage bytes", not_a_program(kGarbage), enoexec},
        {"text without #!", not_a_program(kTextWithoutInterpreter), enoexec},
        {"empty file", not_a_program(""), enoexec},
        {"a folder",
         [](LauncherTest&, const fs::path& dir) {
             // The scratch folder itself is the runtime, and execve on a folder fails with EACCES.
             return std::pair{dir.string(), dir.string()};
         },
         eacces},
        {"bare name not on the PATH",
         [](LauncherTest&, const fs::path&) {
             // A bare name is searched in PATH=/usr/bin:/bin and found nowhere, so the error is
             // ENOENT.
             return std::pair{std::string("quillo-no-such-runtime"),
                              std::string("quillo-no-such-runtime")};
         },
         enoent},
        // Each invalid sequence shows as one U+FFFD; valid characters around it stay.
        {"invalid bytes", missing("n\xff\xfe", "n\xEF\xBF\xBD\xEF\xBF\xBD"), enoent},
        {"truncated sequence", missing("caf\xc3\xa9-\xe2\x82", "caf\xc3\xa9-\xEF\xBF\xBD"), enoent},
        {"truncated 4-byte sequence then ASCII", missing("\xf0\x9f\x98x", "\xEF\xBF\xBDx"), enoent},
        {"encoded surrogate", missing("\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"),
         enoent},
        {"overlong slash", missing("\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"), enoent},
        {"valid 4-byte character", missing("\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"), enoent},
    };
    // All cases share one scratch folder. make_file truncates "node" and sets its permissions
    // again each time, so no case keeps an earlier case's file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [runtime, shown] = c.setup(*this, dir());
        Launch launch = launch_of(runtime, {"server.js"});
        Finished finished = run(launch);
        EXPECT_TRUE(finished.exited_with(126)) << "wait status " << finished.wait_status;
        EXPECT_EQ(finished.err,
                  "[quillo-node] failed to exec " + shown + ": " + c.system_text + "\n");
        EXPECT_EQ(finished.out, "");
        // No report means the probe never ran.
        EXPECT_FALSE(fs::exists(report_path()));
    }
}

TEST_F(LauncherTest, RuntimeReplacesTheLauncherWithItsArgumentsUnchanged) {
    // Empty argument lists, empty strings, blanks, invalid UTF-8 and line breaks all have to
    // arrive byte for byte.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"server.js"},
        {"with blanks in it", "", "  ", "", "\t"},
        {"\xff\xfe", "caf\xc3\xa9", "--opt=\xc3\x28", "line\nbreak", "-"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        // Removing the previous case's report keeps a stale one from passing this case.
        fs::remove(report_path());
        Launch launch = launch_of(kProbe.string(), args);
        Finished finished = run(launch);
        EXPECT_TRUE(finished.exited_with(42)) << finished.err;
        // The runtime's own output is all there is on stdout.
        EXPECT_EQ(finished.out, "probe ran\n");
        EXPECT_EQ(finished.err, "");
        auto report = read_probe_report(report_path());
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->pid, finished.pid);
        // The runtime's argv[0] is the value of QUILLO_NODE_BIN, and the launcher's own argv[0] is
        // not passed on.
        std::vector<std::string> expected = {kProbe.string()};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(report->args, expected);
    }
}

TEST_F(LauncherTest, RuntimePathWithInvalidUtf8IsExecutedUnchanged) {
    // The literal is split because "\x28de" would read as one hex escape that swallows "de".
    const fs::path runtime = link_probe_as(dir() / "bin\xff" /
                                           "no\xc3\x28"
                                           "de");
    ProbeReport report = run_probe(launch_of(runtime.string(), {"a"}));
    EXPECT_EQ(report.args, (std::vector<std::string>{runtime.string(), "a"}));
}

TEST_F(LauncherTest, BareNameIsLookedUpInPath) {
    link_probe_as(dir() / "bin" / "quillo-test-runtime");
    fs::create_directories(dir() / "empty");
    Launch launch = launch_of("quillo-test-runtime", {"server.js"});
    // PATH starts with an empty folder, so the lookup has to move past it. args[0] stays the bare
    // name.
    for (auto& entry : launch.env) {
        if (entry.starts_with("PATH=")) {
            entry = "PATH=" + (dir() / "empty").string() + ":" + (dir() / "bin").string();
        }
    }
    ProbeReport report = run_probe(launch);
    EXPECT_EQ(report.args, (std::vector<std::string>{"quillo-test-runtime", "server.js"}));
}

TEST_F(LauncherTest, PathSearchSkipsWhatCannotBeReachedAndStopsAtWhatCannotRun) {
    link_probe_as(dir() / "bin" / "quillo-test-runtime");
    // Owner-read only means execve gives EACCES here, and the search goes on to the next folder.
    make_file(dir() / "denied", "quillo-test-runtime", fs::perms::owner_read);
    make_file(dir() / "text", "quillo-test-runtime", kExecutable, kTextWithoutInterpreter);
    make_file(dir() / "garbage", "quillo-test-runtime", kExecutable, kGarbage);
    fs::create_directories(dir() / "empty");
    auto with_path = [&](std::vector<std::string> folders) {
        Launch launch = launch_of("quillo-test-runtime", {"server.js"});
        std::string path;
        // Joins the folders with ':' in the given order.
        for (const auto& f : folders) path += (path.empty() ? "" : ":") + (dir() / f).string();
        for (auto& entry : launch.env) {
            if (entry.starts_with("PATH=")) entry = "PATH=" + path;
        }
        return launch;
    };

    ProbeReport report = run_probe(with_path({"empty", "denied", "bin"}));
    EXPECT_EQ(report.args, (std::vector<std::string>{"quillo-test-runtime", "server.js"}));

    fs::remove(report_path());
    // A file that exists but cannot run ends the search with ENOEXEC, even though "bin" after it
    // holds the probe.
    for (const char* first : {"text", "garbage"}) {
        SCOPED_TRACE(first);
        Finished finished = run(with_path({"empty", first, "bin"}));
        EXPECT_TRUE(finished.exited_with(126)) << "wait status " << finished.wait_status;
        EXPECT_EQ(finished.err,
                  "[quillo-node] failed to exec quillo-test-runtime: Exec format "
                  "error (os error 8)\n");
        EXPECT_EQ(finished.out, "");
        EXPECT_FALSE(fs::exists(report_path()));
    }

    // Nothing runnable is found, and the EACCES from "denied" is reported rather than the ENOENT
    // from "empty" after it.
    Finished denied = run(with_path({"denied", "empty"}));
    EXPECT_TRUE(denied.exited_with(126));
    EXPECT_EQ(
        denied.err,
        "[quillo-node] failed to exec quillo-test-runtime: Permission denied (os error 13)\n");
}

TEST_F(LauncherTest, ProcessStateAndEnvironmentAreHandedOnUnchanged) {
    fs::create_directories(dir() / "engine");
    Launch launch = launch_of(kProbe.string());
    // An invalid byte and an empty value have to pass through unchanged, and the whole list is
    // compared exactly.
    launch.env.push_back("QUILLO_EXTRA=a b\xff");
    launch.env.push_back("EMPTY=");
    launch.blocked_signals = {SIGUSR1, SIGTERM};
    launch.cwd = dir() / "engine";
    ProbeReport report = run_probe(launch);
    EXPECT_EQ(report.env, launch.env);
    EXPECT_TRUE(ProbeReport::has(report.sig_blocked, SIGUSR1));
    EXPECT_TRUE(ProbeReport::has(report.sig_blocked, SIGTERM));
    // Only the requested signals are blocked, so SIGPIPE has to stay unblocked.
    EXPECT_FALSE(ProbeReport::has(report.sig_blocked, SIGPIPE));
    EXPECT_EQ(report.cwd, (dir() / "engine").string());
    // Standard descriptors that were open on the scratch files report as "other", not "null".
    for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(report.fd[fd], "other") << "fd " << fd;
}

TEST_F(LauncherTest, ClosedStandardDescriptorsReachTheRuntimeOnDevNull) {
    // A closed descriptor has to reach the runtime open on /dev/null, and the others have to stay
    // as they were.
    const std::vector<std::vector<int>> cases = {{1}, {0}, {2}, {0, 1, 2}, {0, 2}};
    for (const auto& closed : cases) {
        SCOPED_TRACE(testing::PrintToString(closed));
        fs::remove(report_path());
        Launch launch = launch_of(kProbe.string());
        launch.closed_fds = closed;
        Finished finished = run(launch);
        EXPECT_TRUE(finished.exited_with(42)) << "wait status " << finished.wait_status;
        auto report = read_probe_report(report_path());
        ASSERT_TRUE(report) << report.error();
        for (int fd = 0; fd <= 2; ++fd) {
            bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            EXPECT_EQ(report->fd[fd], was_closed ? "null" : "other") << "fd " << fd;
        }
    }
}

TEST_F(LauncherTest, AbortsWhenAClosedDescriptorCannotBeTaken) {
#ifdef QUILLO_SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizer runtime itself needs descriptors before main and spins "
                    "without them";
#endif
    // With room for one descriptor only, /dev/null can take 0 but not 1.
    Launch launch = launch_of(kProbe.string());
    launch.closed_fds = {0, 1, 2};
    // All three descriptors are closed and the limit is one, so only the first can be filled. The
    // expected result is SIGABRT, with no probe report.
    launch.max_fds = 1;
    Finished finished = run(launch);
    EXPECT_TRUE(finished.killed_by(SIGABRT)) << "wait status " << finished.wait_status;
    EXPECT_FALSE(fs::exists(report_path()));
}

TEST_F(LauncherTest, RuntimeStartsWithSigpipeAtItsDefault) {
    // The launcher may start with SIGPIPE ignored or at its default, and the runtime must see the
    // default in both cases.
    for (bool inherited_ignored : {false, true}) {
        SCOPED_TRACE(inherited_ignored ? "launcher started with SIGPIPE ignored"
                                       : "launcher started with SIGPIPE default");
        fs::remove(report_path());
        Launch launch = launch_of(kProbe.string());
        launch.ignore_sigpipe = inherited_ignored;
        ProbeReport report = run_probe(launch);
        EXPECT_FALSE(ProbeReport::has(report.sig_ignored, SIGPIPE));
    }
}

TEST_F(LauncherTest, GoneStderrReaderDoesNotChangeTheExitStatus) {
    struct Case {
        const char* name;
        std::optional<std::string> runtime;
        int status;
    };
    // The launcher has to keep the same exit status when writing its message to a stderr with no
    // reader fails, and SIGPIPE stays at its default here.
    const std::vector<Case> cases = {
        {"unset", std::nullopt, 64},
        {"missing runtime", (dir() / "missing").string(), 126},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch;
        launch.argv = {kLauncher.string()};
        launch.env = env_with(c.runtime ? &*c.runtime : nullptr);
        launch.stderr_reader_gone = true;
        Finished finished = run(launch);
        EXPECT_TRUE(finished.exited_with(c.status)) << "wait status " << finished.wait_status;
        EXPECT_EQ(finished.out, "");
    }
}

}  // namespace
