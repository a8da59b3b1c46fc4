// The white space that the output watch trims from the end of a line.
#include "engine/output/white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillo {
namespace {

TEST(WhiteSpaceTest, TrimsTrailingWhiteSpaceOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ready\r\n", "ready"},
        {"  lead\tkept \t\v\f", "  lead\tkept"},
        {"a\rb\n", "a\rb"},
        {"x\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85\xE1\x9A\x80", "x"},  // NBSP, U+3000 ...
        {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},                              // U+200B is no blank
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trim_trailing_white_space(text), trimmed) << text;
    }
    for (char32_t c = 0x2000; c <= 0x200A; ++c) EXPECT_TRUE(is_white_space(c));
    EXPECT_FALSE(is_white_space(0xFEFF));
    EXPECT_FALSE(is_white_space(0x180E));
}

}  // namespace
}  // namespace quillo
