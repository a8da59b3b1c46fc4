// The output watch, fed by the runner with real child processes.
#include "engine/output/output_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "platform/process/unique_fd.h"
#include "process_test_support.h"

namespace quillo {
namespace {

using test::err_step;
using test::out_step;
using test::spawn_helper;

// Pipes in place of the shell's standard output and standard error.
struct CapturedSink {
    // The RelayStreams are handed the raw write descriptors, so close() resets the streams before
    // the UniqueFds that own those descriptors.
    UniqueFd out_read, out_write, err_read, err_write;
    std::unique_ptr<RelayStream> err_stream, out_stream;

    explicit CapturedSink(RelayLimits limits = {}) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        out_read.reset(fds[0]);
        out_write.reset(fds[1]);
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        err_read.reset(fds[0]);
        err_write.reset(fds[1]);
        // The error stream is built first because the output stream takes it as the place for its
        // notes; in the stalled-output test the dropped-lines note appears there.
        err_stream =
            std::make_unique<RelayStream>(err_write.get(), "standard error", nullptr, limits);
        out_stream = std::make_unique<RelayStream>(out_write.get(), "standard output",
                                                   err_stream.get(), limits);
    }
    RelaySink sink() { return {out_stream.get(), err_stream.get()}; }

    // Ends the writers once they have written everything, then closes the write ends.
    void close() {
        // Resetting the streams first lets their writers finish; closing the write ends afterwards
        // gives the readers end-of-file.
        out_stream.reset();
        err_stream.reset();
        out_write.reset();
        err_write.reset();
    }

    // What was written, once the writers are done.
    std::pair<std::string, std::string> take() {
        close();
        // read_all reads until end-of-file, so without the close() above it would block for ever.
        return {test::read_all(out_read.get()), test::read_all(err_read.get())};
    }
};

TEST(ServerLogTest, The41stEntryDropsTheFirst) {
    ServerWatch watch;
    std::vector<std::string> expected;
    // Pushing 41 entries into a log that holds 40 leaves entries 2 to 41; only the first is
    // dropped.
    for (int i = 1; i <= 41; ++i) {
        push_log(watch, std::to_string(i));
        if (i >= 2) expected.push_back(std::to_string(i));
    }
    EXPECT_EQ(copy_log(watch), expected);
}

struct RelayCase {
    const char* name;
    std::vector<std::string> steps;
    std::string out;  // relayed to standard output
    std::string err;  // relayed to standard error
    std::vector<std::string> log;
    bool ready;
};
// Makes gtest print only the case name for a failing parameter.
void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class WatchRelayTest : public ::testing::TestWithParam<RelayCase> {};

TEST_P(WatchRelayTest, RelaysLogsAndMarksTheEnd) {
    const RelayCase& c = GetParam();
    CapturedSink captured;
    auto watch = std::make_shared<ServerWatch>();
    SpawnedCommand spawned = spawn_helper(c.steps);
    // watch_server runs on this thread until the event channel ends, so every result can be read
    // right after it returns; 1 is the generation and {} an empty stop handler.
    watch_server(std::move(spawned.events), watch, 1, {}, captured.sink());

    auto [out, err] = captured.take();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(copy_log(*watch), c.log);
    EXPECT_EQ(watch->ready.load(), c.ready);
    EXPECT_TRUE(watch->exited.load());
}

// R is the byte sequence the invalid_utf8 case expects in place of the unreadable input bytes.
#define R "\xEF\xBF\xBD"
// Each relayed line gets a [next] and space prefix, and the end is logged and written to standard
// error as server exited: with Some(status), or None when a signal ended it. Ready is set only by
// the marker on standard output with text after it: Ready in with only blanks after it, or the
// marker on standard error, leaves ready false.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchRelayTest,
    ::testing::Values(RelayCase{"readiness_with_leading_check_mark",
                                {out_step(" \xE2\x9C\x93 Ready in 812ms\n")},
                                "[next]  \xE2\x9C\x93 Ready in 812ms\n",
                                "[next] server exited: Some(0)\n",
                                {" \xE2\x9C\x93 Ready in 812ms", "server exited: Some(0)"},
                                true},
                      RelayCase{"marker_on_standard_error_only",
                                {err_step("Ready in 5ms\n"), "exit:1"},
                                "",
                                "[next] Ready in 5ms\n[next] server exited: Some(1)\n",
                                {"Ready in 5ms", "server exited: Some(1)"},
                                false},
                      RelayCase{"marker_whose_blank_is_trimmed",
                                {out_step("Ready in \t\r\n")},
                                "[next] Ready in\n",
                                "[next] server exited: Some(0)\n",
                                {"Ready in", "server exited: Some(0)"},
                                false},
                      RelayCase{"blank_line_and_crlf",
                                {out_step("   \t\nsaved\r\n  a\rb  \n")},
                                "[next] \n[next] saved\n[next]   a\rb\n",
                                "[next] server exited: Some(0)\n",
                                {"", "saved", "  a\rb", "server exited: Some(0)"},
                                false},
                      RelayCase{"invalid_utf8_and_unicode_blanks",
                                {err_step("x\xFF\xE2\x82y\xC2\xA0\xE3\x80\x80\n")},
                                "",
                                "[next] x" R R "y\n[next] server exited: Some(0)\n",
                                {"x" R R "y", "server exited: Some(0)"},
                                false},
                      RelayCase{"ended_by_a_signal",
                                {out_step("\xE2\x9C\x93 Ready in 1s\n"), "kill-self:9"},
                                "[next] \xE2\x9C\x93 Ready in 1s\n",
                                "[next] server exited: None\n",
                                {"\xE2\x9C\x93 Ready in 1s", "server exited: None"},
                                true}),
    [](const auto& info) { return std::string(info.param.name); });
#undef R

// A failed read or wait cannot be caused on demand with a real process, so this feeds the
// watch from a channel of its own.
TEST(WatchTest, RelaysAnErrorEvent) {
    CapturedSink captured;
    auto watch = std::make_shared<ServerWatch>();
    auto channel = make_event_channel<CommandEvent>();
    auto& sender = channel.first;
    // The producer sends one error and then closes the channel, so watch_server returns once the
    // error has been handled.
    std::thread producer([&sender] {
        sender.send(CommandError{"Input/output error (os error 5)"});
        sender.close();
    });
    watch_server(std::move(channel.second), watch, 1, {}, captured.sink());
    producer.join();
    EXPECT_EQ(captured.take().second, "[next] server error: Input/output error (os error 5)\n");
    EXPECT_EQ(copy_log(*watch),
              std::vector<std::string>{"server error: Input/output error (os error 5)"});
    // An error event is relayed and logged but does not mark the engine exited.
    EXPECT_FALSE(watch->exited.load());
}

// Feeds the watch from a channel of the test's own, for event shapes that a real process
// produces only with luck (pieces of one line at given cuts, many lines in one read).
void watch_events(std::vector<CommandEvent> events, ServerWatch& watch, const RelaySink& sink) {
    auto channel = make_event_channel<CommandEvent>();
    auto& sender = channel.first;
    // events is captured by reference; this is sound only because the join below comes before the
    // function returns.
    std::thread producer([&sender, &events] {
        for (CommandEvent& event : events) sender.send(std::move(event));
        sender.close();
    });
    watch_server(std::move(channel.second),
                 std::shared_ptr<ServerWatch>(&watch, [](ServerWatch*) {}), 1, {}, sink);
    producer.join();
}

// true marks a piece whose line goes on in the next event; end() gives the piece that finishes the
// line.
OutputLine piece(std::string bytes) { return {Stream::out, std::move(bytes), true}; }
OutputLine end(std::string bytes) { return {Stream::out, std::move(bytes), false}; }

struct PiecesCase {
    const char* name;
    std::vector<OutputLine> lines;  // each in an event of its own
    bool ready;
    std::string out;
};
void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

class WatchPiecesTest : public ::testing::TestWithParam<PiecesCase> {};

// A line that comes in pieces counts as ready as the whole line would: its text without
// trailing white space holds the marker. Each piece is relayed and logged on its own, and
// keeps its white space, since the line goes on after it.
TEST_P(WatchPiecesTest, ReadinessAsForTheWholeLine) {
    const PiecesCase& c = GetParam();
    CapturedSink captured;
    ServerWatch watch;
    std::vector<CommandEvent> events;
    // Each piece goes in an event of its own, the way separate reads would deliver it.
    for (const OutputLine& line : c.lines) events.push_back(OutputLines{{line}});
    watch_events(std::move(events), watch, captured.sink());
    EXPECT_EQ(watch.ready.load(), c.ready);
    EXPECT_EQ(captured.take().first, c.out);
    // One log entry per piece, not one per whole line.
    EXPECT_EQ(copy_log(watch).size(), c.lines.size());
}

// Readiness is judged on the whole line: x Ready in 5ms is ready, while x Ready in followed only
// by blanks trims to end at the marker and is not. Two finished halves are separate lines, so
// neither holds the marker. Pieces on standard error never set ready and write nothing to standard
// output.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchPiecesTest,
    ::testing::Values(PiecesCase{"marker_across_a_cut",
                                 {piece(" \xE2\x9C\x93 Rea"), end("dy in 5ms\n")},
                                 true,
                                 "[next]  \xE2\x9C\x93 Rea\n[next] dy in 5ms\n"},
                      PiecesCase{"marker_ends_a_piece",
                                 {piece("x Ready in "), end("5ms\n")},
                                 true,
                                 "[next] x Ready in \n[next] 5ms\n"},
                      PiecesCase{"marker_then_white_space_pieces_then_text",
                                 {piece("Ready in "), piece("  \t "), end("1s\n")},
                                 true,
                                 "[next] Ready in \n[next]   \t \n[next] 1s\n"},
                      PiecesCase{"marker_followed_by_white_space_only",
                                 {piece("x Ready in "), piece("   "), end(" \r\n")},
                                 false,
                                 "[next] x Ready in \n[next]    \n[next] \n"},
                      PiecesCase{"marker_inside_a_piece",
                                 {piece("Ready in 3ms, then "), end("more\n")},
                                 true,
                                 "[next] Ready in 3ms, then \n[next] more\n"},
                      PiecesCase{"halves_on_two_lines",
                                 {end("x Rea\n"), end("dy in 5ms\n")},
                                 false,
                                 "[next] x Rea\n[next] dy in 5ms\n"},
                      PiecesCase{"standard_error_pieces",
                                 {OutputLine{Stream::err, "Rea", true},
                                  OutputLine{Stream::err, "dy in 1s\n"}},
                                 false,
                                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The lines of one event go out in one write, and only the last that the log holds are kept.
TEST(WatchTest, ManyLinesOfOneEventGoOutInOneWrite) {
    int fds[2];
    // A packet socket keeps each write as one packet, so one recv shows exactly what one write
    // carried.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd reading(fds[0]), writing(fds[1]);
    const int buffer = 1 << 20;
    // The large send buffer lets the whole batch go out in one write without blocking.
    ASSERT_EQ(::setsockopt(writing.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
    ServerWatch watch;
    std::string expected;
    std::vector<std::string> expected_log;
    OutputLines batch;
    for (int i = 0; i < 100; ++i) {
        // The two trailing blanks on each line are trimmed from both the relayed text and the log
        // entry.
        batch.lines.push_back({Stream::out, "line " + std::to_string(i) + "  \n"});
        expected += "[next] line " + std::to_string(i) + "\n";
        if (i >= 60) expected_log.push_back("line " + std::to_string(i));
    }
    {
        RelayStream err(-1, "standard error");
        RelayStream out(writing.get(), "standard output", &err);
        // The streams are destroyed at the end of this block, so every write is finished before
        // recv.
        watch_events({std::move(batch)}, watch, RelaySink{&out, &err});
    }
    std::string packet(1 << 16, '\0');
    // A single recv that matches all 100 lines proves they went out in one write.
    const ssize_t n = ::recv(reading.get(), packet.data(), packet.size(), MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    EXPECT_EQ(packet.substr(0, static_cast<std::size_t>(n)), expected);
    EXPECT_EQ(copy_log(watch), expected_log);
}

// With nobody reading the shell's standard output, the watch still sees the readiness line,
// the end of the process, and hands the stop on; the lines it could not relay are counted.
// (3 MB, so that far more than the queue and the one batch it takes beyond are on the way.)
TEST(WatchTest, AStalledStandardOutputHoldsNothingUp) {
    // A limit of 4096 and a 100ms grace time make the output stream give up on the blocked pipe
    // quickly instead of holding the watch up.
    CapturedSink captured(RelayLimits{4096, std::chrono::milliseconds(100)});
    // Filling the pipe means nothing more can be written to it until the drain thread below reads.
    ASSERT_GT(test::fill_pipe(captured.out_write.get()), 0u);

    auto watch = std::make_shared<ServerWatch>();
    int handed_on = 0;
    SpawnedCommand spawned = spawn_helper({out_step("Ready in 1ms\n"), "flood:30000", "exit:3"});
    watch_server(
        std::move(spawned.events), watch, 1, [&](uint64_t, auto) { ++handed_on; }, captured.sink());
    EXPECT_TRUE(watch->ready.load());
    EXPECT_TRUE(watch->exited.load());
    // The process was ready and then exited, so the stop is handed on exactly once, even though
    // its output was not relayed.
    EXPECT_EQ(handed_on, 1);
    EXPECT_EQ(copy_log(*watch).back(), "server exited: Some(3)");

    // The drain thread empties standard output so that the stream can flow again and the
    // dropped-lines note can be written.
    std::thread drain([&] { test::read_all(captured.out_read.get()); });
    std::string note;
    for (char c; ::read(captured.err_read.get(), &c, 1) == 1 && c != '\n';) note.push_back(c);
    // The termination entry went to standard error first.
    EXPECT_EQ(note, "[next] server exited: Some(3)");
    note.clear();
    // The second line on standard error is the note; it must report a count of at least 1.
    for (char c; ::read(captured.err_read.get(), &c, 1) == 1 && c != '\n';) note.push_back(c);
    EXPECT_TRUE(std::regex_match(note, std::regex("\\[quillo\\] dropped [1-9][0-9]* lines: "
                                                  "standard output was not being read")))
        << note;
    // Closing ends the drain thread's read_all, so the join can return.
    captured.close();
    drain.join();
}

TEST(WatchTest, ReadyAtHoldsTheLatestReadinessLine) {
    CapturedSink captured;
    auto watch = std::make_shared<ServerWatch>();
    SpawnedCommand spawned = spawn_helper(
        {out_step("Ready in 1ms\n"), "wait-usr1", out_step("Ready in 2ms\n"), "wait-usr1"});
    // watch_server runs on its own thread because the helper process waits for SIGUSR1 between its
    // two readiness lines.
    std::thread task(watch_server, std::move(spawned.events), watch, 1, ReadyStopHandler{},
                     captured.sink());

    auto read_relayed_line = [&] {
        std::string line;
        char c;
        while (::read(captured.out_read.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    };
    auto ready_at = [&] {
        std::lock_guard guard(watch->ready_at_lock);
        return watch->ready_at;
    };
    EXPECT_EQ(read_relayed_line(), "[next] Ready in 1ms");
    // ready_at is read only after the relayed line arrives, so this relies on ready_at being set
    // no later than the line is relayed.
    const auto first = ready_at();
    ASSERT_TRUE(first);
    ::kill(spawned.child.id(), SIGUSR1);
    EXPECT_EQ(read_relayed_line(), "[next] Ready in 2ms");
    const auto second = ready_at();
    ASSERT_TRUE(second);
    // The second readiness line must replace the first time with a later one.
    EXPECT_GT(*second, *first);
    ::kill(spawned.child.id(), SIGUSR1);
    // After the second signal the helper exits, the event channel ends and the task thread
    // returns.
    task.join();
    EXPECT_TRUE(watch->ready.load());
}

// The boot thread polls the flags while the task writes; whoever sees `exited` finds the
// termination entry in the log.
TEST(WatchTest, ExitedIsSeenOnlyWithTheTerminationEntryLogged) {
    CapturedSink captured;
    auto watch = std::make_shared<ServerWatch>();
    SpawnedCommand spawned = spawn_helper({"flood:300", err_step("bye\n"), "exit:2"});
    std::thread task(watch_server, std::move(spawned.events), watch, 1, ReadyStopHandler{},
                     captured.sink());
    std::thread drain([&] { test::read_all(captured.out_read.get()); });

    std::vector<std::string> log;
    for (;;) {
        // exited is loaded with acquire before the log is copied; paired with the release store in
        // the watch, a true flag guarantees the copy already holds the termination entry.
        const bool exited = watch->exited.load(std::memory_order_acquire);
        log = copy_log(*watch);
        if (exited) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "server exited: Some(2)");
    // The flood of 300 lines fills the log, so it ends at exactly its capacity.
    EXPECT_EQ(log.size(), kServerLogCapacity);
    task.join();
    captured.close();
    drain.join();
}

TEST(WatchTest, OnlyAnEngineThatWasReadyIsHandedOnWhenItEnds) {
    struct Case {
        std::vector<std::string> steps;
        bool handed_on;
    };
    for (const Case& c : {Case{{out_step("Ready in 3ms\n"), "exit:3"}, true},
                          Case{{out_step("Ready in 3ms\n"), "kill-self:9"}, true},
                          Case{{err_step("Ready in 3ms\n"), "exit:1"}, false}}) {
        CapturedSink captured;
        auto watch = std::make_shared<ServerWatch>();
        // Each call records the generation and the uptime that watch_server passed to the stop
        // handler.
        std::vector<std::pair<uint64_t, std::optional<std::chrono::steady_clock::duration>>> calls;
        SpawnedCommand spawned = spawn_helper(c.steps);
        watch_server(
            std::move(spawned.events), watch, 7,
            [&](uint64_t generation, auto uptime) {
                // The termination is logged and marked before it is handed on.
                EXPECT_TRUE(watch->exited.load());
                calls.emplace_back(generation, uptime);
            },
            captured.sink());
        // Readiness shown only on standard error does not count, so that case must never be handed
        // on.
        ASSERT_EQ(calls.size(), c.handed_on ? 1u : 0u) << c.steps.back();
        if (c.handed_on) {
            EXPECT_EQ(calls[0].first, 7u);
            ASSERT_TRUE(calls[0].second);
            EXPECT_GE(calls[0].second->count(), 0);
            // The uptime must be present, not negative, and below 10s for a helper that exits
            // right after its readiness line.
            EXPECT_LT(*calls[0].second, std::chrono::seconds(10));
        }
    }
}

}  // namespace
}  // namespace quillo
