#pragma once
// The signals that ask the application to end as a quit does: SIGTERM and SIGHUP (logout,
// shutdown) and SIGINT (a terminal's quit). Main thread only.
#include <csignal>
#include <functional>

namespace quillo::platform {

inline constexpr int termination_signals[] = {SIGTERM, SIGINT, SIGHUP};

// First thing in the program: from now on none of them ends the process; each that arrives
// waits, blocked, for `hold_termination_signals`.
void block_termination_signals();

// Once the standard streams are open (the watch takes a descriptor): each of them that has
// arrived or arrives is kept for the watch below.
void hold_termination_signals();

// From now on each of them, whenever it arrives, runs `on_signal` on the main loop instead of
// ending the process; one held since `hold_termination_signals` runs once the loop runs.
void watch_termination_signals(std::function<void(int signal)> on_signal);

}  // namespace quillo::platform
