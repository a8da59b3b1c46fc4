#pragma once
// Cuts a byte stream into lines: after each line feed; where the bytes not yet handed out
// hold no line feed, after a carriage return. The terminator stays with its line.
//
// A line is at most `max_line` bytes, its terminator not counted. A longer line is handed
// out in pieces of at most that size, each cut before a UTF-8 sequence that it would split
// and marked by continues(), so the cutter never holds more than about `max_line` plus the
// last feed, and finds each terminator with one pass over the bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// 64 KiB: far above any log line a server writes, small enough to hold a few of at once.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

class LineCutter {
  public:
    LineCutter() = default;
    // `max_line` is at least 4, so a piece always has room for a whole UTF-8 sequence.
    explicit LineCutter(std::size_t max_line);

    void feed(std::string_view bytes);
    // The next complete line, or the next piece of an over-long one, if the bytes fed so far
    // hold one.
    std::optional<std::string> next();
    // At the end of the stream: what is left, as a last line without terminator (called after
    // next() has handed out everything it could).
    std::optional<std::string> finish();
    // Whether what was handed out last is a piece whose line goes on in the next one.
    bool continues() const { return continues_; }

  private:
    std::string take(std::size_t length, bool continues);

    std::size_t max_line_ = kMaxLineBytes;
    std::string pending_;
    std::size_t start_ = 0;    // pending_[0, start_) was handed out already
    std::size_t lf_from_ = 0;  // pending_[start_, lf_from_) holds no line feed
    std::size_t cr_from_ = 0;  // pending_[start_, cr_from_) holds no carriage return
    bool continues_ = false;
};

}  // namespace quillo
