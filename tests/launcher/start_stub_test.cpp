// Runs the built quillo-desktop, the program that starts the shell, as a real process: copied
// into a scratch folder with the probe program, or something that is no program, standing in
// for quillo-shell beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "probe_report.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Both paths come from build-time definitions: the built stub and the probe that stands in for the
// shell.
const fs::path kStub = QUILLO_START_STUB_PATH;
const fs::path kProbe = QUILLO_PROBE_PATH;
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

class StartStubTest : public ::testing::Test {
  protected:
    // Each test starts with a fresh copy of the stub in its own scratch folder. copy_file throws
    // if the target already exists, which cannot happen in a new TempDir.
    StartStubTest() {
        fs::create_directories(app_dir());
        fs::copy_file(kStub, stub());
    }

    fs::path app_dir() const { return scratch_.path() / "Quillo.app/Contents/MacOS"; }
    fs::path stub() const { return app_dir() / "quillo-desktop"; }
    fs::path shell() const { return app_dir() / "quillo-shell"; }
    fs::path report_path() const { return scratch_.path() / "probe.report"; }

    // argv[0] is the program path unless a test overrides it. The environment is cut down to PATH
    // and the report path, so the probe knows where to write and the test can compare the whole
    // environment exactly.
    Launch launch_of(const fs::path& program, std::vector<std::string> args = {}) const {
        Launch launch;
        launch.argv = {program.string()};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.env = {"PATH=/usr/bin:/bin", "QUILLO_PROBE_REPORT=" + report_path().string()};
        return launch;
    }

    // A failed start is recorded as a test failure, and an empty Finished is returned. The test's
    // later expectations then fail instead of the test stopping here.
    Finished run(const fs::path& program, const Launch& launch) const {
        auto finished = run_to_end(program, launch, scratch_.path());
        if (!finished) ADD_FAILURE() << finished.error();
        return finished ? finished.value() : Finished{};
    }

    // Runs `program` and expects the probe to have run in its place, in the same process.
    ProbeReport run_probe(const fs::path& program, const Launch& launch) const {
        // Exit status 42 is the probe's own, so it shows the shell slot was reached. The pid check
        // at the end shows it ran in the stub's process rather than a child.
        Finished finished = run(program, launch);
        EXPECT_TRUE(finished.exited_with(42))
            << "wait status " << finished.wait_status << ", stderr: " << finished.err;
        EXPECT_EQ(finished.err, "");
        auto report = read_probe_report(report_path());
        if (!report) ADD_FAILURE() << report.error();
        ProbeReport found = report ? report.value() : ProbeReport{};
        EXPECT_EQ(found.pid, finished.pid);
        return found;
    }

    quillo::test::TempDir scratch_;
};

TEST_F(StartStubTest, BecomesTheShellBesideItWithTheTerminationSignalsHeld) {
    fs::copy_file(kProbe, shell());
    // The empty argument, the space inside an argument, the changed argv[0] and the 0xff byte in
    // the environment must all pass through byte for byte.
    Launch launch = launch_of(stub(), {"--flag", "two words", ""});
    launch.argv[0] = "name-as-given";
    launch.env.push_back("QUILLO_EXTRA=a b\xff");
    // An inherited blocked signal must stay blocked next to the termination signals the stub adds.
    launch.blocked_signals = {SIGUSR1};
    ProbeReport report = run_probe(stub(), launch);
    EXPECT_EQ(report.args, launch.argv);
    EXPECT_EQ(report.env, launch.env);
    for (int signal : kTerminationSignals) {
        EXPECT_TRUE(ProbeReport::has(report.sig_blocked, signal)) << signal;
    }
    EXPECT_TRUE(ProbeReport::has(report.sig_blocked, SIGUSR1));
    // Nothing the shell would not expect: SIGPIPE keeps its default action.
    EXPECT_FALSE(ProbeReport::has(report.sig_ignored, SIGPIPE));
}

// Started through a link, from PATH say, it starts the shell beside the file it is, not
// beside the link.
TEST_F(StartStubTest, FindsTheShellBesideItselfNotBesideALinkToIt) {
    fs::copy_file(kProbe, shell());
    const fs::path elsewhere = scratch_.path() / "bin";
    fs::create_directories(elsewhere);
    // A decoy shell beside the link exits 7. If the stub looked beside the link, run_probe's
    // exit-42 check would fail.
    std::ofstream(elsewhere / "quillo-shell") << "#!/bin/sh\nexit 7\n";
    fs::permissions(elsewhere / "quillo-shell", fs::perms::owner_all);
    fs::create_symlink(stub(), elsewhere / "quillo");
    run_probe(elsewhere / "quillo", launch_of(elsewhere / "quillo"));
}

struct ShellFault {
    const char* name;
    const char* content;  // nullptr: no file at all
    fs::perms perms;
    const char* reason;
};

// gtest prints the case by name instead of dumping the struct's bytes.
void PrintTo(const ShellFault& c, std::ostream* os) { *os << c.name; }

class StartStubFaults : public StartStubTest, public ::testing::WithParamInterface<ShellFault> {};

TEST_P(StartStubFaults, SaysWhyTheShellDidNotStartAndExits126) {
    const ShellFault& c = GetParam();
    // The Missing case has no content, so it leaves no file at the shell path at all.
    if (c.content != nullptr) {
        std::ofstream(shell()) << c.content;
        fs::permissions(shell(), c.perms);
    }
    // Each fault runs twice. The exit status must be 126 even when nobody reads standard error,
    // and the message is checked only when it can be read.
    for (bool reader_gone : {false, true}) {
        SCOPED_TRACE(reader_gone ? "standard error's reader gone" : "standard error read");
        Launch launch = launch_of(stub());
        launch.stderr_reader_gone = reader_gone;
        Finished finished = run(stub(), launch);
        EXPECT_TRUE(finished.exited_with(126)) << "wait status " << finished.wait_status;
        EXPECT_EQ(finished.out, "");
        if (!reader_gone) {
            EXPECT_EQ(finished.err,
                      "[quillo] failed to exec " + shell().string() + ": " + c.reason + "\n");
        }
    }
}

// The name generator uses each case's name as the test name, so names must be valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Shells, StartStubFaults,
    ::testing::Values(ShellFault{"Missing", nullptr, fs::perms::none,
                                 "No such file or directory (os error 2)"},
                      ShellFault{"NotExecutable", "#!/bin/sh\nexit 0\n", fs::perms::owner_read,
                                 "Permission denied (os error 13)"},
                      ShellFault{"NoProgram",
                                 "\x7f"
                                 "ELF garbage\n",
                                 fs::perms::owner_all, "Exec format error (os error 8)"}),
    [](const ::testing::TestParamInfo<ShellFault>& info) { return info.param.name; });

}  // namespace
