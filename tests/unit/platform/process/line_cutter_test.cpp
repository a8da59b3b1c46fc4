// Cutting output into lines, and the bound on a line.
#include "platform/process/line_cutter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/lossy_utf8.h"

namespace quillo {
namespace {

// One table row: the reads are fed in order, and the lines list every piece that next() and
// finish() hand out, in order.
struct CutCase {
    const char* name;
    std::vector<std::string> reads;  // bytes of each read, fed one after another
    std::vector<std::string> lines;  // every line handed out, the last piece included
};
// Lets gtest show a case by its name in failure messages, not by a dump of its bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class LineCutterTest : public ::testing::TestWithParam<CutCase> {};

// Drains next() after every feed, as a reader of a pipe would, so a line split across reads
// appears only once its terminator has arrived.
TEST_P(LineCutterTest, CutsAsExpected) {
    LineCutter cutter;
    std::vector<std::string> lines;
    for (const std::string& read : GetParam().reads) {
        cutter.feed(read);
        while (auto line = cutter.next()) lines.push_back(*line);
    }
    // finish() gives back what is left without a terminator, or nothing when no bytes remain,
    // which is why the "nothing" and "empty_lines" cases get no extra last piece.
    if (auto rest = cutter.finish()) lines.push_back(*rest);
    EXPECT_EQ(lines, GetParam().lines);
}

// A carriage return ends a line only when no line feed follows among the bytes unread so far:
// "x\ry\n" in one read stays one line, but "x\r" read alone is cut at once, so the "\n" of the
// next read becomes a line of its own.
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

// A piece of an over-long line, and whether the line goes on after it.
using Cut = std::pair<std::string, bool>;

// Pairs each piece with continues() read right after the call that produced it, so the flag
// describes that piece and no other.
std::vector<Cut> cut_all(LineCutter& cutter, const std::vector<std::string>& reads) {
    std::vector<Cut> cuts;
    for (const std::string& read : reads) {
        cutter.feed(read);
        while (auto line = cutter.next()) cuts.emplace_back(*line, cutter.continues());
    }
    if (auto rest = cutter.finish()) cuts.emplace_back(*rest, cutter.continues());
    return cuts;
}

// Same shape as CutCase, but each expected piece carries its continues() flag.
struct BoundCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<Cut> cuts;
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class LineBoundTest : public ::testing::TestWithParam<BoundCase> {};

// With lines of at most 8 bytes, terminators not counted.
TEST_P(LineBoundTest, CutsLongLinesIntoPieces) {
    // Terminators are not counted, so "12345678\n" and "12345678\r\n" still fit while
    // "123456789\n" is cut after "12345678".
    LineCutter cutter(8);
    EXPECT_EQ(cut_all(cutter, GetParam().reads), GetParam().cuts);
}

// The cases expect a cut after 8 content bytes, moved back before a multi-byte sequence that is
// valid as far as it goes, even one cut short like "\xE2\x82"; lone continuation bytes and
// "\xF0\x80" start no such sequence and are cut as plain bytes. Eight bytes read without a
// terminator are held back rather than cut, since the next read may bring the line feed.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineBoundTest,
    ::testing::Values(
        BoundCase{"at_the_bound", {"12345678\n"}, {{"12345678\n", false}}},
        BoundCase{"one_over", {"123456789\n"}, {{"12345678", true}, {"9\n", false}}},
        BoundCase{"crlf_at_the_bound", {"12345678\r\n"}, {{"12345678\r\n", false}}},
        BoundCase{"crlf_one_over", {"123456789\r\n"}, {{"12345678", true}, {"9\r\n", false}}},
        BoundCase{"bound_reached_before_the_line_feed_arrives",
                  {"12345678", "\n"},
                  {{"12345678\n", false}}},
        BoundCase{"carriage_return_inside_a_long_line",
                  {"1234567\rab\n"},
                  {{"1234567\r", true}, {"ab\n", false}}},
        BoundCase{"carriage_returns_only", {"123456789\r"}, {{"12345678", true}, {"9\r", false}}},
        BoundCase{"no_terminator_at_all",
                  {"123456", "789abcdefghij"},
                  {{"12345678", true}, {"9abcdefg", true}, {"hij", false}}},
        BoundCase{"three_byte_sequence_at_the_cut",
                  {"1234567\xE2\x82\xAC\n"},
                  {{"1234567", true}, {"\xE2\x82\xAC\n", false}}},
        BoundCase{"four_byte_sequence_at_the_cut",
                  {"12345\xF0\x9F\x99\x82\n"},
                  {{"12345", true}, {"\xF0\x9F\x99\x82\n", false}}},
        BoundCase{"cut_short_sequence_at_the_cut",
                  {"1234567\xE2\x82", "x\n"},
                  {{"1234567", true}, {"\xE2\x82x\n", false}}},
        BoundCase{"stray_continuation_bytes_stay",
                  {"1234567\x80\x80\n"},
                  {{"1234567\x80", true}, {"\x80\n", false}}},
        BoundCase{"broken_sequence_stays",
                  {"123456\xF0\x80x\n"},
                  {{"123456\xF0\x80", true}, {"x\n", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule without a bound, as plainly as it reads: after the first line feed of the unread
// bytes, else after their first carriage return.
class UnboundCutter {
  public:
    void feed(std::string_view bytes) { pending_.append(bytes); }
    // First line feed, else first carriage return, searched over all unread bytes; with neither,
    // the bytes wait for the next feed.
    std::optional<std::string> next() {
        std::size_t stop = pending_.find('\n');
        if (stop == std::string::npos) stop = pending_.find('\r');
        if (stop == std::string::npos) return std::nullopt;
        std::string line = pending_.substr(0, stop + 1);
        pending_.erase(0, stop + 1);
        return line;
    }
    // The leftover without a terminator, or nothing when empty, as the tests above expect of
    // LineCutter::finish().
    std::optional<std::string> finish() {
        if (pending_.empty()) return std::nullopt;
        return std::exchange(pending_, {});
    }

  private:
    std::string pending_;
};

// The seed makes every round repeatable; max_line is the bound given to LineCutter.
struct RandomCase {
    unsigned seed;
    std::size_t max_line;
};

// Random output, read in random pieces: the pieces of each line put together give the
// unbound rule's lines, each piece fits the bound and splits no UTF-8 sequence.
TEST(LineBoundTest, AgreesWithTheUnboundRuleOnRandomInput) {
    // Whole and cut-short multi-byte sequences, a lone continuation byte and an invalid byte put
    // cuts next to each UTF-8 case; the entries at indexes 6 to 8 are the terminators that the
    // draw below thins out.
    const std::vector<std::string> tokens = {"a",
                                             "b",
                                             "c",
                                             "d",
                                             " ",
                                             "\t",
                                             "\n",
                                             "\r",
                                             "\r\n",
                                             "Ready in ",
                                             "\xC3\xA9",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x99\x82",
                                             "\xE2\x82",
                                             "\xF0\x9F",
                                             "\x80",
                                             "\xFF"};
    // Bounds from 4, the size of the longest sequence token, up to 64, each with its own seed.
    for (const RandomCase c : {RandomCase{1, 4}, RandomCase{2, 5}, RandomCase{3, 7},
                               RandomCase{4, 8}, RandomCase{5, 16}, RandomCase{6, 64}}) {
        std::mt19937 random(c.seed);
        for (int round = 0; round < 300; ++round) {
            // Some rounds use few terminators, so that long lines are common.
            const int terminators = std::uniform_int_distribution<int>(0, 2)(random) == 0 ? 1 : 8;
            std::string input;
            // From 0 to 60 tokens, so empty output is tried too.
            const int length = std::uniform_int_distribution<int>(0, 60)(random);
            for (int i = 0; i < length; ++i) {
                std::size_t pick =
                    std::uniform_int_distribution<std::size_t>(0, tokens.size() - 1)(random);
                // A drawn terminator survives only when a draw from 0 to 8 falls below
                // terminators: 8 times in 9 in most rounds, once in 9 in the sparse ones;
                // otherwise "a" takes its place.
                if ((pick >= 6 && pick <= 8) &&
                    std::uniform_int_distribution<int>(0, 8)(random) >= terminators)
                    pick = 0;
                input += tokens[pick];
            }
            std::vector<std::string> reads;
            // Read sizes run from 1 to twice the bound; substr clamps the last read to what is
            // left.
            for (std::size_t at = 0; at < input.size();) {
                const std::size_t size =
                    std::uniform_int_distribution<std::size_t>(1, 2 * c.max_line)(random);
                reads.push_back(input.substr(at, size));
                at += size;
            }
            // Each failure names seed, bound, round and input, so the case can be replayed.
            SCOPED_TRACE(::testing::Message()
                         << "seed " << c.seed << " bound " << c.max_line << " round " << round
                         << " input " << ::testing::PrintToString(input));

            LineCutter cutter(c.max_line);
            UnboundCutter model;
            std::vector<std::string> expected, lines;
            std::string line, all;
            std::vector<std::string> pieces;
            // Gathers the pieces of the current line; a piece that does not continue closes the
            // line and runs the whole-line checks.
            auto take = [&](const std::string& bytes, bool continues) {
                all += bytes;
                line += bytes;
                pieces.push_back(bytes);
                if (continues) {
                    EXPECT_LE(bytes.size(), c.max_line);
                    // A continued piece is at most 3 bytes short of the bound, the furthest a cut
                    // moves back so as not to split a sequence of up to 4 bytes.
                    EXPECT_GE(bytes.size() + 3, c.max_line);
                    EXPECT_EQ(bytes.find('\n'), std::string::npos);
                    return;
                }
                // Decoding each piece alone must give what decoding the whole line gives, which
                // fails if a cut splits a sequence that lossy_utf8 decodes as one.
                std::string decoded;
                for (const std::string& piece : pieces) decoded += lossy_utf8(piece);
                EXPECT_EQ(decoded, lossy_utf8(line));
                // Cut into pieces exactly when the line without its terminator is too long.
                std::string_view content = line;
                // Strips one terminator, "\r\n" counted as one, because the bound applies to
                // content only.
                if (content.ends_with("\r\n"))
                    content.remove_suffix(2);
                else if (content.ends_with('\n') || content.ends_with('\r'))
                    content.remove_suffix(1);
                EXPECT_EQ(pieces.size() > 1, content.size() > c.max_line)
                    << ::testing::PrintToString(line);
                lines.push_back(std::exchange(line, {}));
                pieces.clear();
            };
            // The model gets the very same reads, so both see the same boundaries.
            for (const std::string& read : reads) {
                cutter.feed(read);
                model.feed(read);
                while (auto cut = cutter.next()) take(*cut, cutter.continues());
                while (auto expected_line = model.next()) expected.push_back(*expected_line);
            }
            if (auto rest = cutter.finish()) take(*rest, cutter.continues());
            if (auto rest = model.finish()) expected.push_back(*rest);
            // A last piece flagged as continuing would leave its bytes in line.
            EXPECT_TRUE(line.empty()) << "the last piece said the line goes on";
            // No byte is lost, doubled or moved across all the pieces.
            EXPECT_EQ(all, input);
            EXPECT_EQ(lines, expected);
            // Ends the whole test at the first failing round, so the output shows one traced input
            // rather than hundreds.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace quillo
