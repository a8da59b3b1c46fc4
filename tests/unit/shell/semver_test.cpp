/*
 * Checks that SemVer::parse accepts strict version text into its five fields and prints it back
 * unchanged, and that it refuses malformed text.
 */
#include "platform/semver/semver.h"

#include <gtest/gtest.h>

namespace quillo::platform {
namespace {

TEST(SemVer, ParsesValidVersions) {
    struct Case {
        const char* text;
        SemVer expected;
    };
    for (const Case& c : {Case{"1.4.1", {1, 4, 1, "", ""}},
                          Case{"0.0.0", {0, 0, 0, "", ""}},
                          Case{"1.2.3-beta.1+build.7", {1, 2, 3, "beta.1", "build.7"}},
                          Case{"10.20.30-rc-1", {10, 20, 30, "rc-1", ""}}}) {
        auto v = SemVer::parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
        EXPECT_EQ(*v, c.expected) << c.text;
        // The round trip must give back the exact input, so parsing may not normalise the text.
        EXPECT_EQ(v->to_string(), c.text);
    }
}

TEST(SemVer, RejectsInvalidVersions) {
    // These are separate refusals: too few or too many parts, leading zeros, empty or dotted-empty
    // identifiers, a prefix, a non-ASCII character and an overflowing number.
    for (const char* text : {"", "1", "1.4", "1.4.1.0", "01.4.1", "1.4.x", "1.4.1-", "1.4.1-01",
                             "1.4.1+", "1.4.1-a..b", "v1.4.1", "1.4.1-é",
                             "99999999999999999999.0.0"}) {
        EXPECT_FALSE(SemVer::parse(text).ok()) << text;
    }
}

}  // namespace
}  // namespace quillo::platform
