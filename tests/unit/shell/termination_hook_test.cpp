/*
 * Tests macos_quit::install, which puts an applicationShouldTerminate: method on the application
 * delegate's class, and should_terminate, which answers that question through a CloseGuard.
 * install sets a process-wide cell, so each sequence runs in a death-test child. The child gathers
 * mismatches in problems and exits through finish, with status 0 only when none were found. One
 * sequence steps through install's failure texts one condition at a time. The other installs the
 * hook on a delegate class, then quits through disarmed and armed guards.
 */
#include "shell/termination_hook.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/appkit/application.h"
#include "platform/framework/gtk/app_core.h"
#include "shell/close_guard.h"

namespace quillo {
namespace {

namespace appkit = platform::appkit;

// `install` sets a process-wide cell once for good, so each sequence runs in a fresh
// process of its own (a death test that exits 0 when everything matched).
std::string problems;

// Success maps to the text "success", so one string comparison covers both outcomes. Mismatches
// are appended rather than asserted, because only the child's exit status and output reach the
// parent.
void expect_text(const Result<void>& got, const std::string& text) {
    std::string seen = got ? "success" : got.error();
    if (seen != text) problems += "expected \"" + text + "\", got \"" + seen + "\"\n";
}

void check(bool ok, const char* what) {
    if (!ok) problems += std::string(what) + "\n";
}

[[noreturn]] void finish() {
    std::fputs(problems.c_str(), stderr);
    std::fflush(stderr);
    // _exit skips static destructors and atexit handlers, so the child ends at once and the status
    // alone carries the verdict.
    _exit(problems.empty() ? 0 : 1);
}

// With the default null superclass the new class is a root class.
appkit::Class new_class(const char* name, appkit::Class superclass = nullptr) {
    return appkit::objc_allocateClassPair(superclass, name);
}

// Used as an inherited implementation, so that a delegate whose superclass answers counts as
// already handling termination.
std::uint64_t answers_yes(appkit::id, appkit::SEL, appkit::id) { return appkit::terminate_now; }

// A fake monotonic clock, to see which request the guard recorded.
CloseGuard::Clock::time_point fake_now{std::chrono::hours(1)};

struct App {
    std::shared_ptr<platform::AppCore> core = std::make_shared<platform::AppCore>();
    // The clock lambda captures nothing and reads the global fake_now, so advancing that global
    // moves this guard's clock.
    std::shared_ptr<CloseGuard> guard = std::make_shared<CloseGuard>([] { return fake_now; });
    App() { core->registry.manage(guard); }
    platform::AppHandle handle() const { return platform::AppHandle(core); }
};

void failures_in_order() {
    App app;
    appkit::Application& shared = appkit::shared_application();
    appkit::SEL sel = appkit::sel_registerName("applicationShouldTerminate:");

    Result<void> off_main = err("not run");
    // The call runs on a spawned thread and is joined before the next step, so it fails for the
    // thread alone.
    std::thread([&] { off_main = macos_quit::install(app.handle()); }).join();
    expect_text(off_main, "quit hook must install on the main thread");

    shared.set_delegate(nullptr);
    expect_text(macos_quit::install(app.handle()), "application delegate is unavailable");

    // Inherited counts: the delegate's class answers through its superclass.
    appkit::Class base = new_class("Base");
    // Only Base gets the method. The Inheriting subclass has none of its own, yet install still
    // refuses it.
    check(appkit::class_addMethod(base, sel, reinterpret_cast<appkit::IMP>(&answers_yes), "Q@:@"),
          "adding to a fresh class");
    shared.set_delegate(appkit::class_createInstance(new_class("Inheriting", base)));
    expect_text(macos_quit::install(app.handle()),
                "application delegate already handles termination");

    appkit::Class fixed = new_class("Fixed", new_class("FixedBase"));
    // Marking the delegate's class fixed makes install fail at the step that adds its method, with
    // its own text.
    fixed->fixed = true;
    shared.set_delegate(appkit::class_createInstance(fixed));
    expect_text(macos_quit::install(app.handle()),
                "could not install application termination hook");

    // The cell stayed set from the call before.
    shared.set_delegate(appkit::class_createInstance(new_class("Fresh")));
    expect_text(macos_quit::install(app.handle()), "quit hook already installed");
    finish();
}

void installs_once_and_answers() {
    App app;
    appkit::Application& shared = appkit::shared_application();
    int ended = 0;
    // Each end of the application bumps ended, so the checks below count how many quits went
    // through.
    shared.set_end([&] { ++ended; });

    appkit::Class delegate_class = new_class("Delegate", new_class("Root"));
    shared.set_delegate(appkit::class_createInstance(delegate_class));
    // No hook is installed yet, so the quit ends the application directly.
    shared.terminate(nullptr);
    check(ended == 1, "before install a quit ends the application");

    expect_text(macos_quit::install(app.handle()), "success");
    const appkit::Method* method = appkit::class_getInstanceMethod(
        delegate_class, appkit::sel_registerName("applicationShouldTerminate:"));
    // The hook must sit on the delegate's own class, with the same type encoding answers_yes was
    // given.
    check(method != nullptr && method->types == "Q@:@", "the method is on the class");
    // The cell and the method are both present now, and the delegate's text comes back, so that
    // check runs before the cell's.
    expect_text(macos_quit::install(app.handle()),
                "application delegate already handles termination");

    // The guard was never armed in this sequence, so the hook lets the quit end the application.
    shared.terminate(nullptr);
    check(ended == 2, "a disarmed guard lets a quit end the application");

    // Armed, but this application has no window "main": the quit passes, and the request
    // is still recorded as the first held one.
    app.guard->set_ready(true);
    shared.terminate(nullptr);
    check(ended == 3, "armed without a window main: the quit ends the application");
    // Five seconds after the recorded request the guard no longer blocks. Had the quit not been
    // recorded, blocks() would still hold.
    fake_now += std::chrono::seconds(5);
    check(!app.guard->blocks(), "the quit was recorded as the first held request");
    app.guard->set_ready(true);
    // Called straight with null arguments, the hook still answers 1 here.
    check(macos_quit::should_terminate(nullptr, nullptr, nullptr) == 1, "answers 1 directly too");
    finish();
}

TEST(TerminationHook, FailsWithEachTextInOrder) {
    // The threadsafe style re-runs the test binary for the child. install then sees the real main
    // thread and a cell no earlier test has set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(failures_in_order(), ::testing::ExitedWithCode(0), "");
}

TEST(TerminationHook, InstallsOnceAndAnswersTheQuestion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(installs_once_and_answers(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillo
