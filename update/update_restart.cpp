#include "update/update_restart.h"

#include "engine/sidecar.h"

namespace quillo {

Result<void> install_pending(Pending& pending, const platform::FileMoves& moves) {
    std::lock_guard lock(pending.lock);
    if (!pending.pair) return err("no update");
    if (auto verified = platform::verify(pending.pair->update, pending.pair->archive); !verified) {
        return verified;
    }
    const platform::Update& update = pending.pair->update;
    if (auto installed = platform::install_bundle(pending.pair->archive, update.bundle, moves,
                                                  {update.signature, update.version});
        !installed) {
        return installed;
    }
    pending.pair.reset();
    return {};
}

Result<void> update_restart(const platform::AppHandle& app) {
    if (auto installed = install_pending(app.state<Pending>()); !installed) return installed;
    // A start under way (a restart after a crash) must not spawn an engine that nothing
    // would kill.
    stop_engine_for_good(app.state<Startup>(), app.state<Sidecar>());
    app.restart();
}

}  // namespace quillo
