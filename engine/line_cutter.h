#pragma once
// Cuts a byte stream into lines: after each line feed; where the bytes not yet handed out
// hold no line feed, after a carriage return. The terminator stays with its line.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

class LineCutter {
  public:
    void feed(std::string_view bytes);
    // The next complete line, if the bytes fed so far hold one.
    std::optional<std::string> next();
    // At the end of the stream: what is left, as a last line without terminator.
    std::optional<std::string> finish();

  private:
    std::string pending_;
    std::size_t start_ = 0;      // pending_[0, start_) was handed out already
    bool no_line_feed_ = false;  // the unread bytes hold no line feed
};

}  // namespace quillo
