#pragma once
// Waiting until a started engine has said it is ready and accepts TCP connections.
#include <sys/types.h>

#include <chrono>
#include <cstdint>

#include "engine/output/output_watch.h"

namespace quillo {

struct ReadinessTiming {
    std::chrono::milliseconds deadline{90'000};
    std::chrono::milliseconds connect_timeout{500};
    std::chrono::milliseconds pause{150};
};

enum class Readiness {
    connected,      // the engine said so and its own listener accepted a connection
    never_came_up,  // it exited before saying so, or the deadline passed
    stood_down,     // it said so and then exited: a stop for the restart logic, not a failure
};

// Polls until the readiness line has come and a connection to 127.0.0.1:port succeeds on a
// listener held by process group `engine_group`. A listener of another process is not the
// engine: the wait goes on (the engine then fails to bind and exits). Where the system cannot
// tell who holds the listener, the connection alone counts, with one diagnostic line.
Readiness wait_until_ready(const ServerWatch& watch, uint16_t port, pid_t engine_group,
                           const ReadinessTiming& timing = {});

// One connection attempt, closed again at once.
bool try_connect(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace quillo
