#include "utf8_lossy.h"

#include <cstddef>

namespace quillo_node {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Range {
    unsigned char lo, hi;
};

// Length of the character starting at `bytes[at]` when it is valid, else the negative length
// of the invalid sequence to replace there.
int next_char(std::string_view bytes, std::size_t at) {
    auto b0 = static_cast<unsigned char>(bytes[at]);
    if (b0 < 0x80) return 1;
    int len;
    Range second{0x80, 0xBF};
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) second = {0xA0, 0xBF};  // overlong
        if (b0 == 0xED) second = {0x80, 0x9F};  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) second = {0x90, 0xBF};  // overlong
        if (b0 == 0xF4) second = {0x80, 0x8F};  // above U+10FFFF
    } else {
        return -1;
    }
    for (int i = 1; i < len; ++i) {
        if (at + i >= bytes.size()) return -i;
        auto b = static_cast<unsigned char>(bytes[at + i]);
        Range r = i == 1 ? second : Range{0x80, 0xBF};
        if (b < r.lo || b > r.hi) return -i;
    }
    return len;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        int n = next_char(bytes, at);
        if (n > 0) {
            out.append(bytes.substr(at, n));
            at += n;
        } else {
            out.append(kReplacement);
            at += -n;
        }
    }
    return out;
}

}  // namespace quillo_node
