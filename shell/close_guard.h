#pragma once
// The close guard: while the page in window "main" has armed it, a close of that window, a
// quit and an exit request without a status are held, and the page is told so; a request
// 5 s or more after the first held one goes through. All of it runs on the main thread; the
// flags are atomics and `first_request` has a lock because the state registry is shared.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/framework/app.h"

namespace quillo {

class CloseGuard {
  public:
    using Clock = std::chrono::steady_clock;

    // `now` is the monotonic clock; tests give their own.
    explicit CloseGuard(std::function<Clock::time_point()> now = Clock::now)
        : now_(std::move(now)) {}

    // Whether the present close, quit or exit request must be held; records the first held
    // request and never clears it.
    bool blocks();
    // Arms or disarms, and lets the next held request open a new span.
    void set_ready(bool ready);

    std::atomic<bool> ready{false};    // the page has armed the guard
    std::atomic<bool> closing{false};  // the page asked to close after saving

  private:
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;  // guards first_request_ only
    std::optional<Clock::time_point> first_request_;
};

// Sent to the page in window "main" for every held request.
inline constexpr std::string_view close_requested_script =
    "window.dispatchEvent(new Event('quillo:close-requested'))";

void close_guard_ready(const platform::AppHandle& app, bool ready);
Result<void> close_after_save(const platform::AppHandle& app);

void handle_page_load(const platform::AppHandle& app, const platform::PageLoadEvent& event);
void handle_window_event(const platform::AppHandle& app, platform::WindowEvent& event);
// The exit-request branch of the run-event handler.
void handle_exit_request(const platform::AppHandle& app, platform::RunEvent& event);

}  // namespace quillo
