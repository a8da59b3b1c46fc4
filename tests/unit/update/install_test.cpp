/*
 * Tests install_bundle, which replaces an installed app bundle with the contents of a gzipped tar
 * archive. Each test builds a temporary home holding an "old" bundle, installs a "new" archive and
 * checks the marker file, the folder tree and the home's tmp folder. Archives whose entries reach
 * outside the bundle, or that cannot become an app, must fail and leave the home unchanged. The
 * FileMoves hooks let tests fail the atomic exchange, individual moves and the administrator step.
 * This drives the fallback, restore and keep-beside paths in a set order.
 */
#include "platform/updater/install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "update_fixture.h"

namespace quillo::platform {
namespace {

using test::Entry;
namespace fs = std::filesystem;

// Each instance gets its own temporary home, so tests and cases do not share files.
struct Installed {
    test::TempHome home;
    fs::path apps = home.root() / "Apps";
    fs::path bundle = apps / "Quillo.app";
    Installed() { test::make_bundle(bundle, "old"); }
    std::string marker() const { return test::file_content(bundle / "Contents/marker"); }
    // Nothing of an install may stay in the temporary folder.
    std::vector<std::string> leftovers() const { return test::tree(home.root() / "tmp"); }
};

TEST(InstallBundle, ReplacesTheBundleAndCleansUp) {
    Installed app;
    auto result = install_bundle(test::bundle_archive("new"), app.bundle);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(app.marker(), "new");
    EXPECT_EQ(fs::read_symlink(app.bundle / "Contents/current"), "MacOS");
    struct stat st {};
    ASSERT_EQ(stat(app.bundle.c_str(), &st), 0);
    // The bundle folder itself must end up with exactly mode 0755, whatever mode the work folder
    // had.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::status(app.bundle / "Contents/MacOS/quillo-desktop").permissions() !=
                fs::perms::none);
    EXPECT_NE(fs::status(app.bundle / "Contents/MacOS/quillo-desktop").permissions() &
                  fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(app.leftovers(), std::vector<std::string>{});
    // Listing the whole Apps folder shows that no work or backup folder was left beside the
    // bundle.
    EXPECT_EQ(test::tree(app.apps),
              (std::vector<std::string>{
                  "Quillo.app", "Quillo.app/Contents", "Quillo.app/Contents/Info.plist",
                  "Quillo.app/Contents/MacOS", "Quillo.app/Contents/MacOS/quillo-desktop",
                  "Quillo.app/Contents/current", "Quillo.app/Contents/marker"}));
}

TEST(InstallBundle, RefusesArchivesThatReachOutside) {
    const Entry top{Entry::Kind::folder, "Quillo.app/", "", 0755};
    const Entry contents{Entry::Kind::folder, "Quillo.app/Contents/", "", 0755};
    const Entry file{Entry::Kind::file, "Quillo.app/Contents/marker", "new", 0644};
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string error;
    };
    // An error of "*" accepts any message. Those cases only check that the install failed and
    // changed nothing.
    const Case cases[] = {
        {"../ in a path",
         {top, contents, {Entry::Kind::file, "Quillo.app/../../escaped", "x", 0644}},
         "the update archive entry `Quillo.app/../../escaped` leads out of the bundle folder"},
        {"absolute path",
         {top, contents, {Entry::Kind::file, "/tmp/escaped-absolute", "x", 0644}},
         "the update archive entry `/tmp/escaped-absolute` has an absolute path"},
        {"symlink leading out",
         {top,
          contents,
          {Entry::Kind::symlink, "Quillo.app/Contents/out", "../../..", 0777},
          {Entry::Kind::file, "Quillo.app/Contents/out/escaped", "x", 0644}},
         "the update archive entry `Quillo.app/Contents/out` is a link that leads out of the "
         "bundle folder"},
        {"absolute symlink",
         {top, contents, {Entry::Kind::symlink, "Quillo.app/Contents/etc", "/etc", 0777}},
         "the update archive entry `Quillo.app/Contents/etc` is a link that leads out of the "
         "bundle folder"},
        {"links that lead out only together",
         {top,
          contents,
          {Entry::Kind::symlink, "Quillo.app/Contents/b", "a/..", 0777},
          {Entry::Kind::symlink, "Quillo.app/Contents/a", "..", 0777},
          {Entry::Kind::symlink, "Quillo.app/c", "Contents/b/..", 0777}},
         "*"},
        {"hard link to a path outside",
         {top,
          contents,
          file,
          {Entry::Kind::hardlink, "Quillo.app/Contents/passwd", "../etc/passwd", 0644}},
         "the update archive entry `../etc/passwd` leads out of the bundle folder"},
        {"hard link to an absolute path",
         {top,
          contents,
          {Entry::Kind::hardlink, "Quillo.app/Contents/passwd", "/etc/passwd", 0644}},
         "the update archive entry `/etc/passwd` has an absolute path"},
        {"special file",
         {top, contents, {Entry::Kind::fifo, "Quillo.app/Contents/pipe", "", 0644}},
         "the update archive entry `Quillo.app/Contents/pipe` is not a file, a folder or a link"},
        {"not an archive", {}, "*"},
    };
    // Every case starts from a fresh bundle and compares the whole home tree before and after.
    // This shows that a refused archive writes nothing, not even partly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installed app;
        auto before = test::tree(app.home.root());
        auto bytes =
            c.entries.empty() ? std::vector<std::uint8_t>{'n', 'o'} : test::tar_gz(c.entries);
        auto result = install_bundle(bytes, app.bundle);
        ASSERT_FALSE(result.ok());
        if (c.error != "*") {
            EXPECT_EQ(result.error(), c.error);
        }
        EXPECT_EQ(app.marker(), "old");
        EXPECT_EQ(test::tree(app.home.root()), before);
        EXPECT_FALSE(fs::exists("/tmp/escaped-absolute"));
    }
}

TEST(InstallBundle, HardLinkInsideTheBundleIsKept) {
    Installed app;
    std::vector<Entry> entries = test::app_entries();
    entries.push_back({Entry::Kind::file, "Quillo.app/Contents/marker", "new", 0644});
    entries.push_back(
        {Entry::Kind::hardlink, "Quillo.app/Contents/twin", "Quillo.app/Contents/marker", 0644});
    auto bytes = test::tar_gz(entries);
    auto result = install_bundle(bytes, app.bundle);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(test::file_content(app.bundle / "Contents/twin"), "new");
    EXPECT_EQ(fs::hard_link_count(app.bundle / "Contents/marker"), 2u);
}

// The system calls succeed on this machine, so the replacement failures are provoked through
// the moves the install is given.
FileMoves failing(int exchange_error, int second_move_error, int move_back_error,
                  int* elevated_calls = nullptr) {
    FileMoves real = system_moves();
    FileMoves moves;
    // The exchange always fails with the given error, forcing the path that uses separate moves.
    moves.exchange = [=](const fs::path&, const fs::path&) { return exchange_error; };
    // The counter is held by a shared_ptr, so every copy of the move function counts the same
    // calls.
    auto calls = std::make_shared<int>(0);
    // A zero error lets that call through to the real move. In the tests below, failing the second
    // call leaves the previous app in place, and failing the third as well leaves it beside the
    // bundle.
    moves.move = [=](const fs::path& from, const fs::path& to) {
        int n = ++*calls;
        if (n == 2 && second_move_error) return second_move_error;
        if (n == 3 && move_back_error) return move_back_error;
        return real.move(from, to);
    };
    // The administrator step always reports failure. When a counter is given, each attempt
    // increments it.
    moves.elevated = [=](const fs::path&, const fs::path&, const fs::path&) {
        if (elevated_calls) ++*elevated_calls;
        return false;
    };
    return moves;
}

TEST(InstallBundle, FailedExchangeFallsBackToTwoMoves) {
    Installed app;
    auto result = install_bundle(test::bundle_archive("new"), app.bundle, failing(EINVAL, 0, 0));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(app.marker(), "new");
    EXPECT_EQ(app.leftovers(), std::vector<std::string>{});
}

TEST(InstallBundle, FailedSecondMoveIsRestored) {
    Installed app;
    auto result = install_bundle(test::bundle_archive("new"), app.bundle, failing(EINVAL, EIO, 0));
    ASSERT_FALSE(result.ok());
    // System errors are reported as the strerror text followed by the errno value. EIO is 5 here.
    EXPECT_EQ(result.error(), "Input/output error (os error 5)");
    EXPECT_EQ(app.marker(), "old");
    EXPECT_EQ(app.leftovers(), std::vector<std::string>{});
}

TEST(InstallBundle, PreviousBundleThatCannotBePutBackIsKeptBesideIt) {
    Installed app;
    auto result =
        install_bundle(test::bundle_archive("new"), app.bundle, failing(EINVAL, EIO, EIO));
    ASSERT_FALSE(result.ok());
    fs::path kept = app.apps / "Quillo (previous version).app";
    EXPECT_EQ(result.error(),
              "failed to install the update and to restore the previous app, which was left at " +
                  kept.string());
    EXPECT_EQ(test::file_content(kept / "Contents/marker"), "old");
    EXPECT_FALSE(fs::exists(app.bundle));
    EXPECT_EQ(app.leftovers(), std::vector<std::string>{});
}

TEST(InstallBundle, PreviousBundleGoesHomeWhenTheNameIsTaken) {
    Installed app;
    // With the usual keep-beside name already taken, the previous bundle goes to the home folder
    // instead, under the same name.
    fs::create_directories(app.apps / "Quillo (previous version).app");
    auto result =
        install_bundle(test::bundle_archive("new"), app.bundle, failing(EINVAL, EIO, EIO));
    ASSERT_FALSE(result.ok());
    fs::path kept = app.home.root() / "home" / "Quillo (previous version).app";
    EXPECT_EQ(result.error(),
              "failed to install the update and to restore the previous app, which was left at " +
                  kept.string());
    EXPECT_EQ(test::file_content(kept / "Contents/marker"), "old");
}

TEST(InstallBundle, MissingPermissionAsksForAdministratorRights) {
    for (bool first_move_denied : {false, true}) {
        SCOPED_TRACE(first_move_denied ? "exchange failed, then the first move was denied"
                                       : "exchange denied");
        Installed app;
        int elevated = 0;
        FileMoves moves = failing(first_move_denied ? EINVAL : EACCES, 0, 0, &elevated);
        if (first_move_denied) {
            // This replaces the counting move, so every plain move is denied. The elevated step
            // must then be tried exactly once.
            moves.move = [](const fs::path&, const fs::path&) { return EPERM; };
        }
        auto result = install_bundle(test::bundle_archive("new"), app.bundle, moves);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Failed to move the new app into place");
        EXPECT_EQ(elevated, 1);
        EXPECT_EQ(app.marker(), "old");
        EXPECT_EQ(app.leftovers(), std::vector<std::string>{});
    }
}

// pkexec is not installed on the test machines: its absence is a failed administrator step.
TEST(InstallBundle, AdministratorStepWithoutItsToolFails) {
    Installed app;
    FileMoves moves = system_moves();
    moves.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
    // PATH is saved and restored before any assertion, so a failed assertion does not leave the
    // variable changed for later tests.
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    // The path points into the temporary home, where no pkexec is found.
    setenv("PATH", (app.home.root() / "empty-bin").c_str(), 1);
    auto result = install_bundle(test::bundle_archive("new"), app.bundle, moves);
    setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to move the new app into place");
    EXPECT_EQ(app.marker(), "old");
}

// /dev/shm is a volume of its own here; a temporary folder there cannot take the bundle by a
// rename, so the work place moves beside the bundle.
TEST(InstallBundle, WorkPlaceMovesBesideTheBundleWhenTheTemporaryFolderIsElsewhere) {
    Installed app;
    struct stat shm {
    }, home{};
    // The test only means something when /dev/shm and the home are on different devices, since
    // that is what makes a rename across them fail.
    if (stat("/dev/shm", &shm) != 0 || stat(app.home.root().c_str(), &home) != 0 ||
        shm.st_dev == home.st_dev) {
        GTEST_SKIP() << "no second volume to put the temporary folder on";
    }
    std::string pattern = "/dev/shm/quillo-update-test-XXXXXX";
    // mkdtemp replaces the Xs in place, so pattern then holds the created folder's name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    setenv("TMPDIR", pattern.c_str(), 1);
    auto result = install_bundle(test::bundle_archive("new"), app.bundle);
    // The folder is checked and removed before the assertions, so it is cleaned up even when the
    // install failed.
    EXPECT_TRUE(fs::is_empty(pattern));
    fs::remove_all(pattern);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(app.marker(), "new");
    // Seven is the size of the bundle tree listed in the first test, so any extra entry is a work
    // folder left in Apps.
    EXPECT_EQ(test::tree(app.apps).size(), 7u) << "work folders left beside the bundle";
}

TEST(InstallBundle, MissingBundleFailsWithTheSystemError) {
    Installed app;
    // With the bundle gone, the install fails with the system's ENOENT text, and no temporary work
    // may be left.
    fs::remove_all(app.bundle);
    auto result = install_bundle(test::bundle_archive("new"), app.bundle);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(app.leftovers(), std::vector<std::string>{});
}

TEST(InstallBundle, ArchiveThatCannotBecomeAnAppLeavesTheBundleAsItWas) {
    for (const test::UninstallableArchive& c : test::uninstallable_archives()) {
        SCOPED_TRACE(c.name);
        Installed app;
        auto before = test::tree(app.home.root());
        auto result = install_bundle(test::tar_gz(c.entries), app.bundle);
        // A successful install is reported as a failure, and the remaining checks are skipped for
        // that case.
        if (result.ok()) {
            ADD_FAILURE() << "installed";
            continue;
        }
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(app.marker(), "old");
        EXPECT_EQ(test::tree(app.home.root()), before);
    }
}

}  // namespace
}  // namespace quillo::platform
