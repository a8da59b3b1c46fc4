// The child-process runner against real child processes.
#include "platform/process/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "process_test_support.h"

namespace quillo {

namespace {

using test::err;
using test::err_step;
using test::exited;
using test::helper_path;
using test::killed;
using test::out;
using test::out_step;
using test::spawn_helper;

// One table row: the helper steps and every event the runner should deliver, split one per line.
struct LinesCase {
    const char* name;
    std::vector<std::string> steps;
    std::vector<CommandEvent> events;
};
// Lets gtest show a case by its name.
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class RunnerLinesTest : public ::testing::TestWithParam<LinesCase> {};

// Each case writes one stream in one write call, so the runner reads it in one piece.
TEST_P(RunnerLinesTest, DeliversLinesThenOneTermination) {
    // collect splits output events into lines, so the expected list holds whatever number of reads
    // the runner made.
    SpawnedCommand spawned = spawn_helper(GetParam().steps);
    EXPECT_EQ(test::collect(spawned.events), GetParam().events);
}

// Invalid UTF-8 comes through as raw bytes; a silent exit yields only the termination; a kill
// shows up as a signal with no exit code.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerLinesTest,
    ::testing::Values(
        LinesCase{"line_feeds", {out_step("one\ntwo\n")}, {out("one\n"), out("two\n"), exited(0)}},
        LinesCase{"crlf", {out_step("a\r\nb\r\n")}, {out("a\r\n"), out("b\r\n"), exited(0)}},
        LinesCase{"carriage_returns_only",
                  {out_step("10%\r20%\r")},
                  {out("10%\r"), out("20%\r"), exited(0)}},
        LinesCase{"last_piece_without_terminator",
                  {out_step("x\ry\nlast")},
                  {out("x\ry\n"), out("last"), exited(0)}},
        LinesCase{"invalid_utf8_kept_raw",
                  {err_step("\xff\xfe bad\n")},
                  {err("\xff\xfe bad\n"), exited(0)}},
        LinesCase{"silent_exit_code", {"exit:3"}, {exited(3)}},
        LinesCase{"killed_by_signal",
                  {out_step("bye\n"), "kill-self:9"},
                  {out("bye\n"), killed(SIGKILL)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The child waits for SIGUSR1 between writes, and the test sends it only after the previous
// line arrived, so the order of reading is fixed.
TEST(RunnerTest, StreamsInterleaveInReadOrderAndUnreadCarriageReturnsCut) {
    // Four wait-usr1 steps hold the child back, so each write reaches the runner on its own and
    // "x\r" is cut before the "\n" exists.
    SpawnedCommand spawned =
        spawn_helper({out_step("A\n"), "wait-usr1", err_step("B\n"), "wait-usr1", out_step("x\r"),
                      "wait-usr1", out_step("\ny\n"), "wait-usr1", err_step("tail")});
    const std::vector<CommandEvent> expected = {out("A\n"), err("B\n"),  out("x\r"), out("\n"),
                                                out("y\n"), err("tail"), exited(0)};
    test::LineByLine lines(spawned.events);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::optional<CommandEvent> event = lines.recv();
        ASSERT_TRUE(event) << "channel closed before event " << i;
        EXPECT_EQ(*event, expected[i]);
        // Signals go out after "A\n", "B\n", "x\r" and "y\n"; index 3 gets none because "\ny\n"
        // came from a single write, and the signal after "y\n" releases "tail".
        const bool awaits_signal = i < 3 || i == 4;
        if (awaits_signal) {
            ASSERT_EQ(::kill(spawned.child.id(), SIGUSR1), 0);
        }
    }
    // After the termination the channel closes.
    EXPECT_FALSE(lines.recv());
}

// The later env() call for the same name wins, "child" replaces the parent's value, and an unset
// variable stays inherited; each env step prints every entry for its name, so one line each also
// shows no duplicates.
TEST(RunnerTest, SetsFolderArgumentsAndEnvironment) {
    ::setenv("QUILLO_INHERITED", "kept", 1);
    ::setenv("QUILLO_REPLACED", "parent", 1);
    const std::filesystem::path dir = test::temp_dir() / "work";
    std::filesystem::create_directories(dir);
    Result<SpawnedCommand> spawned =
        Command(helper_path())
            .current_dir(dir)
            .args({"cwd"})
            .args({"env:QUILLO_INHERITED", "env:QUILLO_REPLACED", "env:QUILLO_ADDED", "env:HOME"})
            .env("QUILLO_ADDED", "first")
            .env("QUILLO_REPLACED", "child")
            .env("QUILLO_ADDED", "second")
            .spawn();
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    EXPECT_EQ(test::collect(spawned->events),
              (std::vector<CommandEvent>{
                  out("cwd=" + dir.string() + "\n"), out("QUILLO_INHERITED=kept\n"),
                  out("QUILLO_REPLACED=child\n"), out("QUILLO_ADDED=second\n"),
                  out("HOME=" + (test::temp_dir() / "home").string() + "\n"), exited(0)}));
}

TEST(RunnerTest, ChildGetsOnlyItsStandardStreams) {
    // Kept open until the events are collected, so it exists while the child starts and would show
    // up in the list if it leaked.
    const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaky, 0);
    SpawnedCommand spawned = spawn_helper({"fds"});
    std::vector<CommandEvent> events = test::collect(spawned.events);
    ::close(leaky);
    EXPECT_EQ(events, (std::vector<CommandEvent>{out("fds 0 1 2\n"), exited(0)}));
}

TEST(RunnerTest, SidecarCommandRunsTheExecutableBesideThisOne) {
    // The executable is looked for beside the running test binary, which is where the helper lies.
    Result<Command> command = Command::sidecar("engine_proc_helper");
    ASSERT_TRUE(command.ok()) << command.error();
    EXPECT_EQ(command->program(), helper_path());
    Result<SpawnedCommand> spawned = command->args({out_step("beside\n")}).spawn();
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    EXPECT_EQ(test::collect(spawned->events),
              (std::vector<CommandEvent>{out("beside\n"), exited(0)}));
}

TEST(RunnerTest, SpawnFailsAtOnceWithTheSystemErrorText) {
    // The failure comes from spawn itself, with the system's text for error 2 and its number.
    Result<SpawnedCommand> spawned = Command(test::temp_dir() / "missing-engine").spawn();
    ASSERT_FALSE(spawned.ok());
    EXPECT_EQ(spawned.error(), "No such file or directory (os error 2)");
}

TEST(RunnerTest, KillConsumesTheHandleAndTheRunnerReportsTheSignal) {
    // Without the kill the child would wait for its standard input forever.
    SpawnedCommand spawned = spawn_helper({out_step("up\n"), "wait-stdin", "exit:5"});
    // Waiting for the first line shows the child is up and blocked reading standard input before
    // the kill.
    ASSERT_EQ(spawned.events.recv(), std::optional<CommandEvent>(out("up\n")));
    // kill takes the handle as an rvalue, consuming it.
    Result<void> killed_result = std::move(spawned.child).kill();
    EXPECT_TRUE(killed_result.ok()) << killed_result.error();
    // Only the signal is reported; the exit:5 step never runs.
    EXPECT_EQ(test::collect(spawned.events), (std::vector<CommandEvent>{killed(SIGKILL)}));
}

TEST(RunnerTest, DroppingTheHandleClosesStandardInputWithoutASignal) {
    SpawnedCommand spawned = spawn_helper({"wait-stdin", "exit:5"});
    { CommandChild dropped = std::move(spawned.child); }
    EXPECT_EQ(test::collect(spawned.events), (std::vector<CommandEvent>{exited(5)}));
}

TEST(RunnerTest, RunnerKeepsDrainingOnceTheReceiverIsGone) {
    const std::filesystem::path fifo = test::temp_dir() / "drained";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Far more than a pipe holds: the child only gets to the FIFO if the runner reads on.
    SpawnedCommand spawned = spawn_helper({"flood:20000", "fifo:" + fifo.string()});
    ASSERT_TRUE(spawned.events.recv());
    { Events dropped = std::move(spawned.events); }
    // Opening the FIFO for reading blocks until the child opens it for writing.
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(test::read_all(fd), "done");
    ::close(fd);
}

// A process whose forked helper keeps its pipes open: its end is reported once it has ended,
// after the lines it wrote. In a group of its own the helper ends with it; otherwise the
// helper is left alone and whatever it writes later is not waited for.
TEST(RunnerTest, EndIsReportedWhileAHelperHoldsThePipes) {
    for (bool own_group : {true, false}) {
        SCOPED_TRACE(own_group ? "own group" : "shared group");
        // The holder step forks a child that keeps the standard streams open, so the pipes stay
        // open after the helper itself exits.
        SpawnedCommand spawned = spawn_helper({"holder", out_step("bye\n"), "exit:3"}, own_group);
        std::vector<CommandEvent> events = test::collect(spawned.events);
        ASSERT_EQ(events.size(), 3u);
        const auto* first = std::get_if<OutputLines>(&events[0]);
        ASSERT_TRUE(first && first->lines.size() == 1 &&
                    first->lines[0].bytes.starts_with("holder="));
        // Skips the seven characters of "holder=".
        const pid_t holder = std::stoi(first->lines[0].bytes.substr(7));
        EXPECT_EQ(events[1], out("bye\n"));
        EXPECT_EQ(events[2], exited(3));
        if (own_group) {
            EXPECT_TRUE(test::ends_within(holder, std::chrono::seconds(20)));
        } else {
            // In a shared group the holder outlives the helper and is killed here so that it does
            // not linger.
            EXPECT_FALSE(test::gone_or_zombie(holder));
            ::kill(holder, SIGKILL);
        }
    }
}

// In a group of its own, a kill of the helper reaches the forked holder as well, which the last
// check waits for.
TEST(RunnerTest, KillReachesTheWholeGroup) {
    SpawnedCommand spawned = spawn_helper({"holder", "wait-stdin"}, true);
    std::optional<CommandEvent> first = test::LineByLine(spawned.events).recv();
    ASSERT_TRUE(first);
    const pid_t holder = std::stoi(std::get<OutputLines>(*first).lines.at(0).bytes.substr(7));
    EXPECT_TRUE(std::move(spawned.child).kill().ok());
    EXPECT_EQ(test::collect(spawned.events), (std::vector<CommandEvent>{killed(SIGKILL)}));
    EXPECT_TRUE(test::ends_within(holder, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace quillo
