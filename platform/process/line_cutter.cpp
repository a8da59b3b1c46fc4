#include "platform/process/line_cutter.h"

#include <algorithm>
#include <cstring>

#include "platform/text/lossy_utf8.h"

namespace quillo {
namespace {

// Where `c` first lies in data[from, end), or `end`.
std::size_t find_from(const std::string& data, std::size_t from, char c) {
    if (from >= data.size()) return data.size();
    const void* found = std::memchr(data.data() + from, c, data.size() - from);
    return found == nullptr ? data.size() : static_cast<const char*>(found) - data.data();
}

}  // namespace

LineCutter::LineCutter(std::size_t max_line) : max_line_(std::max<std::size_t>(max_line, 4)) {}

void LineCutter::feed(std::string_view bytes) {
    // Drop what was handed out before growing, so the buffer holds one unread tail at most.
    if (start_ > 0) {
        pending_.erase(0, start_);
        lf_from_ -= start_;
        cr_from_ -= start_;
        start_ = 0;
    }
    pending_.append(bytes);
}

std::optional<std::string> LineCutter::next() {
    const std::size_t end = pending_.size();
    if (start_ == end) return std::nullopt;
    // Each search goes on where the last one stopped, so every byte is looked at once.
    lf_from_ = find_from(pending_, lf_from_, '\n');
    std::size_t stop = lf_from_;
    if (stop == end) {
        cr_from_ = find_from(pending_, cr_from_, '\r');
        stop = cr_from_;
    }
    if (stop < end) {
        std::size_t content = stop - start_;
        if (pending_[stop] == '\n' && content > 0 && pending_[stop - 1] == '\r') --content;
        if (content <= max_line_) return take(stop + 1 - start_, false);
    } else if (end - start_ <= max_line_) {
        return std::nullopt;
    }
    const std::string_view piece(pending_.data() + start_, max_line_);
    return take(utf8_cut_point(piece), true);
}

std::optional<std::string> LineCutter::finish() {
    if (start_ == pending_.size()) return std::nullopt;
    std::string rest = take(pending_.size() - start_, false);
    pending_.clear();
    start_ = lf_from_ = cr_from_ = 0;
    return rest;
}

std::string LineCutter::take(std::size_t length, bool continues) {
    std::string line(pending_, start_, length);
    start_ += length;
    lf_from_ = std::max(lf_from_, start_);
    cr_from_ = std::max(cr_from_, start_);
    continues_ = continues;
    return line;
}

}  // namespace quillo
