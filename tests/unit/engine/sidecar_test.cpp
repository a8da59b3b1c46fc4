// The engine process slot with processes started through the runner.
#include "engine/sidecar.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

#include "process_test_support.h"

namespace quillo {
namespace {

using test::collect;
using test::exited;
using test::killed;
using test::spawn_helper;

// A registered engine that ends by itself with status 5 once its standard input closes, so a
// kill shows as SIGKILL and a mere release as Some(5).
Events register_engine(Sidecar& sidecar, std::uint64_t generation) {
    SpawnedCommand spawned = spawn_helper({"wait-stdin", "exit:5"});
    std::lock_guard guard(sidecar.lock);
    sidecar.process.emplace(SidecarProcess{generation, std::move(spawned.child)});
    return std::move(spawned.events);
}

TEST(SidecarTest, KillSidecarOnAnEmptySlotDoesNothing) {
    Sidecar sidecar;
    kill_sidecar(sidecar);
    kill_generation(sidecar, 1);
    EXPECT_FALSE(sidecar.process);
}

TEST(SidecarTest, KillGenerationOfAnotherGenerationLeavesTheProcessAlone) {
    Sidecar sidecar;
    Events events = register_engine(sidecar, 7);
    const std::int32_t pid = sidecar.process->child.id();

    kill_generation(sidecar, 8);
    ASSERT_TRUE(sidecar.process);
    EXPECT_EQ(sidecar.process->generation, 7u);
    EXPECT_EQ(sidecar.process->child.id(), pid);

    // Let it go without a kill: it exits by itself, so it was never signalled.
    sidecar.process.reset();
    EXPECT_EQ(collect(events), std::vector<CommandEvent>{exited(5)});
}

TEST(SidecarTest, KillGenerationOfTheRegisteredGenerationKillsAndEmpties) {
    Sidecar sidecar;
    Events events = register_engine(sidecar, 7);
    kill_generation(sidecar, 7);
    EXPECT_FALSE(sidecar.process);
    EXPECT_EQ(collect(events), std::vector<CommandEvent>{killed(SIGKILL)});
}

TEST(SidecarTest, KillSidecarKillsWhateverTheSlotHolds) {
    Sidecar sidecar;
    Events events = register_engine(sidecar, 3);
    kill_sidecar(sidecar);
    EXPECT_FALSE(sidecar.process);
    EXPECT_EQ(collect(events), std::vector<CommandEvent>{killed(SIGKILL)});
}

Command waiting_engine() {
    Command command(test::helper_path());
    command.args({"wait-stdin", "exit:5"}).own_process_group();
    return command;
}

TEST(SidecarTest, ACurrentStartIsSpawnedIntoTheSlot) {
    Startup startup;
    startup.generation.store(4);
    Sidecar sidecar;
    auto engine = spawn_and_register(startup, sidecar, 4, waiting_engine());
    ASSERT_TRUE(engine.ok()) << engine.error();
    ASSERT_TRUE(engine.value());
    ASSERT_TRUE(sidecar.process);
    EXPECT_EQ(sidecar.process->generation, 4u);
    EXPECT_EQ(sidecar.process->child.id(), engine.value()->group);
    kill_sidecar(sidecar);
    EXPECT_EQ(collect(engine.value()->events), std::vector<CommandEvent>{killed(SIGKILL)});
}

TEST(SidecarTest, AFailedSpawnLeavesTheSlotEmpty) {
    Startup startup;
    Sidecar sidecar;
    auto engine =
        spawn_and_register(startup, sidecar, 0, Command(test::temp_dir() / "no-such-engine"));
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(sidecar.process);
}

// A quit or an update's restart stops the engine for good, and the state it leaves outlives
// its own section under the start lock. A start that reaches the lock afterwards, with the
// generation it was given before the end or with the one current after it, spawns nothing:
// nobody would kill that engine. Nor may it have spawned before it had the lock.
struct StartAfterTheEnd {
    const char* name;
    std::uint64_t generation_after_end;  // the generation the start asks for, once ended
};

void PrintTo(const StartAfterTheEnd& c, std::ostream* os) { *os << c.name; }

class SidecarEnd : public ::testing::TestWithParam<StartAfterTheEnd> {};

TEST_P(SidecarEnd, AStartThatMeetsTheEndAtTheLockSpawnsNothing) {
    Startup startup;
    Sidecar sidecar;
    Events running = register_engine(sidecar, 0);
    const Command command = waiting_engine();
    stop_engine_for_good(startup, sidecar);
    EXPECT_FALSE(sidecar.process);
    EXPECT_EQ(collect(running), std::vector<CommandEvent>{killed(SIGKILL)});
    ASSERT_EQ(startup.generation.load(), 1u);

    // Another section holds the lock while the start arrives.
    std::unique_lock section(startup.start_lock);
    std::atomic<pid_t> tid{0};
    auto engine = std::async(std::launch::async, [&] {
        tid = test::thread_id();
        return spawn_and_register(startup, sidecar, GetParam().generation_after_end, command);
    });
    test::await([&] { return tid != 0 && test::sleeps_on(tid, &startup.start_lock); });
    EXPECT_EQ(test::live_children(), std::vector<pid_t>{}) << "spawned outside the lock";

    section.unlock();
    auto outcome = engine.get();
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_FALSE(outcome.value());
    EXPECT_FALSE(sidecar.process);
    EXPECT_EQ(test::live_children(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Generations, SidecarEnd,
                         ::testing::Values(StartAfterTheEnd{"GivenBeforeTheEnd", 0},
                                           StartAfterTheEnd{"CurrentAfterTheEnd", 1}),
                         [](const ::testing::TestParamInfo<StartAfterTheEnd>& info) {
                             return info.param.name;
                         });

TEST(SidecarTest, ConcurrentKillsTakeTheProcessOutOnce) {
    Sidecar sidecar;
    Events events = register_engine(sidecar, 9);
    std::thread a([&] { kill_sidecar(sidecar); });
    std::thread b([&] { kill_generation(sidecar, 9); });
    std::thread c([&] { kill_generation(sidecar, 9); });
    a.join();
    b.join();
    c.join();
    EXPECT_FALSE(sidecar.process);
    EXPECT_EQ(collect(events), std::vector<CommandEvent>{killed(SIGKILL)});
}

}  // namespace
}  // namespace quillo
