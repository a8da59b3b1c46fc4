/*
 * Checks that parse_manifest accepts well-formed updater responses and rejects each malformed one
 * with its exact message. It also checks that fill_endpoint fills placeholders into a URL and that
 * target_keys lists the lookup keys.
 */
#include "platform/updater/manifest.h"

#include <gtest/gtest.h>

#include "platform/updater/endpoint.h"

namespace quillo::platform {
namespace {

TEST(Manifest, ReadsAndRejects) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: valid
    };
    // 2026-02-29 is rejected because 2026 is not a leap year, while 2028-02-29 is accepted with a
    // lowercase `t`, fractional seconds and an offset. A `platforms` object lets the top-level
    // `url` be a number, and a null `url` counts as not set.
    const Case cases[] = {
        {R"({"version":"1.5.0","url":"https://x.example/a.tar.gz","signature":"s"})", nullptr},
        {R"({"version":"vvv1.5.0","platforms":{"k":{"url":"https://x.example/a","signature":"s"}},"url":7})",
         nullptr},
        {R"({"name":"1.5.0","url":"https://x.example/a","signature":"s","pub_date":"2026-02-29T10:00:00Z"})",
         "the `pub_date` field of the updater response is not an RFC 3339 date-time"},
        {R"({"name":"1.5.0","url":"https://x.example/a","signature":"s","pub_date":"2028-02-29t10:00:00.25+01:00"})",
         nullptr},
        {R"({"url":"https://x.example/a","signature":"s"})",
         "the `version` field was not set on the updater response"},
        {R"({"version":"1.5","url":"https://x.example/a","signature":"s"})",
         "the `version` field of the updater response is not a semantic version: expected "
         "MAJOR.MINOR.PATCH"},
        {R"({"version":"1.5.0","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"1.5.0","url":"https://x.example/a"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"1.5.0","url":null,"signature":"s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"1.5.0","platforms":{"k":{"url":"https://x.example/a"}}})",
         "the `signature` field was not set on the updater response for platform `k`"},
        {R"({"version":"1.5.0","platforms":[]})",
         "the `platforms` field of the updater response is not an object"},
        {R"([1,2])", "the updater response is not a JSON object"},
    };
    for (const Case& c : cases) {
        // Labels any failure in this iteration with the response text.
        SCOPED_TRACE(c.text);
        auto m = parse_manifest(c.text);
        if (c.error) {
            // ASSERT ends the whole test here, so error() is compared only for a failed parse.
            ASSERT_FALSE(m.ok());
            EXPECT_EQ(m.error(), c.error);
        } else {
            EXPECT_TRUE(m.ok()) << m.error();
        }
    }
    // Truncated JSON must fail; its message is not checked.
    EXPECT_FALSE(parse_manifest("{").ok());
    auto stripped =
        parse_manifest(R"({"version":"v1.5.0+7","url":"https://x.example/a","signature":"s"})");
    ASSERT_TRUE(stripped.ok());
    // The leading `v` is dropped and the build metadata `+7` is kept.
    EXPECT_EQ(stripped->version.to_string(), "1.5.0+7");
}

TEST(Endpoint, FillsEveryOccurrencePercentEncodedFirst) {
    UpdateTarget t{"linux", "aarch64", "app"};
    // The percent-encoded `%7B%7Barch%7D%7D` is filled as well, and the `+` in the version becomes
    // `%2B`.
    EXPECT_EQ(
        fill_endpoint(
            "https://h/{{target}}/%7B%7Barch%7D%7D/{{arch}}/{{current_version}}?k={{bundle_type}}",
            t, "1.4.1+build.2"),
        "https://h/linux/aarch64/aarch64/1.4.1%2Bbuild.2?k=app");
    // The full target-arch-bundle key comes first, then the key without the bundle type.
    EXPECT_EQ(target_keys(t), (std::vector<std::string>{"linux-aarch64-app", "linux-aarch64"}));
}

}  // namespace
}  // namespace quillo::platform
