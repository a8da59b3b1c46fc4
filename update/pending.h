#pragma once
// The downloaded update waiting for "update_restart", kept in memory only. Checks take the
// lock briefly; update_restart holds it across verification and install.
#include <mutex>
#include <optional>

#include "platform/updater/updater.h"

namespace quillo {

struct PendingUpdate {
    platform::Update update;
    platform::Bytes archive;  // verified once already
};

struct Pending {
    std::mutex lock;
    std::optional<PendingUpdate> pair;
};

}  // namespace quillo
