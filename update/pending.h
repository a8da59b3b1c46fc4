#pragma once
// The downloaded update waiting for "update_restart", kept in memory only. Checks take the
// lock briefly; update_restart holds it across verification and install. Checks download one
// at a time, each until it has stored its archive.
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
    // Taken before `lock`. Overlapping checks each download a whole archive into memory;
    // one after the other, memory stays near the pending archive plus one download.
    std::mutex downloading;
};

}  // namespace quillo
