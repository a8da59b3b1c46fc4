#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace quillo::platform {
namespace {

TEST(UrlParse, KeepsTheEnginePage) {
    auto url = Url::parse("http://127.0.0.1:41730/__quillo/session?k=00ff");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->str(), "http://127.0.0.1:41730/__quillo/session?k=00ff");
}

// Texts that GLib parses but cannot write back, and ones it refuses: errors, never a crash.
TEST(UrlParse, UnwritableOrInvalidTextsAreErrors) {
    for (const char* text :
         {"a:/..//b", "a:/.//b", "x:/../..//y", "", "no scheme", "http://[::1"}) {
        SCOPED_TRACE(text);
        auto url = Url::parse(text);
        ASSERT_FALSE(url);
        EXPECT_FALSE(url.error().empty());
    }
}

}  // namespace
}  // namespace quillo::platform
