#pragma once
// The start-and-stop state shared by the shell and the engine supervisor.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace quillo {

struct Startup {
    // Serialises every decision to start, restart or stop the engine, and guards `ended`.
    std::mutex start_lock;
    // Set once by a quit or an update's restart; every start path checks it under
    // `start_lock`, so no engine starts after it, whatever the threads' order.
    bool ended = false;
    // Numbers engine starts; raising it makes older engine work stand down.
    std::atomic<uint64_t> generation{0};
};

// An engine is wanted.
struct Running {
    std::atomic<bool> value{false};
};

}  // namespace quillo
