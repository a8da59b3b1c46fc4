#pragma once
// The body of "update_restart": install the pending update, stop the engine, restart into
// the new version. Main thread only.
#include "platform/framework/app_handle.h"
#include "platform/result.h"
#include "platform/updater/install.h"
#include "update/pending.h"

namespace quillo {

// On success the process restarts and this does not return.
Result<void> update_restart(const platform::AppHandle& app);

// Verifies and installs the pending update while holding `Pending`, and empties it once the
// install succeeded. A failure leaves the update pending, unchanged.
Result<void> install_pending(Pending& pending,
                             const platform::FileMoves& moves = platform::system_moves());

}  // namespace quillo
