// The data folder's lookup with and without HOME, against a password database of the test's
// own, bind-mounted over /etc/passwd in a private mount namespace of a child process.
#include "platform/framework/app_paths.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/in_child.h"
#include "tests/support/temp_dir.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* name;
    std::optional<std::string> home, xdg_data_home;
    std::string passwd_home;  // root's home in the password database
    std::string expected;     // the folder, or "error: " and the error text
};

// Runs the lookup in a child that sees `passwd` as /etc/passwd; "error: ..." on failure.
std::string lookup_with_passwd(const fs::path& passwd, const Case& c) {
    return quillo::test::in_child([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
            return "setup failed";
        }
        c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
        c.xdg_data_home ? setenv("XDG_DATA_HOME", c.xdg_data_home->c_str(), 1)
                        : unsetenv("XDG_DATA_HOME");
        auto dir = app_data_dir("app.quillo.desktop");
        return dir ? dir->string() : "error: " + dir.error();
    });
}

TEST(AppDataDir, FallsBackToThePasswordDatabaseWithoutHome) {
    if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
    quillo::test::TempDir scratch;
    const std::string pw_home = (scratch.path() / "pw home").string();
    const std::string id = "/.local/share/app.quillo.desktop";
    const std::string no_home =
        "error: unknown path: HOME is not set and the password database has no home for this user";
    const std::vector<Case> cases = {
        {"HOME set", "/home/set", std::nullopt, pw_home, "/home/set" + id},
        {"HOME unset", std::nullopt, std::nullopt, pw_home, pw_home + id},
        {"HOME empty", "", std::nullopt, pw_home, pw_home + id},
        {"XDG_DATA_HOME first", std::nullopt, "/xdg", pw_home, "/xdg/app.quillo.desktop"},
        {"relative XDG_DATA_HOME ignored", std::nullopt, "xdg", pw_home, pw_home + id},
        {"no home anywhere", std::nullopt, std::nullopt, "", no_home},
        {"HOME empty, no home in the entry", "", std::nullopt, "", no_home},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path passwd = scratch.path() / "passwd";
        std::ofstream(passwd) << "root:x:0:0:root:" << c.passwd_home << ":/bin/sh\n";
        EXPECT_EQ(lookup_with_passwd(passwd, c), c.expected);
    }
}

}  // namespace
}  // namespace quillo::platform
