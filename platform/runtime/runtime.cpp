#include "platform/runtime/runtime.h"

#include <algorithm>
#include <thread>

#include "platform/text/quoted.h"

namespace quillo::platform {
namespace {

// Workers only run short tasks, so a few per core is plenty; the blocking pool's threads
// wait on networks and disks, so it allows more, and lets them go after a quiet spell.
// Queued worker tasks are finished on stop, so outcomes handed over by the blocking pool as
// it stops still reach their continuations.
ThreadPool::Limits worker_limits() {
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return {std::clamp<std::size_t>(cores, 2, 8), 1024, std::nullopt, true};
}
constexpr ThreadPool::Limits blocking_limits{16, 256, std::chrono::seconds(10), false};

}  // namespace

Runtime::Runtime() : Runtime(worker_limits(), blocking_limits) {}

Runtime::Runtime(ThreadPool::Limits workers, ThreadPool::Limits blocking)
    : workers_(workers), blocking_(blocking) {}

Runtime::~Runtime() = default;

std::string JoinError::text() const {
    std::string head = "task " + std::to_string(task);
    if (kind == Kind::cancelled) return head + " was cancelled";
    if (message) return head + " panicked with message " + quote(*message);
    return head + " panicked";
}

}  // namespace quillo::platform
