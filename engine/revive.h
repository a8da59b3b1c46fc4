#pragma once
// Starting the engine again after it stopped unexpectedly, at most three times in a row.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/framework/app_handle.h"

namespace quillo {

using Uptime = std::chrono::steady_clock::duration;

// Unexpected stops in the current row.
extern std::atomic<uint32_t> REVIVES;

inline constexpr std::chrono::seconds revive_reset_uptime{300};

// Called by the output watch when an engine that had been ready has ended.
void revive(const platform::AppHandle& app, uint64_t generation, std::optional<Uptime> uptime);

// Counts one unexpected stop; true while the row allows another restart. A stop after a long
// enough time ready starts a new row.
bool count_unexpected_stop(std::optional<Uptime> uptime);

}  // namespace quillo
