#pragma once
// The periodic update thread: a check 20 s after start, then one 6 hours after the end of
// each check, skipped while no engine is wanted. Detached; it ends with the process. Before
// its first look it removes what earlier installs left behind.
#include <chrono>
#include <functional>

#include "platform/framework/app_handle.h"

namespace quillo {

struct WatchSchedule {
    std::chrono::seconds first{20};
    std::chrono::seconds pause{21600};
};

void spawn_watch(platform::AppHandle app);

// The thread's loop, never returning: `sleep` blocks for the given time, `running` reads
// the flag, `check` runs one check to its end, `tidy` runs once after the first delay.
[[noreturn]] void watch_loop(const WatchSchedule& schedule,
                             const std::function<void(std::chrono::seconds)>& sleep,
                             const std::function<bool()>& running,
                             const std::function<void()>& check, const std::function<void()>& tidy);

}  // namespace quillo
