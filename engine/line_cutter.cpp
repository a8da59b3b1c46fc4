#include "engine/line_cutter.h"

#include <cstring>

namespace quillo {

void LineCutter::feed(std::string_view bytes) {
    // Drop what was handed out before growing, so the buffer holds one unread tail at most.
    if (start_ > 0) {
        pending_.erase(0, start_);
        start_ = 0;
    }
    pending_.append(bytes);
    no_line_feed_ = false;
}

std::optional<std::string> LineCutter::next() {
    const char* begin = pending_.data() + start_;
    const std::size_t size = pending_.size() - start_;
    const void* end = nullptr;
    // Remembered so that a long run of carriage-return lines is not rescanned for a line feed.
    if (!no_line_feed_) {
        end = std::memchr(begin, '\n', size);
        no_line_feed_ = end == nullptr;
    }
    if (end == nullptr) end = std::memchr(begin, '\r', size);
    if (end == nullptr) return std::nullopt;
    const std::size_t length = static_cast<const char*>(end) - begin + 1;
    std::string line(begin, length);
    start_ += length;
    return line;
}

std::optional<std::string> LineCutter::finish() {
    if (start_ == pending_.size()) return std::nullopt;
    std::string rest = pending_.substr(start_);
    pending_.clear();
    start_ = 0;
    no_line_feed_ = false;
    return rest;
}

}  // namespace quillo
