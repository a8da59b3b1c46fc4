// Line cutting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/line_cutter.h"

namespace quillo {
namespace {

struct CutCase {
    const char* name;
    std::vector<std::string> reads;  // bytes of each read, fed one after another
    std::vector<std::string> lines;  // every line handed out, the last piece included
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class LineCutterTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(LineCutterTest, CutsAsExpected) {
    LineCutter cutter;
    std::vector<std::string> lines;
    for (const std::string& read : GetParam().reads) {
        cutter.feed(read);
        while (auto line = cutter.next()) lines.push_back(*line);
    }
    if (auto rest = cutter.finish()) lines.push_back(*rest);
    EXPECT_EQ(lines, GetParam().lines);
}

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

}  // namespace
}  // namespace quillo
