// Line cutting and the text form of engine output lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/line_cutter.h"
#include "engine/lossy_utf8.h"
#include "engine/white_space.h"

namespace quillo {
namespace {

// Each case gives the byte chunks fed to the cutter in order, and every line expected from next()
// across all the chunks plus finish().
struct CutCase {
    const char* name;
    std::vector<std::string> reads;  // bytes of each read, fed one after another
    std::vector<std::string> lines;  // every line handed out, the last piece included
};
// Googletest prints a parameter with PrintTo when a case fails, so a failure shows the case name
// and not a dump of its byte vectors.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class LineCutterTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(LineCutterTest, CutsAsExpected) {
    LineCutter cutter;
    std::vector<std::string> lines;
    // next() is drained after every feed, so a line split across reads comes out only when its
    // terminator arrives: for "he", "llo\nwor", "ld\n" nothing comes out after the first read,
    // "hello\n" after the second, and "world\n" after the third.
    for (const std::string& read : GetParam().reads) {
        cutter.feed(read);
        while (auto line = cutter.next()) lines.push_back(*line);
    }
    // finish() hands out bytes left without a terminator ("a\nta", "il" ends with "tail"). When
    // nothing is left it gives nothing, so the "nothing" case expects an empty list.
    if (auto rest = cutter.finish()) lines.push_back(*rest);
    EXPECT_EQ(lines, GetParam().lines);
}

// Terminators stay on each line. A lone carriage return ends a line only when no line feed follows
// in the unread bytes. When "x\r" ends a read, the line feed has not arrived yet, so the carriage
// return is cut there and the next read's line feed comes out as a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineCutterTest,
    ::testing::Values(
        CutCase{"line_feeds", {"one\ntwo\n"}, {"one\n", "two\n"}},
        CutCase{"crlf_in_one_read", {"a\r\nb\r\n"}, {"a\r\n", "b\r\n"}},
        CutCase{"carriage_returns_only", {"10%\r20%\r"}, {"10%\r", "20%\r"}},
        // A line feed later in the unread bytes wins over an earlier carriage return.
        CutCase{"cr_inside_a_line", {"x\ry\n"}, {"x\ry\n"}},
        CutCase{"cr_then_lf_in_the_next_read", {"x\r", "\ny\n"}, {"x\r", "\n", "y\n"}},
        CutCase{"line_across_reads", {"he", "llo\nwor", "ld\n"}, {"hello\n", "world\n"}},
        CutCase{"last_piece_without_terminator", {"a\nta", "il"}, {"a\n", "tail"}},
        CutCase{"piece_after_carriage_return", {"a\rb"}, {"a\r", "b"}},
        CutCase{"empty_lines", {"\n\n"}, {"\n", "\n"}}, CutCase{"nothing", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::string text;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class LossyUtf8Test : public ::testing::TestWithParam<DecodeCase> {};

// The second check ties validity to decoding: input counts as valid exactly when lossy decoding
// returns it unchanged.
TEST_P(LossyUtf8Test, ReplacesEachMaximalInvalidSubsequence) {
    EXPECT_EQ(lossy_utf8(GetParam().bytes), GetParam().text);
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().bytes == GetParam().text);
}

// R is the replacement character's UTF-8 bytes, which each maximal invalid subpart turns into.
#define R "\xEF\xBF\xBD"
// Each count follows the maximal-subpart rule. A cut-off but well-begun sequence ("\xE2\x82" at
// the end) gives one R. A byte that can never start or continue a valid sequence at that point
// gives its own R: the overlong pair gives two, and the surrogate and above-maximum sequences give
// one per byte.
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

// Only the end of the text is trimmed. Leading blanks, inner tabs and an inner carriage return
// stay, and Unicode blanks at the end count too.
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
        // The input is streamed after the check so a failure names the case.
        EXPECT_EQ(trim_trailing_white_space(text), trimmed) << text;
    }
    // U+2000 to U+200A are all white space, while U+FEFF and U+180E are not.
    for (char32_t c = 0x2000; c <= 0x200A; ++c) EXPECT_TRUE(is_white_space(c));
    EXPECT_FALSE(is_white_space(0xFEFF));
    EXPECT_FALSE(is_white_space(0x180E));
}

}  // namespace
}  // namespace quillo
