#pragma once
// The application's task runtime, with three ways to run work:
// - `spawn`: a thread of its own, for a task that blocks for as long as something outside
//   lives (an engine's output reader lives as long as its engine), which would otherwise
//   hold a pool thread for good;
// - `spawn_task`: the worker pool, for short tasks such as page commands;
// - `spawn_blocking`: the blocking pool, for a function that waits on something slow (the
//   network, the file system), numbered, whose outcome a task collects without holding a
//   worker. Dialogs hold no thread: they run on the main loop and answer from there.
// Both pools start their threads when work arrives and are bounded in threads and queue.
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/runtime/blocking_task.h"
#include "platform/runtime/thread.h"
#include "platform/runtime/thread_pool.h"

namespace quillo::platform {

class Runtime {
  public:
    Runtime();
    explicit Runtime(ThreadPool::Limits workers, ThreadPool::Limits blocking);
    // Stops both pools: running work finishes, queued blocking tasks end cancelled, queued
    // worker tasks still run. Threads of `spawn` are detached and not waited for.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs the task (which may be move-only) on a thread of its own; never blocks the caller.
    template <class F>
    void spawn(F&& task) {
        spawn_detached(std::forward<F>(task));
    }

    // Queues the task for a worker; false, with the task dropped unrun, when the queue is
    // full (a caller that answers someone must answer it then).
    [[nodiscard]] bool spawn_task(Task task) { return workers_.submit(task); }

    // Runs `fn` on a thread of the blocking pool. A task the queue cannot take ends at once
    // as cancelled.
    template <class F>
    BlockingHandle<std::invoke_result_t<F&>> spawn_blocking(F fn) {
        using T = std::invoke_result_t<F&>;
        auto state = std::make_shared<detail::BlockingState<T>>(next_blocking_id_++, workers_);
        Task job(detail::BlockingJob<T, F>(state, std::move(fn)));
        (void)blocking_.submit(job);  // refused: `job` is dropped here, which cancels it
        return BlockingHandle<T>(std::move(state));
    }

  private:
    ThreadPool workers_;
    ThreadPool blocking_;  // after the workers: stopping it hands outcomes to them
    std::atomic<std::uint64_t> next_blocking_id_{1};
};

}  // namespace quillo::platform
