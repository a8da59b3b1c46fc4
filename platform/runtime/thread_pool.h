#pragma once
// A bounded pool of threads that start when work arrives. Idle threads sleep on a condition
// variable, so an idle pool costs no wake-ups; with a keep-alive they end after that long
// without work. Any thread may submit; the owner destroys the pool after its last submit.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/runtime/unique_function.h"

namespace quillo::platform {

class ThreadPool {
  public:
    struct Limits {
        std::size_t max_threads;
        std::size_t max_queued;                               // tasks waiting for a thread
        std::optional<std::chrono::milliseconds> keep_alive;  // none: threads stay for good
        bool finish_queued_on_stop;  // else queued tasks are dropped unrun when the pool goes
    };

    explicit ThreadPool(Limits limits);
    // Refuses new tasks, lets running ones finish and, as the limits say, the queued ones
    // too, then joins its threads.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Takes the task, or leaves it with the caller and answers false when the queue is full
    // or the pool is stopping.
    bool submit(Task& task);

  private:
    void work();
    std::vector<std::thread> take_retired();  // under the lock

    const Limits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    std::list<std::thread> threads_;
    std::vector<std::thread::id> retired_;
    std::size_t live_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace quillo::platform
