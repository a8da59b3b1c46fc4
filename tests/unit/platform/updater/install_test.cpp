#include "platform/updater/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "left_work_folder.h"
#include "pkexec_stand_in.h"
#include "platform/process/unique_fd.h"
#include "platform/updater/work_folder.h"
#include "update_fixture.h"

namespace quillo::platform {
namespace {

using test::Ended;
using test::Entry;
namespace fs = std::filesystem;

using namespace std::chrono_literals;

// The work folders of installs found in `folder`.
std::vector<std::string> work_folders(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : test::tree(folder)) {
        if (name.starts_with("quillo-update-") && name.find('/') == std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

// A program started from a file, running until this is dropped.
class Running {
  public:
    Running(const fs::path& program, const std::string& arg) {
        std::string path = program.string();
        char* argv[] = {path.data(), const_cast<char*>(arg.c_str()), nullptr};
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~Running() { stop(); }
    bool started() const { return pid_ > 0; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// A bind mount: the same volume (and device number) under another mount, across which
// rename(2) fails with EXDEV.
class BindMount {
  public:
    BindMount(const fs::path& source, const fs::path& at) : at_(at) {
        error_ = mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0 ? 0 : errno;
    }
    ~BindMount() {
        if (error_ == 0) umount2(at_.c_str(), MNT_DETACH);
    }
    int error() const { return error_; }

  private:
    fs::path at_;
    int error_ = 0;
};

// Programs of the test's own in `folder`, found through PATH before the machine's (or, with
// `alone`, instead of them) while this lives.
class ToolsOnPath {
  public:
    ToolsOnPath(fs::path folder, bool alone = false)
        : folder_(std::move(folder)), saved_(getenv("PATH") ? getenv("PATH") : "") {
        fs::create_directories(folder_);
        const std::string path = alone ? folder_.string() : folder_.string() + ":" + saved_;
        setenv("PATH", path.c_str(), 1);
    }
    ~ToolsOnPath() { setenv("PATH", saved_.c_str(), 1); }
    ToolsOnPath(const ToolsOnPath&) = delete;
    ToolsOnPath& operator=(const ToolsOnPath&) = delete;

    void add(const std::string& name, const std::string& script) const {
        std::ofstream(folder_ / name) << "#!/bin/sh\n" << script;
        fs::permissions(folder_ / name, fs::perms::owner_all);
    }

  private:
    fs::path folder_;
    std::string saved_;
};

struct Installed {
    test::TempHome home;
    fs::path apps = home.root() / "Apps";
    fs::path bundle = apps / "Quillo.app";
    Installed() { test::make_bundle(bundle, "old"); }
    // The administrator step runs only a program that is there.
    fs::path add_install_program() const {
        const fs::path program = bundle / "Contents/MacOS/quillo-update-install";
        fs::copy_file(QUILLO_UPDATE_INSTALL, program);
        return program;
    }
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
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::status(app.bundle / "Contents/MacOS/quillo-desktop").permissions() !=
                fs::perms::none);
    EXPECT_NE(fs::status(app.bundle / "Contents/MacOS/quillo-desktop").permissions() &
                  fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(app.leftovers(), std::vector<std::string>{});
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

// A hard link that carries data (as pax allows) gives its data and mode to the file both names
// share, as the check judged it.
TEST(InstallBundle, HardLinkThatCarriesDataWritesItIntoItsFile) {
    Installed app;
    std::vector<Entry> entries = test::app_entries();
    entries.push_back({Entry::Kind::file, "Quillo.app/Contents/marker", "old data", 0644});
    entries.push_back({Entry::Kind::hardlink, "Quillo.app/Contents/twin",
                       "Quillo.app/Contents/marker", 0755, 0, "new"});
    auto result = install_bundle(test::tar_gz(entries), app.bundle);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(app.marker(), "new");
    EXPECT_EQ(fs::hard_link_count(app.bundle / "Contents/marker"), 2u);
    struct stat st {};
    ASSERT_EQ(stat((app.bundle / "Contents/marker").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
}

// The system calls succeed on this machine, so the replacement failures are provoked through
// the moves the install is given.
FileMoves failing(int exchange_error, int second_move_error, int move_back_error,
                  int* elevated_calls = nullptr) {
    FileMoves real = system_moves();
    FileMoves moves;
    moves.exchange = [=](const EntryAt&, const EntryAt&) { return exchange_error; };
    auto calls = std::make_shared<int>(0);
    moves.move = [=](const EntryAt& from, const EntryAt& to) {
        int n = ++*calls;
        if (n == 2 && second_move_error) return second_move_error;
        if (n == 3 && move_back_error) return move_back_error;
        return real.move(from, to);
    };
    moves.elevated = [=](const fs::path&, const fs::path&, const ArchiveProof&) -> Result<void> {
        if (elevated_calls) ++*elevated_calls;
        return err("Failed to move the new app into place");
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
            moves.move = [](const EntryAt&, const EntryAt&) { return EPERM; };
        }
        auto result = install_bundle(test::bundle_archive("new"), app.bundle, moves);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Failed to move the new app into place");
        EXPECT_EQ(elevated, 1);
        EXPECT_EQ(app.marker(), "old");
        EXPECT_EQ(app.leftovers(), std::vector<std::string>{});
    }
}

// Without /usr/bin/pkexec the administrator step fails; a pkexec that comes first on PATH
// (any program of the user's could put one there) is not run.
TEST(InstallBundle, AdministratorStepWithoutItsToolFails) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the administrator step runs only a program that nobody but root can "
                        "change, and only root makes such files here";
    }
    Installed app;
    app.add_install_program();
    const fs::path ran = app.home.root() / "path-pkexec-ran";
    ToolsOnPath tools(app.home.root() / "bin");
    tools.add("pkexec", "touch '" + ran.string() + "'\nexec \"$@\"\n");
    FileMoves moves = system_moves();
    moves.exchange = [](const EntryAt&, const EntryAt&) { return EACCES; };
    std::string outcome = test::with_pkexec("", [&]() -> std::string {
        auto result = install_bundle(test::bundle_archive("new"), app.bundle, moves);
        return result ? "installed" : result.error();
    });
    EXPECT_EQ(outcome, "Failed to move the new app into place");
    EXPECT_EQ(app.marker(), "old");
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(app.leftovers(), std::vector<std::string>{});
}

// A descriptor opened without O_CLOEXEC, a blocked signal and an ignored SIGPIPE, as the app
// may have them when it installs, until the end of the scope.
class AppProcessState {
  public:
    AppProcessState() : leaky_(::open("/dev/null", O_RDONLY)) {
        sigset_t usr2;
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &usr2, &mask_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &pipe_action_);
    }
    ~AppProcessState() {
        sigaction(SIGPIPE, &pipe_action_, nullptr);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    bool ok() const { return static_cast<bool>(leaky_); }

  private:
    UniqueFd leaky_;
    sigset_t mask_;
    struct sigaction pipe_action_ {};
};

// The tools the install runs get only their standard streams and the default signal
// settings: stand-ins (touch first on PATH, pkexec at its own path) report what they were
// given into "<tool>.report". The bundle's time is set through the descriptor held on it, by
// no tool.
TEST(InstallBundle, ToolsGetNoDescriptorOrSignalSettingOfTheApp) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the administrator step runs only a program that nobody but root can "
                        "change, and only root makes such files here";
    }
    struct Case {
        const char* name;
        const char* tool;
        bool denied;  // the exchange is refused, so the administrator step runs
        std::string report;
    };
    for (const Case& c :
         {Case{"administrator step", "pkexec", true, "fds 0 1 2\nblocked\nsigpipe default\n"},
          Case{"no touch after the install", "touch", false, ""}}) {
        SCOPED_TRACE(c.name);
        Installed app;
        app.add_install_program();
        const fs::path bin = app.home.root() / "bin";
        ToolsOnPath tools(bin, true);
        const fs::path report = bin / (std::string(c.tool) + ".report");
        const std::string script = "exec '" + std::string(QUILLO_PROC_HELPER) + "' fds signals >'" +
                                   report.string() + "'\n";
        FileMoves moves = system_moves();
        if (c.denied) moves.exchange = [](const EntryAt&, const EntryAt&) { return EACCES; };
        auto install = [&]() -> std::string {
            AppProcessState state;
            if (!state.ok()) return "no descriptor to leak";
            (void)install_bundle(test::bundle_archive("new"), app.bundle, moves);
            return "";
        };

        std::string outcome;
        if (c.denied) {
            outcome = test::with_pkexec(script, install);
        } else {
            tools.add(c.tool, script);
            outcome = install();
        }
        EXPECT_EQ(outcome, "");
        EXPECT_EQ(test::file_content(report), c.report);
    }
}

// /dev/shm is a volume of its own here; a temporary folder there cannot take the bundle by a
// rename, so the work place moves beside the bundle.
TEST(InstallBundle, WorkPlaceMovesBesideTheBundleWhenTheTemporaryFolderIsElsewhere) {
    Installed app;
    struct stat shm {
    }, home{};
    if (stat("/dev/shm", &shm) != 0 || stat(app.home.root().c_str(), &home) != 0 ||
        shm.st_dev == home.st_dev) {
        GTEST_SKIP() << "no second volume to put the temporary folder on";
    }
    std::string pattern = "/dev/shm/quillo-update-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    setenv("TMPDIR", pattern.c_str(), 1);
    auto result = install_bundle(test::bundle_archive("new"), app.bundle);
    EXPECT_TRUE(fs::is_empty(pattern));
    fs::remove_all(pattern);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(app.marker(), "new");
    EXPECT_EQ(work_folders(app.apps), std::vector<std::string>{});
}

TEST(InstallBundle, MissingBundleFailsWithTheSystemError) {
    Installed app;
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
        if (result.ok()) {
            ADD_FAILURE() << "installed";
            continue;
        }
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(app.marker(), "old");
        EXPECT_EQ(test::tree(app.home.root()), before);
    }
}

// Names in pax headers are UTF-8, and are installed as such in the C locale, which is also
// the administrator step's.
TEST(InstallBundle, NonAsciiNamesInstallInTheCLocale) {
    test::CLocale c_locale;
    Installed app;
    auto result = install_bundle(test::tar_gz(test::non_ascii_app_entries()), app.bundle);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(test::file_content(app.bundle / "Contents/Resources/café/naïve.txt"), "é");
    EXPECT_EQ(fs::read_symlink(app.bundle / "Contents/Resources/lien"), "café/naïve.txt");
}

// On a FUSE volume, deleting a file that a process still runs leaves a .fuse_hidden file in
// its place, and deleting that one makes another. The running app's old executable is such a
// file, so the cleanup after the swap must not insist.
TEST(InstallBundle, CleanupOnAFuseVolumeLetsTheInstallFinish) {
    if (std::string why = test::FuseView::unavailable(); !why.empty()) GTEST_SKIP() << why;
    test::TempHome home;
    fs::path backing = home.root() / "backing";
    fs::path volume = home.root() / "volume";
    fs::create_directories(backing);
    fs::create_directories(volume);
    test::FuseView view(backing, volume);
    ASSERT_TRUE(view.mounted());
    fs::path bundle = volume / "Quillo.app";
    test::make_bundle(bundle, "old");
    fs::copy_file("/bin/sleep", bundle / "Contents/MacOS/quillo-desktop",
                  fs::copy_options::overwrite_existing);
    Running old_app(bundle / "Contents/MacOS/quillo-desktop", "600");
    ASSERT_TRUE(old_app.started());

    auto install = std::async(std::launch::async,
                              [&] { return install_bundle(test::bundle_archive("new"), bundle); });
    if (install.wait_for(60s) == std::future_status::timeout) {
        old_app.stop();  // lets a cleanup that insists come to an end
        install.wait();
        FAIL() << "the install did not finish while the old app was running";
    }
    auto result = install.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(test::file_content(bundle / "Contents/marker"), "new");

    // Once the old app is gone, the next install removes what it held.
    old_app.stop();
    auto next = install_bundle(test::bundle_archive("newer"), bundle);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(work_folders(volume), std::vector<std::string>{});
    EXPECT_EQ(work_folders(home.root() / "tmp"), std::vector<std::string>{});
}

TEST(InstallBundle, TemporaryFolderOnAnotherMountOfTheBundlesVolume) {
    Installed app;
    fs::path source = app.home.root() / "tmp-source";
    fs::create_directories(source);
    BindMount bound(source, app.home.root() / "tmp");
    if (bound.error()) GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(bound.error());
    auto result = install_bundle(test::bundle_archive("new"), app.bundle);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(app.marker(), "new");
    EXPECT_EQ(app.leftovers(), std::vector<std::string>{});
    EXPECT_EQ(work_folders(app.apps), std::vector<std::string>{});
}

TEST(InstallBundle, RemovesTheWorkFoldersOfEarlierInstallsThatNoProcessUses) {
    struct Case {
        const char* name;
        bool beside;  // else in the temporary folder
        // Empty: made by an install of the bundle (or of `for_bundle`); else the user's own
        // folder of this name.
        std::string users_folder;
        std::string content;
        Ended ended;
        bool removed;
        std::string for_bundle = "Quillo.app";
    };
    const Case cases[] = {
        {"unpack folder of an install that ended mid-unpack", false, "", "new_app", Ended::exited,
         true},
        {"previous bundle of an install killed after the move aside, the bundle back in place",
         true, "", "current_app", Ended::killed, true},
        {"unpack folder of an install killed while it held it", false, "", "new_app", Ended::killed,
         true},
        {"work folder of an install that is running", true, "", "current_app", Ended::running,
         false},
        {"the only copy of another bundle, whose install was killed between its two moves", false,
         "", "current_app", Ended::killed, false, "Other.app"},
        {"the user's folder named like a work folder, beside the bundle", true,
         "quillo-update-backup", "current_app", Ended::exited, false},
        {"the user's folder named like a work folder, in the temporary folder", false,
         "quillo-update-photos", "new_app", Ended::exited, false},
        {"folder of another name", false, "quillo-update-test-a1B2c3", "current_app", Ended::exited,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installed app;
        fs::path place = c.beside ? app.apps : app.home.root() / "tmp";
        fs::path folder = place / c.users_folder;
        pid_t holder = 0;
        if (c.users_folder.empty()) {
            std::tie(folder, holder) =
                test::install_work_folder(place, app.apps / c.for_bundle, c.content, c.ended);
            ASSERT_FALSE(folder.empty());
        } else {
            test::make_bundle(folder / c.content, "stale");
        }
        auto result = install_bundle(test::bundle_archive("new"), app.bundle);
        if (c.ended == Ended::running) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(app.marker(), "new");
        EXPECT_EQ(fs::exists(folder), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(test::file_content(folder / c.content / "Contents/marker"), "stale");
        }
    }
}

// The work folders are private, but a link named like one leads elsewhere.
TEST(InstallBundle, LinkNamedLikeAWorkFolderIsNotFollowed) {
    Installed app;
    fs::path elsewhere = app.home.root() / "elsewhere";
    test::make_bundle(elsewhere, "mine");
    fs::create_directory_symlink(elsewhere, app.home.root() / "tmp/quillo-update-L1nk00");
    auto result = install_bundle(test::bundle_archive("new"), app.bundle);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(test::file_content(elsewhere / "Contents/marker"), "mine");
}

// The failure text tells the user where the previous bundle was left; later installs leave it
// there.
TEST(InstallBundle, PreviousBundleLeftInTheWorkPlaceForTheUserIsKept) {
    Installed app;
    fs::create_directories(app.apps / "Quillo (previous version).app");
    fs::create_directories(app.home.root() / "home" / "Quillo (previous version).app");
    auto failed =
        install_bundle(test::bundle_archive("new"), app.bundle, failing(EINVAL, EIO, EIO));
    ASSERT_FALSE(failed.ok());
    const std::string prefix =
        "failed to install the update and to restore the previous app, which was left at ";
    ASSERT_TRUE(failed.error().starts_with(prefix)) << failed.error();
    fs::path kept = failed.error().substr(prefix.size());
    EXPECT_EQ(test::file_content(kept / "Contents/marker"), "old");

    test::make_bundle(app.bundle, "reinstalled");
    auto next = install_bundle(test::bundle_archive("new"), app.bundle);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(test::file_content(kept / "Contents/marker"), "old");
}

// A system-wide bundle that the user cannot replace is replaced by its install program, run
// as root through /usr/bin/pkexec. The tests run as root, so the exchange is refused here as
// it would be for the user; a stand-in pkexec (in a private mount namespace) records its
// arguments, may play a program of the user's that meddles while the prompt is up, then runs
// its command.
TEST(InstallBundle, AdministratorStepInstallsExactlyTheVerifiedArchive) {
    if (geteuid() != 0) GTEST_SKIP() << "a bundle that only root can change needs root";
    struct Case {
        const char* name;
        std::string before;  // shell lines run before the command; "$2" is the archive file
        std::string after;   // run after it
        bool installed;
    };
    // The user's unpacked tree, found where the user's programs can find it.
    const std::string users_marker =
        "marker=$(find \"$TMPDIR\" -path '*/new_app/Contents/marker')\n";
    const Case cases[] = {
        {"the archive as the app wrote it", "", "", true},
        {"a signed archive of another release in its place", "cp \"$HOME/other.tar.gz\" \"$2\"\n",
         "", false},
        {"a changed byte", "printf x | dd of=\"$2\" bs=1 seek=100 conv=notrunc 2>/dev/null\n", "",
         false},
        {"the user's unpacked tree edited, and written through a descriptor kept on it",
         users_marker + "echo injected >>\"$marker\"\nexec 3>>\"$marker\"\n", "echo injected >&3\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installed app;
        const fs::path home = app.home.root() / "home";
        const fs::path program = app.add_install_program();
        const test::SigningKey key(app.home.root() / "key", QUILLO_UPDATE_KEY);
        const auto other = test::bundle_archive("other");
        std::ofstream(home / "other.tar.gz", std::ios::binary)
            .write(reinterpret_cast<const char*>(other.data()), static_cast<long>(other.size()));
        const auto before = test::tree(app.bundle);

        std::vector<Entry> entries = test::app_entries();
        entries.push_back({Entry::Kind::file, "Quillo.app/Contents/marker", "new", 0666});
        entries.push_back({Entry::Kind::folder, "Quillo.app/Contents/Shared/", "", 0777});
        entries.push_back({Entry::Kind::symlink, "Quillo.app/Contents/current", "MacOS", 0777});
        const auto archive = test::tar_gz(entries);
        const ArchiveProof proof{key.sign(archive, "version:9.0.0"), "9.0.0"};
        const std::string stand_in = "printf '%s\\n' \"$@\" >\"$HOME/pkexec.args\"\n" + c.before +
                                     "\"$@\" 3>&-\nstatus=$?\n" + c.after + "exit $status\n";
        FileMoves moves = system_moves();
        moves.exchange = [](const EntryAt&, const EntryAt&) { return EACCES; };
        mode_t umask_before = umask(0);  // the archive's modes as they are
        std::string outcome = test::with_pkexec(stand_in, [&]() -> std::string {
            auto result = install_bundle(archive, app.bundle, moves, proof);
            return result ? "installed" : result.error();
        });
        umask(umask_before);

        // The install program of the bundle in place was given the archive by a file, what
        // it is to be verified against, and the bundle: nothing else of the user's.
        std::istringstream args(test::file_content(home / "pkexec.args"));
        std::vector<std::string> given;
        for (std::string line; std::getline(args, line);) given.push_back(line);
        ASSERT_EQ(given.size(), 5u);
        EXPECT_EQ(given[0], program.string());
        EXPECT_TRUE(given[1].starts_with((app.home.root() / "tmp/").string())) << given[1];
        EXPECT_EQ(given[2], proof.signature);
        EXPECT_EQ(given[3], "9.0.0");
        EXPECT_EQ(given[4], app.bundle.string());

        if (c.installed) {
            ASSERT_EQ(outcome, "installed");
            EXPECT_EQ(app.marker(), "new");
            EXPECT_EQ(fs::read_symlink(app.bundle / "Contents/current"), "MacOS");
            EXPECT_EQ(test::tree(app.bundle),
                      (std::vector<std::string>{"Contents", "Contents/Info.plist", "Contents/MacOS",
                                                "Contents/MacOS/quillo-desktop", "Contents/Shared",
                                                "Contents/current", "Contents/marker"}));
        } else {
            EXPECT_EQ(outcome, "Failed to move the new app into place");
            EXPECT_EQ(app.marker(), "old");
            EXPECT_EQ(test::tree(app.bundle), before);
        }
        std::vector<std::string> paths = test::tree(app.bundle);
        paths.push_back(".");
        for (const std::string& rel : paths) {
            SCOPED_TRACE(rel);
            struct stat st {};
            ASSERT_EQ(lstat((app.bundle / rel).c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_gid, 0u);
            if (!S_ISLNK(st.st_mode)) {
                EXPECT_EQ(st.st_mode & 0022, 0u);
            }
        }
        // Neither bundle stays behind, in the temporary folder or beside the bundle.
        EXPECT_EQ(app.leftovers(), std::vector<std::string>{});
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(app.apps)) {
            beside.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(beside, std::vector<std::string>{"Quillo.app"});
    }
}

}  // namespace
}  // namespace quillo::platform

namespace quillo::platform {
namespace {

// A volume too small for the update: the failure says why the write failed.
TEST(InstallBundle, FullDiskNamesTheCause) {
    test::TempHome home;
    fs::path volume = home.root() / "small";
    fs::create_directories(volume);
    if (mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    fs::path bundle = volume / "Quillo.app";
    test::make_bundle(bundle, "old");
    setenv("TMPDIR", volume.c_str(), 1);
    std::vector<Entry> entries = test::app_entries();
    entries.push_back({Entry::Kind::file, "Quillo.app/Contents/big", std::string(1 << 20, 'x')});
    auto result = install_bundle(test::tar_gz(entries), bundle);
    std::string marker = test::file_content(bundle / "Contents/marker");
    umount2(volume.c_str(), MNT_DETACH);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("the update archive entry `Quillo.app/Contents/big` "))
        << result.error();
    EXPECT_TRUE(result.error().ends_with(": No space left on device (os error 28)"))
        << result.error();
    EXPECT_EQ(marker, "old");
}

}  // namespace
}  // namespace quillo::platform

namespace quillo::platform {
namespace {

// Bytes that do not compress, so that the archive is as large as what it unpacks to.
std::string incompressible(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The update unpacks on a small volume, and the archive the administrator step is to read
// does not fit beside it: the failure says why.
TEST(InstallBundle, FullDiskForTheAdministratorStepsArchiveNamesTheCause) {
    test::TempHome home;
    fs::path volume = home.root() / "small";
    fs::create_directories(volume);
    if (mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    fs::path bundle = volume / "Quillo.app";
    test::make_bundle(bundle, "old");
    setenv("TMPDIR", volume.c_str(), 1);
    std::vector<Entry> entries = test::app_entries();
    entries.push_back({Entry::Kind::file, "Quillo.app/Contents/big", incompressible(600 << 10)});
    int elevated = 0;
    auto result = install_bundle(test::tar_gz(entries), bundle, failing(EACCES, 0, 0, &elevated));
    std::string marker = test::file_content(bundle / "Contents/marker");
    umount2(volume.c_str(), MNT_DETACH);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "Failed to move the new app into place: the archive for the administrator step "
              "cannot be written: No space left on device (os error 28)");
    EXPECT_EQ(elevated, 0);
    EXPECT_EQ(marker, "old");
}

// The administrator step sets the time of the bundle it installs; nothing runs after it as
// the user, which could only fail on the administrator's bundle and say so on standard error.
TEST(InstallBundle, NothingRunsAsTheUserAfterTheAdministratorStep) {
    Installed app;
    app.add_install_program();
    const fs::path ran = app.home.root() / "touch-ran";
    ToolsOnPath tools(app.home.root() / "bin");
    tools.add("touch", ": >'" + ran.string() + "'\n");
    FileMoves moves = system_moves();
    moves.exchange = [](const EntryAt&, const EntryAt&) { return EACCES; };
    std::string outcome = test::with_pkexec("exit 0\n", [&]() -> std::string {
        auto result = install_bundle(test::bundle_archive("new"), app.bundle, moves);
        return result ? "installed" : result.error();
    });
    EXPECT_EQ(outcome, "installed");
    EXPECT_FALSE(fs::exists(ran));
}

}  // namespace
}  // namespace quillo::platform
