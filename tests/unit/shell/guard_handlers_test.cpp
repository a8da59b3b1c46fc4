/*
 * Tests the three shell handlers that consult a CloseGuard: exit requests, window events and page
 * loads. Each case builds a fresh Guarded, passes one event to a handler, then checks the event's
 * own prevented flag. For exits and window events it also checks, through recorded(), whether the
 * guard noted the request. Page-load cases read the guard's ready and closing flags directly
 * instead.
 */
#include <gtest/gtest.h>

#include "platform/framework/gtk/app_core.h"
#include "shell/close_guard.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using platform::PageLoadEvent;
using platform::RunEvent;
using platform::WindowEvent;

// The handlers' decisions on an application that was never built: it has no windows, so
// nothing is shown, and the fake clock tells whether a request was recorded.
struct Guarded {
    // The guard's clock lambda captures this, so it always reads this member. Copying or moving a
    // Guarded would leave the guard reading the old object's now.
    CloseGuard::Clock::time_point now{CloseGuard::Clock::duration(1'000'000'000'000)};
    std::shared_ptr<platform::AppCore> core = std::make_shared<platform::AppCore>();
    std::shared_ptr<CloseGuard> guard = std::make_shared<CloseGuard>([this] { return now; });
    platform::AppHandle app{core};

    Guarded() {
        // The guard goes into the registry of the same core that app wraps, before any handler
        // runs.
        core->registry.manage(guard);
        // Arms the guard. The page-load cases check that a load start in main clears this flag and
        // that other loads leave it set.
        guard->set_ready(true);
    }
    // Whether an earlier request opened the span: 6 s on, only then does a request pass.
    bool recorded() {
        // This mutates now, so each call advances the clock again. A second call in the same case
        // would measure from a later point.
        now += 6s;
        return !guard->blocks();
    }
};

TEST(GuardHandlers, AnExitWithAStatusPassesUntested) {
    Guarded g;
    // An exit that carries a status is let through and leaves the guard untouched, so recorded()
    // still finds it blocking.
    RunEvent event = RunEvent::exit_requested(1);
    handle_exit_request(g.app, event);
    EXPECT_FALSE(event.exit_prevented());
    EXPECT_FALSE(g.recorded());
}

TEST(GuardHandlers, AnExitWithoutStatusIsHeldEvenWithoutTheWindow) {
    Guarded g;
    // With no status the exit is held and recorded, even though this application has no window to
    // show.
    RunEvent event = RunEvent::exit_requested(std::nullopt);
    handle_exit_request(g.app, event);
    EXPECT_TRUE(event.exit_prevented());
    EXPECT_TRUE(g.recorded());
}

// The "Main" row shows the label match is case-sensitive. The destroyed row shows only a close
// request is held.
TEST(GuardHandlers, OnlyACloseOfMainIsHeld) {
    struct Case {
        WindowEvent::Kind kind;
        const char* label;
        bool held;
    } const cases[] = {
        {WindowEvent::Kind::close_requested, "main", true},
        {WindowEvent::Kind::close_requested, "other", false},
        {WindowEvent::Kind::close_requested, "Main", false},
        {WindowEvent::Kind::destroyed, "main", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh Guarded per row keeps one row's recorded request from reaching the next.
        Guarded g;
        WindowEvent event(c.kind, c.label);
        handle_window_event(g.app, event);
        EXPECT_EQ(event.close_prevented(), c.held);
        EXPECT_EQ(g.recorded(), c.held);
    }
}

TEST(GuardHandlers, ALoadStartInMainDisarms) {
    struct Case {
        PageLoadEvent::Kind kind;
        const char* label;
        bool armed_after;
    } const cases[] = {
        {PageLoadEvent::Kind::started, "main", false},
        {PageLoadEvent::Kind::finished, "main", true},
        {PageLoadEvent::Kind::started, "other", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Guarded g;
        // Closing is set first so the last check can show that handle_page_load leaves it as it
        // was.
        g.guard->closing.store(true);
        handle_page_load(g.app, PageLoadEvent{c.kind, c.label, "http://127.0.0.1:41730/"});
        // Only a started load in main clears ready. A finished load, or a load in another window,
        // leaves the guard armed.
        EXPECT_EQ(g.guard->ready.load(), c.armed_after);
        EXPECT_TRUE(g.guard->closing.load()) << "a load leaves closing alone";
    }
}

}  // namespace
}  // namespace quillo
