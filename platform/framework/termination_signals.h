#pragma once
// The signals that ask the application to end as a quit does: SIGTERM and SIGHUP (logout,
// shutdown) and SIGINT (a terminal's quit). Main thread only.
#include <csignal>
#include <functional>

namespace quillo::platform {

inline constexpr int termination_signals[] = {SIGTERM, SIGINT, SIGHUP};

// From now on each of them, whenever it arrives, runs `on_signal` on the main loop instead of
// ending the process.
void watch_termination_signals(std::function<void(int signal)> on_signal);

}  // namespace quillo::platform
