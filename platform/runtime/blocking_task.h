#pragma once
// A task of the runtime's blocking pool: numbered, and ending with the function's value or
// a failure, cancelled before it ran or panicked (an escaping exception), with or without a
// message. Whoever holds the handle collects the outcome once, by waiting or by a
// continuation that runs on a worker, so a task can wait without holding a worker.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/runtime/thread_pool.h"
#include "platform/runtime/unique_function.h"

namespace quillo::platform {

struct JoinError {
    enum class Kind { cancelled, panicked };
    std::uint64_t task;
    Kind kind;
    std::optional<std::string> message;  // what a panic said, when it said anything

    std::string text() const;
};

template <class T>
class BlockingOutcome {
  public:
    BlockingOutcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    BlockingOutcome(JoinError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    T& value() { return std::get<0>(v_); }
    const JoinError& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, JoinError> v_;
};

namespace detail {

template <class T>
class BlockingState {
  public:
    BlockingState(std::uint64_t id, ThreadPool& workers) : id_(id), workers_(workers) {}

    std::uint64_t id() const { return id_; }

    // False when the task was cancelled already: it must not run.
    bool start() {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        started_ = true;
        return true;
    }

    void cancel_unstarted() {
        {
            std::lock_guard lock(mutex_);
            if (started_ || done_) return;
        }
        complete(JoinError{id_, JoinError::Kind::cancelled, std::nullopt});
    }

    void complete(BlockingOutcome<T> outcome) {
        UniqueFunction<void(BlockingOutcome<T>)> next;
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            done_ = true;
            if (!next_) {
                outcome_.emplace(std::move(outcome));
                ready_.notify_all();
                return;
            }
            next = std::move(next_);
        }
        deliver(std::move(next), std::move(outcome));
    }

    void then(UniqueFunction<void(BlockingOutcome<T>)> next) {
        std::optional<BlockingOutcome<T>> outcome;
        {
            std::lock_guard lock(mutex_);
            if (!outcome_) {
                next_ = std::move(next);
                return;
            }
            outcome = std::move(outcome_);
            outcome_.reset();
        }
        deliver(std::move(next), std::move(*outcome));
    }

    BlockingOutcome<T> wait() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return outcome_.has_value(); });
        BlockingOutcome<T> outcome = std::move(*outcome_);
        outcome_.reset();
        return outcome;
    }

  private:
    void deliver(UniqueFunction<void(BlockingOutcome<T>)> next, BlockingOutcome<T> outcome) {
        Task task([next = std::move(next), outcome = std::move(outcome)]() mutable {
            next(std::move(outcome));
        });
        // With the workers full or stopping, the thread that finished runs it instead, so
        // an outcome is never lost while the runtime lives.
        if (!workers_.submit(task)) task();
    }

    const std::uint64_t id_;
    ThreadPool& workers_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    bool done_ = false;
    std::optional<BlockingOutcome<T>> outcome_;
    UniqueFunction<void(BlockingOutcome<T>)> next_;
};

// The pool's job: runs the function once, or cancels the task when it is dropped unrun
// (a full queue, or the runtime stopping).
template <class T, class F>
class BlockingJob {
  public:
    BlockingJob(std::shared_ptr<BlockingState<T>> state, F fn)
        : state_(std::move(state)), fn_(std::move(fn)) {}
    BlockingJob(BlockingJob&&) = default;
    BlockingJob& operator=(BlockingJob&&) = delete;
    ~BlockingJob() {
        if (state_) state_->cancel_unstarted();
    }

    void operator()() {
        auto state = std::move(state_);
        if (!state->start()) return;
        try {
            state->complete(BlockingOutcome<T>(fn_()));
        } catch (const std::exception& e) {
            state->complete(
                JoinError{state->id(), JoinError::Kind::panicked, std::string(e.what())});
        } catch (...) {
            state->complete(JoinError{state->id(), JoinError::Kind::panicked, std::nullopt});
        }
    }

  private:
    std::shared_ptr<BlockingState<T>> state_;
    F fn_;
};

}  // namespace detail

// Dropping the handle leaves the task running; its outcome is then dropped.
template <class T>
class BlockingHandle {
  public:
    explicit BlockingHandle(std::shared_ptr<detail::BlockingState<T>> state)
        : state_(std::move(state)) {}

    std::uint64_t id() const { return state_->id(); }

    // Runs `next` with the outcome on a worker once the task has ended.
    void then(UniqueFunction<void(BlockingOutcome<T>)> next) && { state_->then(std::move(next)); }
    // Blocks the calling thread until the task has ended; never call it on a worker.
    BlockingOutcome<T> wait() && { return state_->wait(); }

  private:
    std::shared_ptr<detail::BlockingState<T>> state_;
};

}  // namespace quillo::platform
