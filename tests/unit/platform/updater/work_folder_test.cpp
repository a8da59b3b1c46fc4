/*
 * Checks that remove_stale_work_folders, run over a list of places for one installed bundle,
 * deletes a folder only when an install of that same bundle left it. Each SweepCase builds its
 * folder through `make`, which also picks the bundle path the sweep runs for. The test snapshots
 * the folder's tree first, so a folder that must stay is also checked to be untouched, file for
 * file. The cases cover both kinds of content an ended install leaves, a user's look-alike folder
 * with a marker, another bundle's work folder, a bundle path that cannot be examined, and a folder
 * open to the group.
 */
#include "platform/updater/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "left_work_folder.h"
#include "update_fixture.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

// What a sweep finds in the temporary folder and whether it takes it.
struct SweepCase {
    std::string name;
    // Makes the folder in `place`, for the installed `bundle`; gives its path and the bundle the
    // sweep is run for.
    std::function<std::pair<fs::path, fs::path>(const fs::path& place, const fs::path& bundle)>
        make;
    // Whether the folder must be gone after the sweep; when false, its tree must also equal the
    // snapshot taken before.
    bool removed;
};

// Lets gtest print a failing case by its name rather than its bytes.
void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

// A work folder made for `bundle` by an install that then ended without cleaning up,
// `content` holding a bundle.
fs::path left_by_an_install(const fs::path& place, const fs::path& bundle,
                            const std::string& content) {
    // The fixture gives a pair whose first member is the folder; only that is used here.
    return test::install_work_folder(place, bundle, content, test::Ended::exited).first;
}

// A folder of the user's named like a work folder, private as one, with a marker of `marker`
// and the user's own file.
fs::path users_folder(const fs::path& place, const std::string& marker) {
    const fs::path folder = place / "quillo-update-backup";
    fs::create_directories(folder);
    // Private to the owner, so this folder passes the permission condition that
    // work_folder_that_others_may_enter breaks; the sweep must keep it on other grounds.
    fs::permissions(folder, fs::perms::owner_all);
    // The two user cases write arbitrary text and the bundle's own path into the marker, and
    // neither may be enough for the sweep to take the folder.
    std::ofstream(folder / ".quillo-update-work") << marker;
    // The tree snapshot notices this file's loss even if the folder itself is kept.
    std::ofstream(folder / "thesis.odt") << "the only copy";
    return folder;
}

class SweepTest : public testing::TestWithParam<SweepCase> {};

TEST_P(SweepTest, TakesOnlyWhatAnInstallOfThisBundleDemonstrablyLeft) {
    const SweepCase& c = GetParam();
    test::TempHome home;
    const fs::path place = home.root() / "tmp";
    const fs::path bundle = home.root() / "Apps/Quillo.app";
    // A real bundle stands at `bundle`, so the cases differ only in the folder and the path swept
    // for.
    test::make_bundle(bundle, "installed");
    auto [folder, swept_for] = c.make(place, bundle);
    // fs::exists is false for an empty path, so a case that made no folder would otherwise pass as
    // removed.
    ASSERT_FALSE(folder.empty());
    const auto before = test::tree(folder);

    // Only one place is swept, the one each case built its folder in.
    remove_stale_work_folders({place}, swept_for);

    EXPECT_EQ(fs::exists(folder), !c.removed);
    if (!c.removed) {
        EXPECT_EQ(test::tree(folder), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SweepTest,
    testing::Values(
        SweepCase{"unpacked_tree_of_a_killed_install",
                  [](const fs::path& place, const fs::path& bundle) {
                      return std::pair(left_by_an_install(place, bundle, "new_app"), bundle);
                  },
                  true},
        SweepCase{"previous_bundle_of_a_killed_install_the_bundle_in_place",
                  [](const fs::path& place, const fs::path& bundle) {
                      // Here the folder holds the bundle the install was replacing while the
                      // installed one is still in place, and it is still taken.
                      return std::pair(left_by_an_install(place, bundle, "current_app"), bundle);
                  },
                  true},
        SweepCase{"users_folder_with_a_marker_of_any_text",
                  [](const fs::path& place, const fs::path& bundle) {
                      return std::pair(users_folder(place, "anything"), bundle);
                  },
                  false},
        SweepCase{"users_folder_with_a_marker_naming_this_bundle",
                  [](const fs::path& place, const fs::path& bundle) {
                      return std::pair(users_folder(place, bundle.string()), bundle);
                  },
                  false},
        SweepCase{"work_folder_of_another_bundle_in_place",
                  [](const fs::path& place, const fs::path& bundle) {
                      const fs::path other = bundle.parent_path() / "Other.app";
                      test::make_bundle(other, "other");
                      // The folder was left by an install of Other.app, but the sweep runs for
                      // Quillo.app.
                      return std::pair(left_by_an_install(place, other, "new_app"), bundle);
                  },
                  false},
        SweepCase{"only_copy_of_the_app_whose_path_cannot_be_looked_at",
                  [](const fs::path& place, const fs::path& bundle) {
                      // ENOTDIR: what should be the bundle's folder is a file.
                      const fs::path file = bundle.parent_path() / "file";
                      std::ofstream(file) << "not a folder";
                      // The folder and the sweep both name this path, so only the failed look at
                      // it keeps the folder.
                      const fs::path unreachable = file / "Quillo.app";
                      return std::pair(left_by_an_install(place, unreachable, "current_app"),
                                       unreachable);
                  },
                  false},
        SweepCase{"work_folder_that_others_may_enter",
                  [](const fs::path& place, const fs::path& bundle) {
                      fs::path folder = left_by_an_install(place, bundle, "new_app");
                      // Group read and execute on top of owner_all: everything else marks the
                      // folder as this bundle's leftover, yet it is kept.
                      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                                  fs::perms::group_exec);
                      return std::pair(folder, bundle);
                  },
                  false}),
    [](const testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillo::platform
