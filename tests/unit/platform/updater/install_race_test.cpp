// The install against an ordinary user of the machine who can write in the folders it works in:
// racing renames and links there, and the user's own install of a bundle the user cannot
// replace. The user is made by the test, which runs as root.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "pkexec_stand_in.h"
#include "platform/updater/install.h"
#include "second_user.h"
#include "update_fixture.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

// The other user's side of the race: every work folder that appears in `shared` is moved
// aside at once and a link to `elsewhere` put under its name. It spins, as an attacker would.
void redirect_work_folders(const fs::path& shared, const fs::path& elsewhere) {
    const int folder = open(shared.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0) return;
    while (true) {
        DIR* entries = fdopendir(dup(folder));
        if (!entries) return;
        rewinddir(entries);  // the copy shares the position of the last pass
        while (const dirent* entry = readdir(entries)) {
            const std::string name = entry->d_name;
            if (!name.starts_with("quillo-update-") || entry->d_type != DT_DIR) continue;
            const std::string moved = ".moved-" + name;
            if (renameat(folder, name.c_str(), folder, moved.c_str()) == 0) {
                symlinkat(elsewhere.c_str(), folder, name.c_str());
            }
        }
        closedir(entries);
    }
}

struct RaceCase {
    std::string name;
    std::function<Result<void>(const std::vector<std::uint8_t>&, const fs::path&)> install;
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

class InstallRaceTest : public testing::TestWithParam<RaceCase> {};

// Root's bundle in a folder that the other user can write, root's folder with root's files
// elsewhere. Whatever the other user does there, the install acts on nothing but the bundle
// and its own folders: it may fail, and the bundle is then the one before it.
TEST_P(InstallRaceTest, RenamesAndLinksInTheBundlesFolderCanOnlyMakeItFail) {
    test::SecondUser user;
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    test::TempHome home;
    fs::permissions(home.root(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path shared = home.root() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all);
    const fs::path elsewhere = home.root() / "roots-folder";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "roots-file") << "root's";
    const fs::path bundle = shared / "Quillo.app";
    test::make_bundle(bundle, "0");
    const std::vector<std::string> made = test::tree(bundle);
    const std::vector<std::string> unpacked{"Contents",         "Contents/Info.plist",
                                            "Contents/MacOS",   "Contents/MacOS/quillo-desktop",
                                            "Contents/current", "Contents/marker"};
    // Both work places of the user's install are in the shared folder.
    setenv("TMPDIR", shared.c_str(), 1);

    test::RunningAs other(user, [&] { redirect_work_folders(shared, elsewhere); });
    ASSERT_TRUE(other.started());
    // Against folders reached by path again, the other user wins the race most of the time.
    std::string installed = "0";
    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE("install " + std::to_string(run));
        const std::string marker = std::to_string(run);
        auto result = GetParam().install(test::bundle_archive(marker), bundle);
        if (result) installed = marker;
        EXPECT_EQ(test::tree(elsewhere), std::vector<std::string>{"roots-file"});
        EXPECT_EQ(test::file_content(elsewhere / "roots-file"), "root's");
        EXPECT_EQ(test::file_content(bundle / "Contents/marker"), installed);
        EXPECT_EQ(test::tree(bundle), installed == "0" ? made : unpacked);
        for (const auto& entry : fs::directory_iterator(shared)) {
            if (entry.path() != bundle) fs::remove_all(entry.path());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, InstallRaceTest,
    testing::Values(RaceCase{"users_install",
                             [](const std::vector<std::uint8_t>& archive, const fs::path& bundle) {
                                 return install_bundle(archive, bundle);
                             }},
                    RaceCase{"administrator_step",
                             [](const std::vector<std::uint8_t>& archive, const fs::path& bundle) {
                                 return install_beside(archive, bundle,
                                                       [](int) -> Result<void> { return {}; });
                             }}),
    [](const testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

// A system-wide bundle, in root's folder, and the user's temporary folder on a volume of its
// own: the user's install cannot work beside the bundle, and still reaches the administrator
// step, given the archive in the temporary folder. The stand-in pkexec records its arguments.
TEST(InstallBundle, AdministratorStepIsReachedWhereverTheTemporaryFolderLies) {
    test::SecondUser user;
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    test::TempHome home;
    fs::permissions(home.root(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path bundle = home.root() / "Apps/Quillo.app";
    test::make_bundle(bundle, "old");
    // The administrator step runs only a program that is there.
    fs::copy_file(QUILLO_UPDATE_INSTALL, bundle / "Contents/MacOS/quillo-update-install");
    const fs::path temp = home.root() / "users-tmp";
    const fs::path out = home.root() / "out";
    fs::create_directories(temp);
    fs::create_directories(out);
    fs::permissions(out, fs::perms::all);
    const std::string script = "printf '%s\\n' \"$@\" >'" + (out / "pkexec.args").string() + "'\n";

    std::string outcome = test::with_pkexec(script, [&]() -> std::string {
        if (mount("tmpfs", temp.c_str(), "tmpfs", 0, "mode=1777") != 0) {
            return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        }
        setenv("TMPDIR", temp.c_str(), 1);
        return user.run([&]() -> std::string {
            auto result = install_bundle(test::bundle_archive("new"), bundle);
            return result ? "installed" : result.error();
        });
    });

    EXPECT_EQ(outcome, "installed");
    std::istringstream args(test::file_content(out / "pkexec.args"));
    std::vector<std::string> given;
    for (std::string line; std::getline(args, line);) given.push_back(line);
    ASSERT_EQ(given.size(), 5u);
    EXPECT_EQ(given[0], (bundle / "Contents/MacOS/quillo-update-install").string());
    EXPECT_TRUE(given[1].starts_with((temp / "quillo-update-").string())) << given[1];
    EXPECT_TRUE(given[1].ends_with("/update.tar.gz")) << given[1];
    EXPECT_EQ(given[4], bundle.string());
    EXPECT_EQ(test::file_content(bundle / "Contents/marker"), "old");
}

}  // namespace
}  // namespace quillo::platform
