/*
 * Tests the engine's start-up pieces: the per-run session secret, the environment and argument
 * list handed to the runtime, the counter that decides whether an unexpected stop earns a restart,
 * and the readiness wait. The readiness tests reserve a port picked by the system, set the watch's
 * ready and exited flags by hand or from a helper thread, and call wait_until_ready with three
 * durations, the first being the overall deadline. They then check the outcome, the time taken,
 * and how many connections reached the listener's accept queue.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <thread>

#include "child_listener.h"
#include "engine/engine_command.h"
#include "engine/port_reservation.h"
#include "engine/readiness.h"
#include "engine/revive.h"
#include "engine/session_secret.h"
#include "process_test_support.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;

// Eight calls must each give exactly 64 lower-case hex characters, and a set size of 8 at the end
// shows that no two calls returned the same secret.
TEST(SessionSecret, Is64LowerCaseHexAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto secret = make_session_secret();
        ASSERT_TRUE(secret.ok()) << secret.error();
        EXPECT_TRUE(std::regex_match(*secret, std::regex("[0-9a-f]{64}"))) << *secret;
        seen.insert(*secret);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(EngineEnvironment, VariablesInOrder) {
    // The fields in order are the PATH value, the port, the data folder, the media folder, the
    // session secret, the runtime path and an optional model, left empty here.
    EngineSettings s{"/usr/bin:/bin",
                     41731,
                     "/home/u/.local/share/app.quillo.desktop",
                     "/home/u/.local/share/app.quillo.desktop/generated",
                     std::string(64, 'a'),
                     "/Apps/Quillo.app/Contents/Resources/server/node-bin/node",
                     std::nullopt};
    // The vector comparison checks order as well as values; HOSTNAME and NODE_ENV are fixed and do
    // not come from the settings.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"PATH", "/usr/bin:/bin"},
        {"PORT", "41731"},
        {"HOSTNAME", "127.0.0.1"},
        {"NODE_ENV", "production"},
        {"QUILLO_DATA_DIR", "/home/u/.local/share/app.quillo.desktop"},
        {"QUILLO_MEDIA_DIR", "/home/u/.local/share/app.quillo.desktop/generated"},
        {"QUILLO_SESSION", std::string(64, 'a')},
        {"QUILLO_NODE_BIN", "/Apps/Quillo.app/Contents/Resources/server/node-bin/node"},
    };
    EXPECT_EQ(engine_environment(s), expected);

    // Setting the model appends exactly one variable at the end of the list; with nullopt that
    // variable is left out.
    s.model = "image-model-2";
    expected.emplace_back("CODEX_IMAGEGEN_MODEL", "image-model-2");
    EXPECT_EQ(engine_environment(s), expected);
}

// The data folder and runtime path hold bytes that are not valid UTF-8, and each must arrive
// unchanged in its variable; the media folder is whatever was passed, not derived from the data
// folder.
TEST(EngineEnvironment, PathsThatAreNotUtf8PassAsTheirBytes) {
    const std::string data =
        "/home/a\xff\xfe"
        "b/app.quillo.desktop";
    const std::string node = "/Apps/\xc3(/Quillo.app/Contents/Resources/server/node-bin/node";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"PATH", "/usr/bin"},         {"PORT", "41731"},
        {"HOSTNAME", "127.0.0.1"},    {"NODE_ENV", "production"},
        {"QUILLO_DATA_DIR", data},    {"QUILLO_MEDIA_DIR", data + "/generated"},
        {"QUILLO_SESSION", "secret"}, {"QUILLO_NODE_BIN", node},
    };
    EXPECT_EQ(engine_environment(
                  {"/usr/bin", 41731, data, data + "/generated", "secret", node, std::nullopt}),
              expected);
}

TEST(EngineCommand, ArgumentsForTheRuntime) {
    // A warning switch, a guard script preloaded with -r, then the server's entry script, in that
    // order.
    EXPECT_EQ(engine_arguments,
              (std::vector<std::string>{"--disable-warning=ExperimentalWarning", "-r",
                                        "./sidecar-guard.js", "server.js"}));
}

TEST(UnexpectedStops, ThreeRestartsThenGiveUpAndLongUptimeStartsANewRow) {
    struct Step {
        std::optional<Uptime> uptime;
        bool restart;
    };
    // Trace: stops 1 to 3 restart; the fourth in a row is refused; 300s of uptime starts a new row
    // (299.9s did not), so the next three restart and the fourth, the final nullopt, is refused
    // again.
    const std::vector<Step> steps = {
        {1s, true},           {std::nullopt, true}, {299'900ms, true},
        {10s, false},  // the fourth in a row
        {300s, true},  // ready long enough: a new row
        {std::nullopt, true}, {5s, true},           {std::nullopt, false},
    };
    // REVIVES is process-wide state, so it is zeroed before and after the test to keep the test
    // order from mattering.
    REVIVES.store(0);
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(count_unexpected_stop(steps[i].uptime), steps[i].restart) << "stop " << i + 1;
    }
    REVIVES.store(0);
}

// A listener on a port the system picks, so parallel tests never share one.
Result<ReservedPort> system_port_listener() { return reserve_port(1, 1); }

// Connections the listener's accept queue holds, taken off it without blocking.
int queued_connections(const ReservedPort& listener) {
    int queued = 0;
    // poll with a zero timeout reports whether a connection is waiting right now; each one is
    // accepted and closed at once, and the loop ends when the queue is empty or accept fails.
    pollfd waiting{listener.listener.get(), POLLIN, 0};
    while (poll(&waiting, 1, 0) == 1) {
        int fd = accept4(listener.listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        close(fd);
        ++queued;
    }
    return queued;
}

TEST(Readiness, ConnectsOnceReadyAndListening) {
    auto listener = system_port_listener();
    ASSERT_TRUE(listener.ok());
    ServerWatch watch;
    // Ready is set before the call, so the very first pass may connect.
    watch.ready.store(true);
    // A pause long enough that one before the first pass cannot hide in a slow run.
    auto start = std::chrono::steady_clock::now();
    // The third duration is 20s, so a pause before the first connection attempt would push the
    // elapsed time past the 10s bound checked below.
    EXPECT_EQ(wait_until_ready(watch, listener->port, ::getpgrp(), {30s, 500ms, 20s}),
              Readiness::connected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "no pause before the first pass";
    // Exactly one queued connection shows that the wait connected once and stopped trying after
    // that success.
    EXPECT_EQ(queued_connections(*listener), 1) << "one connection, closed again at once";
}

TEST(Readiness, NoConnectionAttemptBeforeTheReadinessLine) {
    auto listener = system_port_listener();
    ASSERT_TRUE(listener.ok());
    ServerWatch watch;  // never ready, although the port accepts connections
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_until_ready(watch, listener->port, ::getpgrp(), {600ms, 500ms, 150ms}),
              Readiness::never_came_up);
    // Without readiness the wait runs out its full 600ms deadline, and the empty queue shows it
    // never touched the port, even though the port accepts connections.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
    EXPECT_EQ(queued_connections(*listener), 0);
}

TEST(Readiness, ReadyButNotListeningRunsIntoTheDeadline) {
    uint16_t closed_port;
    {
        // A port the system picked and nobody listens on once released.
        auto r = system_port_listener();
        ASSERT_TRUE(r.ok());
        closed_port = r->port;
    }
    ServerWatch watch;
    watch.ready.store(true);
    auto start = std::chrono::steady_clock::now();
    // Readiness alone is not enough: each connection attempt fails, so the wait ends only at its
    // 500ms deadline.
    EXPECT_EQ(wait_until_ready(watch, closed_port, ::getpgrp(), {500ms, 500ms, 150ms}),
              Readiness::never_came_up);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 500ms);
    EXPECT_LT(waited, 10s) << "the given deadline, not the default one";
}

// Marks the engine ended once thread `waiter` sits in the wait's pause: the wait then sees
// the end inside its loop, not in the check before it.
std::thread end_engine_during_pause(ServerWatch& watch, pid_t waiter) {
    // The helper polls the waiter thread's current system call until it is a sleep, then stores
    // exited with release ordering, so the flag changes while the wait is inside its pause.
    return std::thread([&watch, waiter] {
        test::await([waiter] {
            const long call = test::current_syscall(waiter);
            return call == SYS_clock_nanosleep || call == SYS_nanosleep;
        });
        watch.exited.store(true, std::memory_order_release);
    });
}

TEST(Readiness, ExitedEngineEndsTheWaitEarly) {
    ServerWatch watch;
    std::thread exiter = end_engine_during_pause(watch, test::thread_id());
    auto start = std::chrono::steady_clock::now();
    // Nothing is ever ready here, so port 1 is not connected to; the exited flag set during the
    // pause must end the wait long before its 20s deadline.
    EXPECT_EQ(wait_until_ready(watch, 1, ::getpgrp(), {20s, 500ms, 150ms}),
              Readiness::never_came_up);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the wait ran to its deadline";
    exiter.join();
}

// Ready, then gone before a connection succeeded: the stop is the restart logic's, not a
// failed start.
TEST(Readiness, ReadyEngineThatExitsStandsTheWaitDown) {
    ServerWatch watch;
    watch.ready.store(true);
    std::thread exiter = end_engine_during_pause(watch, test::thread_id());
    // Because ready was already set, an end seen during the pause yields stood_down rather than
    // never_came_up.
    EXPECT_EQ(wait_until_ready(watch, 1, ::getpgrp(), {20s, 500ms, 150ms}), Readiness::stood_down);
    exiter.join();
}

// Someone else took the port: connections succeed, but the wait goes on to its deadline.
TEST(Readiness, ListenerOfAnotherProcessIsNotTheEngine) {
    test::ChildListener squatter;
    ServerWatch watch;
    watch.ready.store(true);
    // Connections to the squatter succeed, yet the wait must still end at its 700ms deadline with
    // never_came_up; the last check shows the port was reachable throughout.
    EXPECT_EQ(wait_until_ready(watch, squatter.port(), ::getpgrp(), {700ms, 500ms, 150ms}),
              Readiness::never_came_up);
    EXPECT_TRUE(try_connect(squatter.port(), 500ms));
}

}  // namespace
}  // namespace quillo
