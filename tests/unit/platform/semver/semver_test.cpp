/*
 * Checks SemVer::parse on valid and invalid text, that to_string gives the parsed text back
 * exactly, and the comparison operators along a list sorted in ascending order.
 */
#include "platform/semver/semver.h"

#include <gtest/gtest.h>

namespace quillo::platform {
namespace {

TEST(SemVer, ParsesValidVersions) {
    struct Case {
        const char* text;
        // In the order major, minor, patch, pre-release and build, as the cases fill them.
        SemVer expected;
    };
    for (const Case& c : {Case{"1.4.1", {1, 4, 1, "", ""}}, Case{"0.0.0", {0, 0, 0, "", ""}},
                          Case{"1.2.3-beta.1+build.7", {1, 2, 3, "beta.1", "build.7"}},
                          Case{"10.20.30-rc-1", {10, 20, 30, "rc-1", ""}}}) {
        auto v = SemVer::parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
        EXPECT_EQ(*v, c.expected) << c.text;
        // A round trip: printing a parsed version gives back its input text.
        EXPECT_EQ(v->to_string(), c.text);
    }
}

TEST(SemVer, RejectsInvalidVersions) {
    for (const char* text :
         {"", "1", "1.4", "1.4.1.0", "01.4.1", "1.4.x", "1.4.1-", "1.4.1-01", "1.4.1+",
          "1.4.1-a..b", "v1.4.1", "1.4.1-é", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(SemVer::parse(text).ok()) << text;
    }
}

// Each version sorts strictly before the next one.
TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
    // Pre-release versions come before the release. Numeric identifiers compare as numbers (beta.2
    // before beta.11) and before alphanumeric ones (alpha.1 before alpha.beta). Build metadata
    // then breaks ties in the same way (+2 before +10, +10.a before +a).
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                               "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",
                               "1.0.0+2",     "1.0.0+10",      "1.0.0+10.a",
                               "1.0.0+a",     "1.4.1-rc.1",    "1.4.1",
                               "1.4.1+1",     "1.4.2",         "1.5.0",
                               "2.0.0",       "10.0.0"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = SemVer::parse(ascending[i]);
        auto b = SemVer::parse(ascending[i + 1]);
        ASSERT_TRUE(a.ok() && b.ok()) << ascending[i] << " " << ascending[i + 1];
        EXPECT_TRUE(*a < *b) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(*b > *a) << ascending[i + 1] << " > " << ascending[i];
        // Each version also compares equal to itself.
        EXPECT_TRUE(*a == *a) << ascending[i];
    }
}

}  // namespace
}  // namespace quillo::platform
