// Its own executable: the cache lives for the whole process, so no other test may fill it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "engine/user_env.h"
#include "shell_fixture.h"

namespace quillo {
namespace {

TEST(ResolveUserEnv, FirstResultIsKeptEvenWhenTheProbeTimedOut) {
    test::ShellHome home;
    test::ScopedEnv model("CODEX_IMAGEGEN_MODEL", std::nullopt);
    test::ScopedEnv shell("SHELL", home.login_shell("exec sleep 30\n").string());

    // Concurrent first callers share one discovery.
    std::vector<const UserEnv*> seen(4, nullptr);
    std::vector<std::thread> callers;
    for (auto& slot : seen) callers.emplace_back([&slot] { slot = &resolve_user_env(); });
    for (auto& t : callers) t.join();

    const UserEnv* first = seen.front();
    for (const UserEnv* env : seen) EXPECT_EQ(env, first);
    const std::string h = home.home().string();
    EXPECT_EQ(first->path, "/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin:" + h +
                               "/.local/bin:" + h + "/.cargo/bin");
    EXPECT_EQ(first->model, std::nullopt);
    EXPECT_EQ(home.starts(), 1);
    home.expect_probe_contract();
    const pid_t pid = std::stoi(home.record("pid"));
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);

    // A later start, with a working shell and a model now set, still gets the first result:
    // the login shell ran once. How fast that is, bench/user_env shows.
    test::ScopedEnv now_model("CODEX_IMAGEGEN_MODEL", "late-model");
    test::ScopedEnv now_shell("SHELL", home.login_shell("eval \"$2\"\n", "working-shell").string());
    const UserEnv& later = resolve_user_env();
    EXPECT_EQ(&later, first);
    EXPECT_EQ(later.model, std::nullopt);
    EXPECT_EQ(home.starts(), 1);
}

}  // namespace
}  // namespace quillo
