// The one lossy UTF-8 decoder.
#include "platform/text/lossy_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quillo {
namespace {

// A case name, the input bytes, and the text the decoder must produce.
struct DecodeCase {
    const char* name;
    std::string bytes;
    std::string text;
};
// Prints a case by its name.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class LossyUtf8Test : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LossyUtf8Test, ReplacesEachMaximalInvalidSubsequence) {
    EXPECT_EQ(lossy_utf8(GetParam().bytes), GetParam().text);
    // The input is valid exactly when decoding leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().bytes == GetParam().text);
}

// R is the byte sequence the cases expect in place of each replaced subsequence.
#define R "\xEF\xBF\xBD"
// The number of R per case is the number of maximal invalid subparts. A truncated sequence counts
// once, while a byte that cannot begin or continue any valid sequence counts once on its own, as
// in the overlong, surrogate and above_max cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, LossyUtf8Test,
    ::testing::Values(DecodeCase{"valid", "a\xC3\xA9\xE2\x9C\x93\xF0\x9F\x99\x82",
                                 "a\xC3\xA9\xE2\x9C\x93\xF0\x9F\x99\x82"},
                      // The Unicode Standard's own example of maximal subparts.
                      DecodeCase{"standard_example",
                                 "a\xF1\x80\x80\xE1\x80\xC2"
                                 "b\x80"
                                 "c\x80\xBF"
                                 "d",
                                 "a" R R R "b" R "c" R R "d"},
                      DecodeCase{"truncated_at_end", "x\xE2\x82", "x" R},
                      DecodeCase{"overlong", "\xC0\xAF", R R},
                      DecodeCase{"surrogate", "\xED\xA0\x80", R R R},
                      DecodeCase{"above_max", "\xF4\x90\x80\x80", R R R R},
                      DecodeCase{"stray_bytes", "\xFF\xFE", R R}),
    [](const auto& info) { return std::string(info.param.name); });
#undef R

}  // namespace
}  // namespace quillo
