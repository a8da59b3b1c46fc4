#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quillo::platform {
namespace {

TEST(UrlParse, KeepsTheEnginePage) {
    auto url = Url::parse("http://127.0.0.1:41730/__quillo/session?k=00ff");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->str(), "http://127.0.0.1:41730/__quillo/session?k=00ff");
}

// Texts that GLib parses but cannot write back or read back the same, texts cut short by a
// NUL, and ones it refuses: errors, never a crash.
TEST(UrlParse, UnwritableOrInvalidTextsAreErrors) {
    using namespace std::string_view_literals;
    for (std::string_view text :
         {"a:/..//b"sv, "a:/.//b"sv, "x:/../..//y"sv, ""sv, "no scheme"sv, "http://[::1"sv,
          "a://%25b"sv, "http://%25b/?s"sv, "http://127.0.0.1/\0http://x.test/"sv}) {
        SCOPED_TRACE(text);
        auto url = Url::parse(text);
        ASSERT_FALSE(url);
        EXPECT_FALSE(url.error().empty());
    }
}

}  // namespace
}  // namespace quillo::platform
