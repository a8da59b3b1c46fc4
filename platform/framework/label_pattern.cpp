#include "platform/framework/label_pattern.h"

#include <optional>

namespace quillo::platform {
namespace {

// The end of the class that opens at `open` (one past its "]"), or none when it never closes.
std::optional<size_t> class_end(std::string_view p, size_t open) {
    size_t i = open + 1;
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) ++i;
    if (i < p.size() && p[i] == ']') ++i;  // a leading "]" is a member
    for (; i < p.size(); ++i) {
        if (p[i] == ']') return i + 1;
    }
    return std::nullopt;
}

bool class_matches(std::string_view cls, char c) {
    size_t i = 1;
    bool negated = i < cls.size() && (cls[i] == '!' || cls[i] == '^');
    if (negated) ++i;
    size_t last = cls.size() - 1;  // the closing "]"
    bool found = false;
    for (size_t first = i; i < last; ++i) {
        if (i + 2 < last && cls[i + 1] == '-') {
            if (cls[i] <= c && c <= cls[i + 2]) found = true;
            i += 2;
        } else if (cls[i] == c || (i == first && cls[i] == ']' && c == ']')) {
            found = true;
        }
    }
    return found != negated;
}

// One element of the pattern at `i`: whether it takes `c`, and where the next one starts.
bool single_matches(std::string_view p, size_t& i, char c) {
    if (p[i] == '?') {
        ++i;
        return true;
    }
    if (p[i] == '[') {
        size_t end = *class_end(p, i);
        bool ok = class_matches(p.substr(i, end - i), c);
        i = end;
        return ok;
    }
    if (p[i] == '\\') ++i;
    return p[i++] == c;
}

}  // namespace

Result<LabelPattern> LabelPattern::parse(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (++i == text.size())
                return err("label pattern `" + std::string(text) + "` ends in an escape");
        } else if (text[i] == '[') {
            auto end = class_end(text, i);
            if (!end) return err("label pattern `" + std::string(text) + "` has an unclosed class");
            i = *end - 1;
        }
    }
    return LabelPattern(std::string(text));
}

bool LabelPattern::matches(std::string_view label) const {
    std::string_view p = text_;
    size_t pi = 0, li = 0;
    // Backtracking point of the last "*": retry with it taking one more character.
    std::optional<size_t> star_p, star_l;
    while (li < label.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star_p = ++pi;
            star_l = li;
            continue;
        }
        size_t next = pi;
        if (pi < p.size() && single_matches(p, next, label[li])) {
            pi = next;
            ++li;
            continue;
        }
        if (!star_p) return false;
        pi = *star_p;
        li = ++*star_l;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace quillo::platform
