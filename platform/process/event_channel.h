#pragma once
// An ordered channel between one sender and one receiver that holds at most one undelivered
// event: a sender with the next event waits until the receiver has taken the previous one.
// Dropping the sender closes the channel; dropping the receiver makes every later send fail
// at once, so a sender never waits for a receiver that is gone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillo {

namespace detail {

template <class T>
struct ChannelState {
    std::mutex lock;
    std::condition_variable filled;   // the receiver waits here
    std::condition_variable emptied;  // the sender waits here
    std::optional<T> slot;
    bool sender_open = true;
    bool receiver_open = true;
    // For watching without the lock, written only under it: `slot` holds an event; one side
    // is gone.
    std::atomic<bool> full{false};
    std::atomic<bool> closed{false};
};

// Sleeping on a condition variable and being woken costs a trip through the scheduler, ten
// microseconds or more, for every line, while a busy partner answers within one. So a side
// that would sleep first watches `ready` for up to 50 microseconds; a quiet channel is
// asleep soon after, and an idle engine costs no CPU.
template <class Ready>
void spin_briefly(Ready ready) {
    constexpr auto kSpin = std::chrono::microseconds(50);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield");
#endif
        }
        if (std::chrono::steady_clock::now() >= until) return;
    }
}

}  // namespace detail

template <class T>
class EventSender {
  public:
    EventSender() = default;
    explicit EventSender(std::shared_ptr<detail::ChannelState<T>> state)
        : state_(std::move(state)) {}
    EventSender(EventSender&&) noexcept = default;
    EventSender& operator=(EventSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~EventSender() { close(); }

    // Hands `event` over, waiting while the previous one is undelivered. False when the
    // receiver is gone; the event is dropped then.
    bool send(T event) {
        detail::spin_briefly([this] {
            return !state_->full.load(std::memory_order_acquire) ||
                   state_->closed.load(std::memory_order_acquire);
        });
        {
            std::unique_lock guard(state_->lock);
            state_->emptied.wait(guard, [this] { return !state_->slot || !state_->receiver_open; });
            if (!state_->receiver_open) return false;
            state_->slot.emplace(std::move(event));
            state_->full.store(true, std::memory_order_release);
        }
        state_->filled.notify_one();
        return true;
    }

    void close() {
        if (!state_) return;
        {
            std::lock_guard guard(state_->lock);
            state_->sender_open = false;
            state_->closed.store(true, std::memory_order_release);
        }
        state_->filled.notify_one();
        state_.reset();
    }

  private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class EventReceiver {
  public:
    EventReceiver() = default;
    explicit EventReceiver(std::shared_ptr<detail::ChannelState<T>> state)
        : state_(std::move(state)) {}
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~EventReceiver() { close(); }

    // The next event in order; none once the channel is closed and drained.
    std::optional<T> recv() {
        detail::spin_briefly([this] {
            return state_->full.load(std::memory_order_acquire) ||
                   state_->closed.load(std::memory_order_acquire);
        });
        std::optional<T> event;
        {
            std::unique_lock guard(state_->lock);
            state_->filled.wait(guard, [this] { return state_->slot || !state_->sender_open; });
            if (!state_->slot) return std::nullopt;
            event.swap(state_->slot);
            state_->full.store(false, std::memory_order_release);
        }
        state_->emptied.notify_one();
        return event;
    }

  private:
    void close() {
        if (!state_) return;
        {
            std::lock_guard guard(state_->lock);
            state_->receiver_open = false;
            state_->slot.reset();
            state_->full.store(false, std::memory_order_release);
            state_->closed.store(true, std::memory_order_release);
        }
        state_->emptied.notify_one();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<EventSender<T>, EventReceiver<T>> make_event_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {EventSender<T>(state), EventReceiver<T>(state)};
}

}  // namespace quillo
