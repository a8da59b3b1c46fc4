// The engine process slot with processes started through the runner.
#include "engine/sidecar.h"

#include <gtest/gtest.h>
#include <signal.h>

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
