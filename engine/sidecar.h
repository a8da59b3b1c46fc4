#pragma once
// The slot in which the shell keeps the engine process of one start generation. A handle is
// always taken out of the slot before its process is killed or let go.
#include <cstdint>
#include <mutex>
#include <optional>

#include "engine/startup.h"
#include "platform/process/runner.h"

namespace quillo {

struct SidecarProcess {
    std::uint64_t generation;
    CommandChild child;
};

struct Sidecar {
    std::mutex lock;
    std::optional<SidecarProcess> process;
};

// The engine's output events and its process group, once it is in the slot.
struct RegisteredEngine {
    Events events;
    std::int32_t group;
};

// Spawns `command` and registers it for `generation` in one section under `start_lock`: the
// exit takes that lock too, so it either finds the engine in the slot and kills it, or the
// start sees the raised generation or the end and spawns nothing. None when `generation` is no
// longer current or the engine has ended for good; an error text when the spawn fails.
Result<std::optional<RegisteredEngine>> spawn_and_register(Startup& startup, Sidecar& sidecar,
                                                           std::uint64_t generation,
                                                           const Command& command);

// Kills whatever the slot holds, with the slot's lock held across the kill; the slot is
// empty afterwards. The kill's result is dropped.
void kill_sidecar(Sidecar& sidecar);

// Ends the engine for the rest of this process, for a caller about to end it (quit or
// restart): under `start_lock` it marks the start state ended and raises the generation, so
// that neither a start under way nor any later one spawns, and kills what the slot holds.
void stop_engine_for_good(Startup& startup, Sidecar& sidecar);

// Kills the registered process only if it belongs to `generation`; it is taken out under the
// lock and killed after unlocking. The kill's result is dropped.
void kill_generation(Sidecar& sidecar, std::uint64_t generation);

}  // namespace quillo
