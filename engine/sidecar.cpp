#include "engine/sidecar.h"

#include <utility>

namespace quillo {

void kill_sidecar(Sidecar& sidecar) {
    std::lock_guard guard(sidecar.lock);
    std::optional<SidecarProcess> taken = std::exchange(sidecar.process, std::nullopt);
    if (taken) (void)std::move(taken->child).kill();
}

void kill_generation(Sidecar& sidecar, std::uint64_t generation) {
    std::optional<SidecarProcess> taken;
    {
        std::lock_guard guard(sidecar.lock);
        if (sidecar.process && sidecar.process->generation == generation) {
            taken = std::exchange(sidecar.process, std::nullopt);
        }
    }
    if (taken) (void)std::move(taken->child).kill();
}

}  // namespace quillo
