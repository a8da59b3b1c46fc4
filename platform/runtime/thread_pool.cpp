#include "platform/runtime/thread_pool.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "platform/runtime/thread.h"

namespace quillo::platform {
namespace {

void run_guarded(Task& task) {
    // An escaping exception would end the process from a pool thread; the task's own
    // caller has no way to hear of it, so it is reported and the thread goes on.
    try {
        task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[quillo] runtime task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[quillo] runtime task failed\n");
    }
}

}  // namespace

ThreadPool::ThreadPool(Limits limits) : limits_(limits) {}

ThreadPool::~ThreadPool() {
    std::deque<Task> dropped;
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (!limits_.finish_queued_on_stop) dropped.swap(queue_);
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads) thread.join();
    // `dropped` goes last, outside the lock: its captures may submit elsewhere.
}

std::vector<std::thread> ThreadPool::take_retired() {
    std::vector<std::thread> done;
    for (std::thread::id id : retired_) {
        for (auto it = threads_.begin(); it != threads_.end(); ++it) {
            if (it->get_id() == id) {
                done.push_back(std::move(*it));
                threads_.erase(it);
                break;
            }
        }
    }
    retired_.clear();
    return done;
}

bool ThreadPool::submit(Task& task) {
    std::vector<std::thread> retired;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= limits_.max_queued) return false;
        queue_.push_back(std::move(task));
        retired = take_retired();
        // Every queued task needs a thread of its own: a sleeper, or a new one while the
        // limit allows. A task beyond that waits for a thread to come free.
        if (queue_.size() > idle_ && live_ < limits_.max_threads) {
            try {
                threads_.emplace_back([this] { work(); });
                ++live_;
            } catch (const std::system_error& e) {
                if (live_ == 0) thread_spawn_failed(e);
            }
        } else {
            wake_.notify_one();
        }
    }
    // Retired threads have left their loop; joining them only collects them.
    for (std::thread& thread : retired) thread.join();
    return true;
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto has_work = [this] { return stopping_ || !queue_.empty(); };
        ++idle_;
        bool woke = true;
        if (limits_.keep_alive) {
            woke = wake_.wait_for(lock, *limits_.keep_alive, has_work);
        } else {
            wake_.wait(lock, has_work);
        }
        --idle_;
        if (stopping_ && queue_.empty()) return;
        if (!woke) {
            --live_;
            retired_.push_back(std::this_thread::get_id());
            return;
        }
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_guarded(task);
        task = Task();  // its captures go before the lock is taken again
        lock.lock();
    }
}

}  // namespace quillo::platform
