/*
 * Tests dispatch_command, which takes a CommandCall by its exact name, answers through the call's
 * Responder and returns whether the name was a command. Harness builds an AppCore that has no
 * window, registers a CloseGuard and a Pending in its registry so commands can reach them, and
 * records the one answer. The main-thread commands have answered by the time dispatch_command
 * returns; update_check answers later from a runtime task, so its test waits on promises and then
 * for the tasks to drop their hold on the core.
 */
#include "shell/dispatch_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "platform/framework/gtk/app_core.h"
#include "shell/close_guard.h"
#include "update/pending.h"

namespace quillo {
namespace {

using platform::CommandCall;
using platform::Json;

// An application that was never built, so it has no window: enough for the commands that
// run on the main thread, and no display is needed.
struct Harness {
    std::shared_ptr<platform::AppCore> core = std::make_shared<platform::AppCore>();
    std::shared_ptr<CloseGuard> guard = std::make_shared<CloseGuard>();
    std::shared_ptr<Pending> pending = std::make_shared<Pending>();
    // Empty until the responder runs; a second answer fails the test.
    std::optional<std::pair<bool, std::string>> answer;

    Harness() {
        // Commands find the guard and the pending update through the registry, so the harness's
        // own pointers see what they change.
        core->registry.manage(guard);
        core->registry.manage(pending);
    }

    bool call(std::string name, platform::CommandPayload payload) {
        // The responder writes into this harness, so it must not run after the harness is gone.
        platform::Responder responder([this](bool ok, std::string text) {
            EXPECT_FALSE(answer) << "answered twice";
            answer.emplace(ok, std::move(text));
        });
        return dispatch_command(CommandCall{std::move(name), std::move(payload), "main",
                                            platform::AppHandle(core), responder});
    }
};

TEST(DispatchCommand, OnlyExactNamesAreCommands) {
    struct Case {
        const char* name;
        bool command;
    } const cases[] = {
        {"close_guard_ready", true},      {"Close_guard_ready", false},
        {"CLOSE_GUARD_READY", false},     {"close_guard_ready ", false},
        {" close_guard_ready", false},    {"close_guard", false},
        {"close_guard_ready_now", false}, {"close_after_save", true},
        {"close_after_save\n", false},    {"", false},
        {"update_restart", true},         {"Update_restart", false},
        {"update_check ", false},         {"Choose_export_folder", false},
        {"choose_export_folder ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.name + "\"");
        Harness h;
        // The payload is valid for close_guard_ready, so a false return can only come from the
        // name.
        EXPECT_EQ(h.call(c.name, Json{{"ready", true}}), c.command);
        // An unknown name is not answered at all.
        EXPECT_EQ(h.answer.has_value(), c.command);
        if (!c.command) {
            EXPECT_FALSE(h.guard->ready.load()) << "nothing may run";
            EXPECT_FALSE(h.guard->closing.load());
        }
    }
}

TEST(DispatchCommand, CloseGuardReadyArmsAndAnswersNull) {
    Harness h;
    ASSERT_TRUE(h.call("close_guard_ready", Json{{"ready", true}}));
    // A success answers with the JSON text null.
    EXPECT_EQ(h.answer, std::make_pair(true, std::string("null")));
    EXPECT_TRUE(h.guard->ready.load());
}

TEST(DispatchCommand, AnArgumentErrorLeavesTheGuardAlone) {
    Harness h;
    h.guard->ready.store(true);
    // The string "false" is not a boolean: the call still counts as a command and answers with an
    // error.
    ASSERT_TRUE(h.call("close_guard_ready", Json{{"ready", "false"}}));
    EXPECT_EQ(
        h.answer,
        std::make_pair(false, std::string("invalid args `ready` for command `close_guard_ready`: "
                                          "invalid type: string \"false\", expected a boolean")));
    // The failed call did not touch the ready flag set before it.
    EXPECT_TRUE(h.guard->ready.load());
}

TEST(DispatchCommand, CloseAfterSaveWithoutTheWindowIsRefused) {
    Harness h;
    // Arguments and a bytes payload are not looked at.
    ASSERT_TRUE(h.call("close_after_save", platform::RawBytes{1, 2}));
    // The command fails because the core has no window, and closing stays unset.
    EXPECT_EQ(h.answer, std::make_pair(false, std::string("Main window is unavailable")));
    EXPECT_FALSE(h.guard->closing.load());
}

TEST(DispatchCommand, UpdateRestartWithNothingPendingIsRefused) {
    Harness h;
    // Pending is empty, so there is nothing to restart into.
    ASSERT_TRUE(h.call("update_restart", platform::RawBytes{1, 2}));
    EXPECT_EQ(h.answer, std::make_pair(false, std::string("no update")));
}

// The check answers later, from the runtime.
TEST(DispatchCommand, UpdateCheckAnswersFromATask) {
    Harness h;
    std::promise<std::pair<bool, std::string>> answered;
    auto later = answered.get_future();
    platform::Responder responder([&answered](bool ok, std::string text) {
        answered.set_value({ok, std::move(text)});
    });
    ASSERT_TRUE(dispatch_command(CommandCall{"update_check", Json{{"unused", 1}}, "main",
                                             platform::AppHandle(h.core), responder}));
    // A long wait, so a slow machine does not fail the test while the task is still queued.
    ASSERT_EQ(later.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // This application was built without the updater's settings.
    EXPECT_EQ(later.get(), std::make_pair(false, std::string("the updater is not configured")));

    // A pending update is answered from memory.
    platform::Update update;
    update.version = "1.5.0";
    // Only the version is set; the pair's second member is left empty.
    h.pending->pair = PendingUpdate{update, {}};
    std::promise<std::pair<bool, std::string>> again;
    auto second = again.get_future();
    ASSERT_TRUE(
        dispatch_command(CommandCall{"update_check", Json(), "main", platform::AppHandle(h.core),
                                     platform::Responder([&again](bool ok, std::string text) {
                                         again.set_value({ok, std::move(text)});
                                     })}));
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(second.get(),
              std::make_pair(true, std::string(R"({"ready":true,"version":"1.5.0"})")));

    // The tasks drop their handles to the app after answering; the app must not end on one of
    // its own workers, so the test keeps it until they are done (the shell's lives for good).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The count falls to one once every task has dropped its AppHandle.
    while (h.core.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(h.core.use_count(), 1);
}

}  // namespace
}  // namespace quillo
