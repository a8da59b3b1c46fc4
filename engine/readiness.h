#pragma once
// Waiting until a started engine has said it is ready and accepts TCP connections.
#include <chrono>
#include <cstdint>

#include "engine/output_watch.h"

namespace quillo {

struct ReadinessTiming {
    std::chrono::milliseconds deadline{90'000};
    std::chrono::milliseconds connect_timeout{500};
    std::chrono::milliseconds pause{150};
};

// True once a connection to 127.0.0.1:port succeeded after the readiness line; false when
// the engine exited or the deadline passed first.
bool wait_until_ready(const ServerWatch& watch, uint16_t port, const ReadinessTiming& timing = {});

// One connection attempt, closed again at once.
bool try_connect(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace quillo
