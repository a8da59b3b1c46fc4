#include "platform/updater/unpack.h"

#include <gtest/gtest.h>

#include "update_fixture.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

struct BoundCase {
    std::string name;
    UnpackBounds bounds;
    std::string error;  // empty: within the bounds
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

// The smallest app: five entries, the plist's and the executable's bytes, the executable's
// path the longest.
const std::vector<test::Entry> entries = test::app_entries();
const std::uint64_t bytes = test::info_plist().size() + std::string("#!/bin/sh\n").size();
const std::size_t longest_path = std::string("Quillo.app/Contents/MacOS/quillo-desktop").size();

// The bounds at their edge, kept small so that the archives are; the real ones are met in the
// check and install tests.
class UnpackBoundsTest : public testing::TestWithParam<BoundCase> {};

TEST_P(UnpackBoundsTest, InspectionAndUnpackBothHoldTheBound) {
    const BoundCase& c = GetParam();
    test::TempHome home;
    auto archive = test::tar_gz(entries);
    auto inspected = inspect_archive(archive, c.bounds);
    auto unpacked = unpack_bundle(archive, home.root() / "tmp", c.bounds);
    if (c.error.empty()) {
        EXPECT_TRUE(inspected.ok()) << inspected.error();
        EXPECT_TRUE(unpacked.ok()) << unpacked.error();
    } else {
        ASSERT_FALSE(inspected.ok());
        EXPECT_EQ(inspected.error(), c.error);
        ASSERT_FALSE(unpacked.ok());
        EXPECT_EQ(unpacked.error(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, UnpackBoundsTest,
    testing::Values(
        BoundCase{"both_at_the_bound", {bytes, 5}, ""},
        BoundCase{"one_entry_over", {bytes, 4}, "the update archive holds more than 4 entries"},
        BoundCase{
            "one_byte_over",
            {bytes - 1, 5},
            "the update archive unpacks to more than " + std::to_string(bytes - 1) + " bytes"},
        BoundCase{"longest_path_at_the_bound", {bytes, 5, longest_path}, ""},
        BoundCase{"longest_path_one_byte_over",
                  {bytes, 5, longest_path - 1},
                  "the update archive holds a path longer than " +
                      std::to_string(longest_path - 1) + " bytes"}),
    [](const testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillo::platform
