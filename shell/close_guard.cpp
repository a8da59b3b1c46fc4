/*
 * Holds the main window open while its page keeps the guard armed. Once armed, the first close or
 * exit request is refused and the page is told, and further requests keep being refused until five
 * whole seconds have passed since that first one. `close_after_save` marks a deliberate close so
 * the guard lets it through, and each page load start disarms the guard until the page arms it
 * again. All of this shares the app's CloseGuard: the `ready` and `closing` atomics, and the
 * first-request time under a mutex.
 */
#include "shell/close_guard.h"

#include <string>

namespace quillo {
namespace {

constexpr auto hold_span = std::chrono::seconds(5);

// Only the page is told; the window stays open.
void tell_page(const platform::Window& main) { main.eval(std::string(close_requested_script)); }

}  // namespace

// A clock that went back counts as no time passed, so the request is still held. With a first
// request at 10 s, one at 14.9 s holds (4 whole seconds) and one at 15.0 s passes.
bool CloseGuard::blocks() {
    Clock::time_point now = now_();
    if (!ready.load() || closing.load()) return false;
    std::lock_guard lock(mutex_);
    if (!first_request_) {
        first_request_ = now;
        return true;
    }
    Clock::duration elapsed =
        now > *first_request_ ? now - *first_request_ : Clock::duration::zero();
    // Whole seconds count: 4.999 s still holds, 5.000 s passes.
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed) < hold_span;
}

// Arming or disarming restarts the hold, so the next request starts a fresh five seconds.
void CloseGuard::set_ready(bool value) {
    ready.store(value);
    std::lock_guard lock(mutex_);
    first_request_.reset();
}

void close_guard_ready(const platform::AppHandle& app, bool ready) {
    app.state<CloseGuard>().set_ready(ready);
}

Result<void> close_after_save(const platform::AppHandle& app) {
    std::optional<platform::Window> main = app.window("main");
    if (!main) return err("Main window is unavailable");
    CloseGuard& guard = app.state<CloseGuard>();
    // Set before closing so the close request this raises passes `blocks`. It is cleared again if
    // the close fails, or later requests would go unguarded.
    guard.closing.store(true);
    if (auto closed = main->close(); !closed) {
        guard.closing.store(false);
        return closed;
    }
    return {};
}

void handle_page_load(const platform::AppHandle& app, const platform::PageLoadEvent& event) {
    if (event.label != "main") return;
    if (event.kind == platform::PageLoadEvent::Kind::started) {
        // Every navigation and reload disarms until the new page arms again.
        app.state<CloseGuard>().ready.store(false);
        return;
    }
    std::optional<platform::Window> main = app.window("main");
    if (!main) return;
    auto title = main->title();
    if (!title) return;
    (void)main->set_title(std::move(*title));
}

void handle_window_event(const platform::AppHandle& app, platform::WindowEvent& event) {
    if (event.label() != "main" || event.kind() != platform::WindowEvent::Kind::close_requested) {
        return;
    }
    // When `blocks` lets the request pass, the window closes as usual.
    if (!app.state<CloseGuard>().blocks()) return;
    event.prevent_close();
    if (auto main = app.window("main")) tell_page(*main);
}

void handle_exit_request(const platform::AppHandle& app, platform::RunEvent& event) {
    if (event.code()) return;  // the program's own exit with a status
    if (!app.state<CloseGuard>().blocks()) return;
    event.prevent_exit();
    if (auto main = app.window("main")) tell_page(*main);
}

}  // namespace quillo
