/*
 * Holds the engine process of one start generation in the slot. Spawning and ending both run under
 * `start_lock` and then take the slot's lock, in that order. Raising the generation under
 * `start_lock` is what stops any later spawn for an older generation.
 */
#include "engine/sidecar.h"

#include <utility>

namespace quillo {

Result<std::optional<RegisteredEngine>> spawn_and_register(Startup& startup, Sidecar& sidecar,
                                                           std::uint64_t generation,
                                                           const Command& command) {
    std::lock_guard start(startup.start_lock);
    // Both checks run under the lock, so a concurrent stop_engine_for_good either runs entirely
    // before them or waits until the child is in the slot.
    if (startup.ended || startup.generation.load(std::memory_order_acquire) != generation) {
        return std::optional<RegisteredEngine>();
    }
    auto spawned = command.spawn();
    if (!spawned) return err(spawned.error());
    // The child's id is what callers receive as its process group.
    const std::int32_t group = spawned->child.id();
    std::lock_guard slot(sidecar.lock);
    sidecar.process = SidecarProcess{generation, std::move(spawned->child)};
    return std::optional<RegisteredEngine>(RegisteredEngine{std::move(spawned->events), group});
}

void kill_sidecar(Sidecar& sidecar) {
    std::lock_guard guard(sidecar.lock);
    std::optional<SidecarProcess> taken = std::exchange(sidecar.process, std::nullopt);
    if (taken) (void)std::move(taken->child).kill();
}

void stop_engine_for_good(Startup& startup, Sidecar& sidecar) {
    std::lock_guard start(startup.start_lock);
    startup.ended = true;
    // After this, any check against a generation taken earlier fails, in spawn_and_register,
    // revive and restart_thread alike.
    startup.generation.fetch_add(1);
    kill_sidecar(sidecar);
}

void kill_generation(Sidecar& sidecar, std::uint64_t generation) {
    std::optional<SidecarProcess> taken;
    {
        std::lock_guard guard(sidecar.lock);
        if (sidecar.process && sidecar.process->generation == generation) {
            taken = std::exchange(sidecar.process, std::nullopt);
        }
    }
    // Unlike kill_sidecar, the kill runs after the slot's lock is released.
    if (taken) (void)std::move(taken->child).kill();
}

}  // namespace quillo
