/*
 * Handles an unexpected stop of an engine that had been ready. Under `start_lock`, the stop's
 * generation must still be current and its process must still be in the sidecar slot, where it is
 * taken out. The stop is then counted; within the allowed row, a detached thread boots the engine
 * again, and otherwise the shell gives up. REVIVES is shared by every stop in the process.
 */
#include "engine/revive.h"

#include "engine/boot.h"
#include "engine/diagnostic.h"
#include "engine/give_up.h"
#include "engine/sidecar.h"
#include "engine/startup.h"
#include "platform/runtime/thread.h"

namespace quillo {

std::atomic<uint32_t> REVIVES{0};

namespace {

// The generation is checked once cheaply and again under the lock, so a start or stop in between
// cancels this restart. boot is called only after the lock is released.
void restart_thread(const platform::AppHandle& app, uint64_t generation) {
    Startup& startup = app.state<Startup>();
    if (startup.generation.load(std::memory_order_acquire) != generation) return;
    {
        std::lock_guard lock(startup.start_lock);
        if (startup.generation.load(std::memory_order_acquire) != generation) return;
        app.state<Running>().value.store(false);
    }
    boot(app);
}

}  // namespace

// fetch_add returns the old count: stops 1 to 3 see 0, 1 and 2 and are allowed, and the fourth
// sees 3 and is refused. A stop after at least 300 s of uptime resets the count first, so it
// counts as the first stop of a new row.
bool count_unexpected_stop(std::optional<Uptime> uptime) {
    if (uptime && *uptime >= revive_reset_uptime) REVIVES.store(0);
    return REVIVES.fetch_add(1) < 3;
}

void revive(const platform::AppHandle& app, uint64_t generation, std::optional<Uptime> uptime) {
    Startup& startup = app.state<Startup>();
    {
        std::lock_guard start(startup.start_lock);
        if (startup.generation.load(std::memory_order_acquire) != generation) return;
        // Lock order is `start_lock`, then the slot's lock, matching spawn_and_register.
        std::optional<SidecarProcess> taken;
        {
            Sidecar& sidecar = app.state<Sidecar>();
            std::lock_guard slot(sidecar.lock);
            if (sidecar.process && sidecar.process->generation == generation) {
                taken = std::move(sidecar.process);
                sidecar.process.reset();
            }
        }
        // Not in the slot: the shell took it out to stop it.
        if (!taken) return;
        // Released without a kill: the process has ended already.
    }
    if (count_unexpected_stop(uptime)) {
        diagnostic("server stopped unexpectedly, starting it again");
        platform::spawn_detached([app, generation] { restart_thread(app, generation); });
        return;
    }
    give_up(app, engine_failure_texts, "the server stopped 4 times in this session");
}

}  // namespace quillo
