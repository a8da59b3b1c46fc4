/*
 * Tests dispatch_command with an AppCore that has a CloseGuard registered but no window.
 * Harness::call wraps a name and payload in a CommandCall for the "main" window, with a responder
 * that records a single answer. The return value says whether the name was a command at all, and
 * the guard's atomic `ready` and `closing` flags show whether a command body ran. The cases cover
 * exact name matching, the close_guard_ready answer, argument errors, and refusing
 * close_after_save when there is no window.
 */
#include "shell/dispatch_command.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/framework/app_core.h"
#include "shell/close_guard.h"

namespace quillo {
namespace {

using platform::CommandCall;
using platform::Json;

// An application that was never built, so it has no window: enough for the commands that
// run on the main thread, and no display is needed.
struct Harness {
    std::shared_ptr<platform::AppCore> core = std::make_shared<platform::AppCore>();
    std::shared_ptr<CloseGuard> guard = std::make_shared<CloseGuard>();
    // Empty until the responder fires. It stays empty for names that are not commands.
    std::optional<std::pair<bool, std::string>> answer;

    // Commands reach the guard through the core's registry, so it must be managed before any call.
    Harness() { core->registry.manage(guard); }

    bool call(std::string name, platform::CommandPayload payload) {
        platform::Responder responder([this](bool ok, std::string text) {
            // A second answer fails the test instead of silently replacing the first.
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
        {"close_guard_ready", true},
        {"Close_guard_ready", false},
        {"CLOSE_GUARD_READY", false},
        {"close_guard_ready ", false},
        {" close_guard_ready", false},
        {"close_guard", false},
        {"close_guard_ready_now", false},
        {"close_after_save", true},
        {"close_after_save\n", false},
        {"", false},
        // Their bodies arrive with their own work; until then they are not commands.
        {"choose_export_folder", false},
        {"update_check", false},
        {"update_restart", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.name + "\"");
        Harness h;
        // Every name gets the payload {"ready": true}, so any name wrongly taken as
        // close_guard_ready would arm the guard and trip the checks below.
        EXPECT_EQ(h.call(c.name, Json{{"ready", true}}), c.command);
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
    EXPECT_EQ(h.answer, std::make_pair(true, std::string("null")));
    EXPECT_TRUE(h.guard->ready.load());
}

TEST(DispatchCommand, AnArgumentErrorLeavesTheGuardAlone) {
    Harness h;
    // The guard starts out armed, so the later check shows that a bad argument writes nothing,
    // rather than writing false.
    h.guard->ready.store(true);
    ASSERT_TRUE(h.call("close_guard_ready", Json{{"ready", "false"}}));
    EXPECT_EQ(
        h.answer,
        std::make_pair(false, std::string("invalid args `ready` for command `close_guard_ready`: "
                                          "invalid type: string \"false\", expected a boolean")));
    EXPECT_TRUE(h.guard->ready.load());
}

TEST(DispatchCommand, CloseAfterSaveWithoutTheWindowIsRefused) {
    Harness h;
    // Arguments and a bytes payload are not looked at.
    ASSERT_TRUE(h.call("close_after_save", platform::RawBytes{1, 2}));
    // With no window the command answers with an error and leaves `closing` unset.
    EXPECT_EQ(h.answer, std::make_pair(false, std::string("Main window is unavailable")));
    EXPECT_FALSE(h.guard->closing.load());
}

}  // namespace
}  // namespace quillo
